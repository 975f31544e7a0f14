/*
 * Runs command line arguments through ApplyArgument and checks two effects: what they change in
 * the process-wide Settings and what they print. A case lists its arguments, a function that makes
 * the expected change, and the expected output. The shared test body sets Settings to a fixed
 * start, applies the arguments in order while standard output is captured, and compares the result
 * with the same start after that change. Because whole records are compared as text, a case also
 * fails when an argument disturbs a setting it should leave alone.
 */
#include "control/command_line.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "control/settings.h"

namespace {

// The start values are written out here instead of being loaded, so these tests do not depend on
// the defaults parser. Fields not assigned below, such as BitMask and HelpRequested, stay 0 from
// the value initialisation.
SettingsRecord BuiltIn() {
  SettingsRecord s{};
  s.Verbosef = 0;
  s.SetClockf = 1;
  s.WinCritf = 1;
  s.Port = 0x279;
  s.Bit = 5;
  s.Invert = 1;
  s.Bit1TicksH = 15;
  s.SyncTicksL = 150;
  s.TimeoutTicks = 13000;
  s.TickLen = 10000;
  s.Retries = 1;
  s.ExtraIniDelay = 45;
  return s;
}

// Turns a record into text so that a failed comparison shows the differing setting by name. A
// field left out of this text is not compared, so a new setting has to be added here too. Port
// appears in decimal: 0x279 reads as 633.
std::string Describe(const SettingsRecord &s) {
  return "Verbosef=" + std::to_string(s.Verbosef) + " SetClockf=" + std::to_string(s.SetClockf) +
         " WinCritf=" + std::to_string(s.WinCritf) + " Port=" + std::to_string(s.Port) +
         " Bit=" + std::to_string(s.Bit) + " Invert=" + std::to_string(s.Invert) +
         " Bit1TicksH=" + std::to_string(s.Bit1TicksH) +
         " SyncTicksL=" + std::to_string(s.SyncTicksL) +
         " TimeoutTicks=" + std::to_string(s.TimeoutTicks) +
         " TickLen=" + std::to_string(s.TickLen) + " Retries=" + std::to_string(s.Retries) +
         " ExtraIniDelay=" + std::to_string(s.ExtraIniDelay) +
         " BitMask=" + std::to_string(s.BitMask) +
         " ActivePattern=" + std::to_string(s.ActivePattern) +
         " SaveRequested=" + std::to_string(s.SaveRequested) +
         " HelpRequested=" + std::to_string(s.HelpRequested);
}

struct ArgumentCase {
  const char *name;
  std::vector<std::string> args; // already lower case, applied left to right
  // Applied to a fresh BuiltIn() record to get the expected one, so a case names just the settings
  // that differ.
  std::function<void(SettingsRecord &)> change;
  // Compared exactly, line ends included; an empty string demands that nothing is printed.
  std::string output;
};

// GoogleTest finds this overload by argument type and shows the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const ArgumentCase &c, std::ostream *os) {
  *os << c.name;
}

// GoogleTest builds the test name from this, so names must be unique within one instantiation and
// hold just letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<ArgumentCase> &info) {
  return info.param.name;
}

const auto kNoChange = [](SettingsRecord &) {};

class ApplyArgumentTest : public testing::TestWithParam<ArgumentCase> {
protected:
  // Settings outlives a test, so it is cleared here, also after a failed check, and no later test
  // in the process sees leftovers.
  void TearDown() override { Settings = SettingsRecord{}; }
};

TEST_P(ApplyArgumentTest, ChangesSettingsAndReports) {
  const ArgumentCase &c = GetParam();
  Settings = BuiltIn();
  testing::internal::CaptureStdout();
  // All arguments of a case act on the same record, which lets a case show how a later argument
  // builds on or replaces an earlier one.
  for (const std::string &arg : c.args) {
    ApplyArgument(arg.c_str());
  }
  // The capture ends before the checks, so that their failure messages reach the console and do
  // not land in the captured text.
  const std::string output = testing::internal::GetCapturedStdout();
  SettingsRecord expected = BuiltIn();
  c.change(expected);
  EXPECT_EQ(Describe(Settings), Describe(expected));
  EXPECT_EQ(output, c.output);
}

std::string OptionError(const std::string &arg) {
  return "Error: unknown option " + arg + " !\n";
}

