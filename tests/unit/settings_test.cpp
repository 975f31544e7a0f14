#include "control/settings.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

struct PatternCase {
  std::int16_t bit;
  std::int16_t invert;
  std::uint8_t mask;
  std::uint8_t active;
};

class DeriveLinePatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(DeriveLinePatternTest, MaskAndActivePattern) {
  const PatternCase &c = GetParam();
  SettingsRecord s{};
  s.Bit = c.bit;
  s.Invert = c.invert;
  // Stale values must be replaced, not kept.
  s.BitMask = 0x5a;
  s.ActivePattern = 0xa5;
  DeriveLinePattern(&s);
  EXPECT_EQ(s.BitMask, c.mask) << "Bit " << c.bit << " Invert " << c.invert;
  EXPECT_EQ(s.ActivePattern, c.active) << "Bit " << c.bit << " Invert " << c.invert;
  EXPECT_EQ(s.Bit, c.bit);
  EXPECT_EQ(s.Invert, c.invert);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeriveLinePatternTest,
    testing::Values(PatternCase{5, 1, 0x20, 0x00}, // the built-in hook-up: pulse is bit 5 clear
                    PatternCase{5, 0, 0x20, 0x20},
                    // Invert 2 gives a pattern no masked byte can equal.
                    PatternCase{5, 2, 0x20, 0x60}, PatternCase{0, 1, 0x01, 0x00},
                    PatternCase{0, 0, 0x01, 0x01}, PatternCase{7, 1, 0x80, 0x00},
                    PatternCase{7, 0, 0x80, 0x80},
                    // Only the low 8 bits of the shifted Invert count.
                    PatternCase{7, 2, 0x80, 0x80}, PatternCase{5, -1, 0x20, 0xc0},
                    PatternCase{0, 0x101, 0x01, 0x00},
                    // A bit outside the byte names no line.
                    PatternCase{8, 1, 0x00, 0x00}, PatternCase{-1, 1, 0x00, 0x00},
                    PatternCase{16, 0, 0x00, 0x00}, PatternCase{-32768, 1, 0x00, 0x00}));

} // namespace
