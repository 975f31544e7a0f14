#include "control/number_scan.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

struct ScanCase {
  const char *text;
  int base;
  std::int16_t read;   // 1: a number was read
  std::uint16_t value; // the stored 16-bit value (untouched sentinel when none)
  const char *rest;    // what the text pointer is left at
};

constexpr std::uint16_t kUntouched = 0xbeef;

class ScanNumberTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanNumberTest, ReadsLikeAFormattedScan) {
  const ScanCase &c = GetParam();
  const char *text = c.text;
  std::uint16_t value = kUntouched;
  EXPECT_EQ(ScanNumber(&text, c.base, &value), c.read);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(std::string(text), std::string(c.rest));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanNumberTest,
    testing::Values(
        // Decimal, with and without a sign, white space skipped in front.
        ScanCase{"12", 10, 1, 12, ""}, ScanCase{"+7", 10, 1, 7, ""},
        ScanCase{"-1", 10, 1, 0xffff, ""}, ScanCase{" \t\r\n5,", 10, 1, 5, ","},
        ScanCase{"12abc", 10, 1, 12, "abc"}, ScanCase{"-32768", 10, 1, 0x8000, ""},
        // Outside 16 bits: modulo 2^16.
        ScanCase{"70000", 10, 1, 4464, ""}, ScanCase{"-40000", 10, 1, 25536, ""},
        ScanCase{"65536", 10, 1, 0, ""}, ScanCase{"32768", 10, 1, 0x8000, ""},
        ScanCase{"1000000000000000000001", 10, 1, 1, ""},
        // Hexadecimal, either case, 0x or 0X optional.
        ScanCase{"279", 16, 1, 0x279, ""}, ScanCase{"0x279", 16, 1, 0x279, ""},
        ScanCase{"0X3BC", 16, 1, 0x3bc, ""}, ScanCase{"3bcg", 16, 1, 0x3bc, "g"},
        ScanCase{"12345", 16, 1, 0x2345, ""}, ScanCase{"-1", 16, 1, 0xffff, ""},
        // A hex letter does not continue a decimal number.
        ScanCase{"12a", 10, 1, 12, "a"},
        // No number: value and text untouched.
        ScanCase{"", 10, 0, kUntouched, ""}, ScanCase{"abc", 10, 0, kUntouched, "abc"},
        ScanCase{"+", 10, 0, kUntouched, "+"}, ScanCase{"-", 10, 0, kUntouched, "-"},
        ScanCase{"- 1", 10, 0, kUntouched, "- 1"}, ScanCase{",5", 10, 0, kUntouched, ",5"},
        ScanCase{"xyz", 16, 0, kUntouched, "xyz"}, ScanCase{"  ", 10, 0, kUntouched, "  "}));

} // namespace