// Options that are accepted silently. Text after -? and -d is ignored, a sign belongs to the value
// (-r-1 gives -1), and the port is read as hexadecimal with or without 0x. The -x list fills
// Bit1TicksH, SyncTicksL, TimeoutTicks and TickLen in that order and stops at the first place it
// cannot read, keeping what it has stored: -x1,,3,4 sets the first value and leaves the other
// three.
INSTANTIATE_TEST_SUITE_P(
    Options, ApplyArgumentTest,
    testing::Values(
        ArgumentCase{"Help", {"-?"}, [](SettingsRecord &s) { s.HelpRequested = 1; }, ""},
        ArgumentCase{"HelpWithText", {"-?xyz"}, [](SettingsRecord &s) { s.HelpRequested = 1; }, ""},
        ArgumentCase{"Question", {"?"}, [](SettingsRecord &s) { s.HelpRequested = 1; }, ""},
        ArgumentCase{"SlashQuestion", {"/?"}, [](SettingsRecord &s) { s.HelpRequested = 1; }, ""},
        ArgumentCase{"Save", {"-d"}, [](SettingsRecord &s) { s.SaveRequested = 1; }, ""},
        ArgumentCase{"SaveWithText", {"-dxyz"}, [](SettingsRecord &s) { s.SaveRequested = 1; }, ""},
        ArgumentCase{"SetClock", {"-s0"}, [](SettingsRecord &s) { s.SetClockf = 0; }, ""},
        ArgumentCase{"Verbose", {"-v1"}, [](SettingsRecord &s) { s.Verbosef = 1; }, ""},
        ArgumentCase{"WinCrit", {"-w0"}, [](SettingsRecord &s) { s.WinCritf = 0; }, ""},
        ArgumentCase{"Bit", {"-b7"}, [](SettingsRecord &s) { s.Bit = 7; }, ""},
        ArgumentCase{"Invert", {"-i0"}, [](SettingsRecord &s) { s.Invert = 0; }, ""},
        ArgumentCase{"Retries", {"-r-1"}, [](SettingsRecord &s) { s.Retries = -1; }, ""},
        ArgumentCase{"ExtraDelay", {"-e+0"}, [](SettingsRecord &s) { s.ExtraIniDelay = 0; }, ""},
        ArgumentCase{"PortHex", {"-p3bc"}, [](SettingsRecord &s) { s.Port = 0x3bc; }, ""},
        ArgumentCase{"PortPrefixed", {"-p0x378"}, [](SettingsRecord &s) { s.Port = 0x378; }, ""},
        ArgumentCase{"PortPlain", {"-p378"}, [](SettingsRecord &s) { s.Port = 0x378; }, ""},
        ArgumentCase{"ExtendedOne", {"-x16"}, [](SettingsRecord &s) { s.Bit1TicksH = 16; }, ""},
        ArgumentCase{"ExtendedTwo",
                     {"-x16,170"},
                     [](SettingsRecord &s) {
                       s.Bit1TicksH = 16;
                       s.SyncTicksL = 170;
                     },
                     ""},
        ArgumentCase{"ExtendedAll",
                     {"-x1,2,3,4"},
                     [](SettingsRecord &s) {
                       s.Bit1TicksH = 1;
                       s.SyncTicksL = 2;
                       s.TimeoutTicks = 3;
                       s.TickLen = 4;
                     },
                     ""},
        ArgumentCase{"ExtendedFifthIgnored",
                     {"-x1,2,3,-4,5"},
                     [](SettingsRecord &s) {
                       // A negative number is taken as it stands, and the fifth value has no
                       // setting to go to.
                       s.Bit1TicksH = 1;
                       s.SyncTicksL = 2;
                       s.TimeoutTicks = 3;
                       s.TickLen = -4;
                     },
                     ""},
        ArgumentCase{"ExtendedEmptyFirst", {"-x,170"}, kNoChange, ""},
        ArgumentCase{
            "ExtendedEmptyMiddle", {"-x1,,3,4"}, [](SettingsRecord &s) { s.Bit1TicksH = 1; }, ""},
        ArgumentCase{"ExtendedOtherSeparator",
                     {"-x1,2;3,4"},
                     [](SettingsRecord &s) {
                       // The semicolon ends the list after the 2, so 3 and 4 are not stored.
                       s.Bit1TicksH = 1;
                       s.SyncTicksL = 2;
                     },
                     ""},
        ArgumentCase{"ExtendedTrailingText",
                     {"-x1,2x,3"},
                     [](SettingsRecord &s) {
                       // The 2 counts although text follows it, but the x stands where a comma is
                       // needed, so the 3 is not reached.
                       s.Bit1TicksH = 1;
                       s.SyncTicksL = 2;
                     },
                     ""},
        ArgumentCase{"ExtendedTickLenWraps",
                     {"-x,", "-x1,2,3,70000"},
                     [](SettingsRecord &s) {
                       // The first argument, -x with a lone comma, changes nothing. In the second,
                       // 70000 is cut to 16 bits: 70000 - 65536 = 4464.
                       s.Bit1TicksH = 1;
                       s.SyncTicksL = 2;
                       s.TimeoutTicks = 3;
                       s.TickLen = 4464;
                     },
                     ""}),
    CaseName);

