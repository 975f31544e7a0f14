/*
 * Checks the settings block, a text of twelve keyed values, in three directions: parsed into a
 * SettingsRecord, formatted from one, and rewritten in place inside a program image. The cases
 * derive their texts from kBuiltInText by replacing single lines, and give settings as a plain
 * array that ValuesOf and RecordOf convert from and to a record. The rewrite tests place the block
 * between other bytes and put guard bytes behind the image, so that a change outside the block or
 * a read past the end shows up.
 */
#include "control/defaults_block.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "builtin_block.h"
#include "control/settings.h"

namespace {

// Follows the text and its 0x00 in the block and gives a text that has grown room to run into.
const std::string kHyphenLine = "------------------\n";

// The twelve settings in key order, Port as its unsigned value.
using Values = std::array<int, 12>;

// Tests change single entries by index: 0 is Verbosef, 3 is Port and 10 is Retries.
constexpr Values kBuiltInValues = {0, 1, 1, 0x279, 5, 1, 15, 150, 13000, 10000, 1, 45};

// Port is unsigned in the record, so 0xffff arrives here as 65535 and not as -1. The order must
// match RecordOf, since both sides of a comparison rely on it.
Values ValuesOf(const SettingsRecord &s) {
  return {s.Verbosef,   s.SetClockf,  s.WinCritf,     s.Port,    s.Bit,     s.Invert,
          s.Bit1TicksH, s.SyncTicksL, s.TimeoutTicks, s.TickLen, s.Retries, s.ExtraIniDelay};
}

// The inverse of ValuesOf. The fields that are not among the twelve settings stay 0.
SettingsRecord RecordOf(const Values &v) {
  SettingsRecord s{};
  s.Verbosef = static_cast<std::int16_t>(v[0]);
  s.SetClockf = static_cast<std::int16_t>(v[1]);
  s.WinCritf = static_cast<std::int16_t>(v[2]);
  s.Port = static_cast<std::uint16_t>(v[3]);
  s.Bit = static_cast<std::int16_t>(v[4]);
  s.Invert = static_cast<std::int16_t>(v[5]);
  s.Bit1TicksH = static_cast<std::int16_t>(v[6]);
  s.SyncTicksL = static_cast<std::int16_t>(v[7]);
  s.TimeoutTicks = static_cast<std::int16_t>(v[8]);
  s.TickLen = static_cast<std::int16_t>(v[9]);
  s.Retries = static_cast<std::int16_t>(v[10]);
  s.ExtraIniDelay = static_cast<std::int16_t>(v[11]);
  return s;
}

// Replaces each occurrence and returns the text unchanged if there is none, so a search text with
// the wrong number of spaces would quietly leave a case testing the plain block. The search text
// must not be empty, as an empty one matches everywhere and the loop would not end.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
  // Continues behind the inserted text. Otherwise turning "\n" into "\r\n" would find the same
  // line feed again and again.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

TEST(DefaultsBlockTest, InitialisedDataHasTheFileLayout) {
  // Built with an explicit length because the block holds a 0x00 in the middle, where a plain C
  // string would end.
  const std::string block(DefaultsBlock, sizeof DefaultsBlock);
  EXPECT_EQ(block, kBuiltInText + '\0' + kHyphenLine + '\0');
}

TEST(DefaultsBlockTest, BuiltInBlockLoadsTheBuiltInDefaults) {
  SettingsRecord parsed{};
  ParseDefaultsText(kBuiltInText.c_str(), &parsed);
  EXPECT_EQ(ValuesOf(parsed), kBuiltInValues);
  // The parser fills the twelve settings, and the line pattern is derived in a separate step. Bit
  // 5 gives the mask 1 << 5 = 0x20, and with Invert at 1 the active pattern is 0x00.
  DeriveLinePattern(&parsed);
  EXPECT_EQ(parsed.BitMask, 0x20);
  EXPECT_EQ(parsed.ActivePattern, 0x00);
  EXPECT_EQ(parsed.SaveRequested, 0);
  EXPECT_EQ(parsed.HelpRequested, 0);

  // The in-memory block loads into the process-wide record the same way.
  Settings = SettingsRecord{};
  // Settings is cleared just before, so the values checked next can come from this call alone.
  LoadDefaults();
  EXPECT_EQ(ValuesOf(Settings), kBuiltInValues);
  Settings = SettingsRecord{};
}

struct ParseCase {
  const char *name;
  std::string text;
  Values expected;
};

// Values a setting has before the parse, so that "left untouched" shows.
constexpr Values kBefore = {101, 102, 103, 0x104, 105, 106, 107, 108, 109, 110, 111, 112};

void PrintTo(const ParseCase &c, std::ostream *os) {
  *os << c.name;
}

class ParseDefaultsTextTest : public testing::TestWithParam<ParseCase> {};

// Starts from kBefore, whose values differ from the built-in ones in all twelve places, so each
// setting shows whether it was parsed or left alone.
TEST_P(ParseDefaultsTextTest, Parses) {
  const ParseCase &c = GetParam();
  SettingsRecord s = RecordOf(kBefore);
  ParseDefaultsText(c.text.c_str(), &s);
  EXPECT_EQ(ValuesOf(s), c.expected);
}

// The parser works through the keys in order and stops at the first one it cannot match or whose
// value it cannot read. Settings before that point keep their new values and the rest keep the old
// ones: with SetClockf misspelt, Verbosef becomes 0 and everything from SetClockf on stays as in
// kBefore. Spacing, tabs and carriage returns do not matter, but the case of a key does. 70000 is
// cut to 16 bits, 70000 - 65536 = 4464.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDefaultsTextTest,
    testing::Values(
        ParseCase{"SingleSpaceBeforeValue",
                  Replace(kBuiltInText, "Verbosef:         0\n", "Verbosef: 1\n"),
                  {1, 1, 1, 0x279, 5, 1, 15, 150, 13000, 10000, 1, 45}},
        ParseCase{"TabOrNoSpace",
                  Replace(Replace(kBuiltInText, "Bit:              5", "Bit:\t6"),
                          "Invert:           1", "Invert:0"),
                  {0, 1, 1, 0x279, 6, 0, 15, 150, 13000, 10000, 1, 45}},
        ParseCase{"CarriageReturnLineFeed", Replace(kBuiltInText, "\n", "\r\n"), kBuiltInValues},
        ParseCase{"SpacesInsideMarker", Replace(kBuiltInText, "#### Defaults", "####   Defaults"),
                  kBuiltInValues},
        ParseCase{"PortUpperCaseWithPrefix",
                  Replace(kBuiltInText, "Port:           279", "Port:         0X3BC"),
                  {0, 1, 1, 0x3bc, 5, 1, 15, 150, 13000, 10000, 1, 45}},
        ParseCase{"WiderLineWithNegativeValue",
                  Replace(kBuiltInText, "Retries:          1\n", "Retries:      -10000\n"),
                  {0, 1, 1, 0x279, 5, 1, 15, 150, 13000, 10000, -10000, 45}},
        ParseCase{"NumberBeyondSixteenBits",
                  Replace(kBuiltInText, "TimeoutTicks: 13000", "TimeoutTicks: 70000"),
                  {0, 1, 1, 0x279, 5, 1, 15, 150, 4464, 10000, 1, 45}},
        ParseCase{"FirstKeyLowerCase", Replace(kBuiltInText, "Verbosef:", "verbosef:"), kBefore},
        ParseCase{"DamagedMarker", Replace(kBuiltInText, "#### Defaults", "### Defaults"), kBefore},
        ParseCase{"MisspeltKey",
                  Replace(kBuiltInText, "SetClockf:", "SetClokf:"),
                  {0, 102, 103, 0x104, 105, 106, 107, 108, 109, 110, 111, 112}},
        ParseCase{"MissingColon",
                  Replace(kBuiltInText, "Bit:     ", "Bit      "),
                  {0, 1, 1, 0x279, 105, 106, 107, 108, 109, 110, 111, 112}},
        ParseCase{"UnreadableValue",
                  Replace(kBuiltInText, "Invert:           1", "Invert:           x"),
                  {0, 1, 1, 0x279, 5, 106, 107, 108, 109, 110, 111, 112}},
        ParseCase{"TextEndsBeforeLastValue",
                  kBuiltInText.substr(0, kBuiltInText.size() - std::strlen("   45\n")),
                  {0, 1, 1, 0x279, 5, 1, 15, 150, 13000, 10000, 1, 112}}),
    [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

struct FormatCase {
  const char *name;
  Values values;
  std::string expected;
};

// Every decimal setting at its most negative value: the longest block.
const std::string kLongestText = "#### Defaults #####\n"
                                 "Verbosef:     -32768\n"
                                 "SetClockf:    -32768\n"
                                 "WinCritf:     -32768\n"
                                 "Port:           279\n"
                                 "Bit:          -32768\n"
                                 "Invert:       -32768\n"
                                 "Bit1TicksH:   -32768\n"
                                 "SyncTicksL:   -32768\n"
                                 "TimeoutTicks: -32768\n"
                                 "TickLen:      -32768\n"
                                 "Retries:      -32768\n"
                                 "ExtraIniDelay:-32768\n";

void PrintTo(const FormatCase &c, std::ostream *os) {
  *os << c.name;
}

class FormatDefaultsTextTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDefaultsTextTest, WritesTheBlockText) {
  const FormatCase &c = GetParam();
  // Eight bytes beyond the stated capacity, filled with Z, so that the 0x00 checked at the end
  // must have been written by the call.
  char out[DefaultsTextCapacity + 8];
  std::memset(out, 'Z', sizeof out);
  const std::size_t length = FormatDefaultsText(out, RecordOf(c.values));
  // An assertion that ends the test, because the checks below use the length to read from the
  // buffer.
  ASSERT_EQ(length, c.expected.size());
  EXPECT_EQ(std::string(out, length), c.expected);
  EXPECT_EQ(out[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDefaultsTextTest,
    testing::Values(FormatCase{"BuiltIn", kBuiltInValues, kBuiltInText},
                    FormatCase{"PortThreeDigits",
                               {0, 1, 1, 0x3bc, 5, 1, 15, 150, 13000, 10000, 1, 45},
                               Replace(kBuiltInText, "Port:           279", "Port:           3bc")},
                    FormatCase{"PortFourDigitsUnsigned",
                               {0, 1, 1, 0xffff, 5, 1, 15, 150, 13000, 10000, 1, 45},
                               Replace(kBuiltInText, "Port:           279", "Port:          ffff")},
                    FormatCase{"FiveDigitValue",
                               {0, 1, 1, 0x279, 5, 1, 15, 150, 10000, 10000, 1, 45},
                               Replace(kBuiltInText, "TimeoutTicks: 13000", "TimeoutTicks: 10000")},
                    FormatCase{"NegativeValuesThatFit",
                               {-1, 1, 1, 0x279, 5, 1, -9999, 150, 13000, 10000, 32767, 45},
                               Replace(Replace(Replace(kBuiltInText, "Verbosef:         0",
                                                       "Verbosef:        -1"),
                                               "Bit1TicksH:      15", "Bit1TicksH:   -9999"),
                                       "Retries:          1", "Retries:      32767")},
                    FormatCase{
                        "SixColumnValueGrowsItsLine",
                        {0, 1, 1, 0x279, 5, 1, 15, 150, 13000, 10000, -10000, 45},
                        Replace(kBuiltInText, "Retries:          1", "Retries:      -10000")},
                    FormatCase{"Longest",
                               {-32768, -32768, -32768, 0x279, -32768, -32768, -32768, -32768,
                                -32768, -32768, -32768, -32768},
                               kLongestText}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

// A program image: some bytes, the block as it lies in the file, some bytes.
const std::string kHead = std::string("\x7f"
                                      "ELF\0\0#### Defaults ####X##",
                                      27);
// The length is given because the text begins with a 0x00, which would otherwise end it at once.
const std::string kTail = std::string("\0tail bytes\n", 12);
const std::string kFileBlock = kBuiltInText + '\0' + kHyphenLine + '\0';

struct Rewrite {
  // 1 when the block was written, 0 when the image was left alone.
  std::int16_t result;
  std::string image; // the bytes passed in, afterwards
  std::string guard; // the bytes behind them, afterwards
};

// Passes `image` with guard bytes behind it that the call must not touch.
Rewrite RunRewrite(const std::string &image, const Values &values,
                   const std::string &guard = std::string(300, 'G')) {
  // Image and guard lie in one buffer without a gap, so the first byte past the image is the first
  // guard byte.
  std::string buffer = image + guard;
  auto *bytes = reinterpret_cast<std::uint8_t *>(buffer.data());
  // The call is told the length of the image alone; it has no way to know that the guard bytes
  // belong to the same buffer.
  const std::int16_t result = RewriteDefaultsImage(bytes, image.size(), RecordOf(values));
  return {result, buffer.substr(0, image.size()), buffer.substr(image.size())};
}

// Saving the values that are already there counts as success and reproduces the block byte for
// byte.
TEST(RewriteDefaultsImageTest, UnchangedValuesLeaveTheImageAsItWas) {
  const std::string image = kHead + kFileBlock + kTail;
  const Rewrite r = RunRewrite(image, kBuiltInValues);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.image, image);
}

// kHead holds a near miss of the marker, with an X among its closing hashes, which must be passed
// over. It also ends in two hashes, so the real marker is preceded by more of its own first
// character, and the search must still find the right start.
TEST(RewriteDefaultsImageTest, ChangedValuesRewriteOnlyTheBlock) {
  Values changed = kBuiltInValues;
  changed[0] = 1;
  changed[3] = 0x3bc;
  const Rewrite r = RunRewrite(kHead + kFileBlock + kTail, changed);
  EXPECT_EQ(r.result, 1);
  const std::string text =
      Replace(Replace(kBuiltInText, "Verbosef:         0", "Verbosef:         1"),
              "Port:           279", "Port:           3bc");
  EXPECT_EQ(r.image, kHead + text + '\0' + kHyphenLine + '\0' + kTail);
}

// With Retries at -10000 the text grows from 260 to 261 bytes. Counted from the start of the
// block, its last line feed lands on offset 260, where the 0x00 was, and the new 0x00 on offset
// 261, the first hyphen. Saving the short values again puts a 0x00 back on 260, while 261 keeps
// the one from before.
TEST(RewriteDefaultsImageTest, LongerBlockRunsIntoTheHyphenLineAndShrinksBack) {
  Values grown = kBuiltInValues;
  grown[10] = -10000;
  const Rewrite r = RunRewrite(kHead + kFileBlock + kTail, grown);
  EXPECT_EQ(r.result, 1);
  const std::string grownText =
      Replace(kBuiltInText, "Retries:          1", "Retries:      -10000");
  // Its 0x00 takes the place of the first hyphen; the rest of the line stays.
  EXPECT_EQ(r.image, kHead + grownText + '\0' + kHyphenLine.substr(1) + '\0' + kTail);

  // Saving short values again ends the text at 260; the byte after it stays 0x00.
  const Rewrite back = RunRewrite(r.image, kBuiltInValues);
  EXPECT_EQ(back.result, 1);
  EXPECT_EQ(back.image, kHead + kBuiltInText + '\0' + '\0' + kHyphenLine.substr(1) + '\0' + kTail);
}

TEST(RewriteDefaultsImageTest, OnlyTheFirstMarkerIsTheBlock) {
  Values changed = kBuiltInValues;
  changed[10] = 3;
  // Two complete blocks in a row: the second must come through unchanged.
  const Rewrite r = RunRewrite(kHead + kFileBlock + kFileBlock + kTail, changed);
  EXPECT_EQ(r.result, 1);
  const std::string text = Replace(kBuiltInText, "Retries:          1", "Retries:          3");
  EXPECT_EQ(r.image, kHead + text + '\0' + kHyphenLine + '\0' + kFileBlock + kTail);
}

struct NoBlockCase {
  const char *name;
  std::string image;
  std::string guard;
};

void PrintTo(const NoBlockCase &c, std::ostream *os) {
  *os << c.name;
}

class RewriteWithoutBlockTest : public testing::TestWithParam<NoBlockCase> {};

// A refused rewrite returns 0 and must not leave a partly written block behind, neither in the
// image nor in the bytes after it.
TEST_P(RewriteWithoutBlockTest, LeavesTheImageAndWhatFollowsUntouched) {
  const NoBlockCase &c = GetParam();
  const Rewrite r = RunRewrite(c.image, kBuiltInValues, c.guard);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.image, c.image);
  EXPECT_EQ(r.guard, c.guard);
}

// The images fail in different ways: no marker, no bytes at all, a marker that continues past the
// end, the 20-byte marker with no room for the values, and a full text of 260 bytes without the
// one byte more for its 0x00. In the last case the single guard byte is exactly where that 0x00
// would go.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteWithoutBlockTest,
    testing::Values(
        NoBlockCase{"NoMarker", kHead + "no marker in here\n" + kTail, std::string(300, 'G')},
        NoBlockCase{"Empty", "", std::string(300, 'G')},
        // A complete block lies behind the end: the search must stop at the end.
        NoBlockCase{"MarkerCutByTheEnd", kHead + kBuiltInText.substr(0, 10),
                    kBuiltInText.substr(10) + '\0'},
        NoBlockCase{"MarkerJustFits", kHead + kBuiltInText.substr(0, 20), kBuiltInText.substr(20)},
        // Room for the text but not for its 0x00.
        NoBlockCase{"NoRoomForTheNul", kHead + kBuiltInText, std::string(1, 'G')}),
    [](const testing::TestParamInfo<NoBlockCase> &info) { return std::string(info.param.name); });

// Finds the exact limit from the other side. The built-in text needs 260 + 1 bytes, so one spare
// byte after it is enough, and the x there becomes the 0x00. What stood there before does not
// matter.
TEST(RewriteDefaultsImageTest, RoomForTextAndNulIsEnough) {
  const Rewrite r = RunRewrite(kHead + kBuiltInText + 'x', kBuiltInValues);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.image, kHead + kBuiltInText + '\0');

  // A longer text needs its own length plus the 0x00.
  Values grown = kBuiltInValues;
  // One byte longer now, 261 + 1 = 262 bytes. The image with x offers 261 and is refused
  // unchanged; the one with xy offers 262 and is filled to its last byte.
  grown[10] = -10000;
  const Rewrite tooShort = RunRewrite(kHead + kBuiltInText + 'x', grown);
  EXPECT_EQ(tooShort.result, 0);
  EXPECT_EQ(tooShort.image, kHead + kBuiltInText + 'x');
  const Rewrite enough = RunRewrite(kHead + kBuiltInText + "xy", grown);
  EXPECT_EQ(enough.result, 1);
  EXPECT_EQ(enough.image,
            kHead + Replace(kBuiltInText, "Retries:          1", "Retries:      -10000") + '\0');
}

} // namespace