// How the text of a value becomes a number: leading digits count and the rest is dropped, a sign
// without a digit is no value, and numbers too large for 16 bits keep their low 16 bits. For the
// port, hexadecimal 12345 becomes 0x2345.
INSTANTIATE_TEST_SUITE_P(
    Values, ApplyArgumentTest,
    testing::Values(
        // No value, or none that can be read: the setting keeps its value.
        ArgumentCase{"NoValue", {"-s", "-v", "-p", "-x", "-r"}, kNoChange, ""},
        ArgumentCase{"LetterFirst", {"-sabc", "-pzz", "-r+x", "-e-"}, kNoChange, ""},
        ArgumentCase{"TrailingText", {"-s12abc"}, [](SettingsRecord &s) { s.SetClockf = 12; }, ""},
        ArgumentCase{"BeyondSixteenBits",
                     {"-r70000", "-e-40000"},
                     [](SettingsRecord &s) {
                       // 70000 - 65536 = 4464, and -40000 + 65536 = 25536, so a large negative
                       // number can come out positive.
                       s.Retries = 4464;
                       s.ExtraIniDelay = 25536;
                     },
                     ""},
        ArgumentCase{"PortWraps", {"-p12345"}, [](SettingsRecord &s) { s.Port = 0x2345; }, ""},
        ArgumentCase{"LaterCounts",
                     {"-r3", "-r5", "-x1,2", "-x9", "-p1", "-p0x2"},
                     [](SettingsRecord &s) {
                       // The last value given for a setting wins. The later -x9 replaces just the
                       // first of the -x values, so SyncTicksL keeps the 2 from -x1,2.
                       s.Retries = 5;
                       s.Bit1TicksH = 9;
                       s.SyncTicksL = 2;
                       s.Port = 2;
                     },
                     ""}),
    CaseName);

// Arguments that match no option print one error line with their full text and leave the settings
// as they were. The slash form exists for /? alone, without text behind it. An error does not end
// the processing: in the last case -r7 still takes effect between two errors.
INSTANTIATE_TEST_SUITE_P(
    Errors, ApplyArgumentTest,
    testing::Values(ArgumentCase{"SlashQuestionWithText", {"/?x"}, kNoChange, OptionError("/?x")},
                    ArgumentCase{"QuestionWithText", {"?x"}, kNoChange, OptionError("?x")},
                    ArgumentCase{"LoneMinus", {"-"}, kNoChange, OptionError("-")},
                    ArgumentCase{"UnknownLetter", {"-z"}, kNoChange, OptionError("-z")},
                    ArgumentCase{"SlashOption", {"/d"}, kNoChange, OptionError("/d")},
                    ArgumentCase{"NoMinus", {"s1"}, kNoChange, OptionError("s1")},
                    ArgumentCase{"Empty", {""}, kNoChange, OptionError("")},
                    // A value given apart from its letter is an argument of its own.
                    ArgumentCase{"SeparateValue", {"-s", "0"}, kNoChange, OptionError("0")},
                    ArgumentCase{"ErrorsDoNotStop",
                                 {"-z", "-r7", "x"},
                                 [](SettingsRecord &s) { s.Retries = 7; },
                                 OptionError("-z") + OptionError("x")}),
    CaseName);

} // namespace
