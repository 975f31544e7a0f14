// The simulated PC's configuration: the line file and the LWCLK_SIM_*
// values, good ones and each kind of fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/sim_hooks.h"

namespace {

// Segments come out in file order with durations in microseconds, so 100ms becomes 100,000. The
// text mixes tabs, blank lines, a CR before the line end and hex digits of either case, none of
// which may disturb the parse. A duration of 0 is kept as a segment, not dropped.
TEST(SimLineFile, ParsesTokensCommentsAndUnits) {
  std::vector<LineSegment> segments;
  const std::string text = "# a minute mark, then a pulse\n"
                           "ff:1s\tdf:100ms   # comment right after a token\n"
                           "\n"
                           "FF:0us Ab:250us\r\n";
  ASSERT_EQ(SimParseLineText(text, "pulses.txt", segments), "");
  // Stops the test on a wrong count, since the lines below index the vector.
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].byte, 0xff);
  EXPECT_EQ(segments[0].micros, 1'000'000);
  EXPECT_EQ(segments[1].byte, 0xdf);
  EXPECT_EQ(segments[1].micros, 100'000);
  EXPECT_EQ(segments[2].micros, 0);
  EXPECT_EQ(segments[3].byte, 0xab);
  EXPECT_EQ(segments[3].micros, 250);
}

TEST(SimLineFile, NamesTheLineOfEachFault) {
  struct Case {
    const char *text;
    const char *fault;
  };
  // The long durations probe the signed 64-bit limit of 9223372036854775807 microseconds. One
  // microsecond more is refused, and so is a count of seconds that fits in 64 bits itself but not
  // once converted. In the two-line case each duration fits, but their sum passes the limit by 1,
  // so the second line is named.
  const Case cases[] = {
      {"ff:1s\n\n  df100ms", "f.txt:3: expected BYTE:DURATION: 'df100ms'"},
      {"f:1s", "f.txt:1: the byte is not two hexadecimal digits: 'f:1s'"},
      {"fff:1s", "f.txt:1: the byte is not two hexadecimal digits: 'fff:1s'"},
      {"ff:1s\ngg:1s", "f.txt:2: the byte is not two hexadecimal digits: 'gg:1s'"},
      {"ff:-5ms", "f.txt:1: the duration is not a decimal number: 'ff:-5ms'"},
      {"ff:", "f.txt:1: the duration is not a decimal number: 'ff:'"},
      {"ff:10", "f.txt:1: the duration's unit is not us, ms or s: 'ff:10'"},
      {"ff:10min", "f.txt:1: the duration's unit is not us, ms or s: 'ff:10min'"},
      {"ff:1.5s", "f.txt:1: the duration's unit is not us, ms or s: 'ff:1.5s'"},
      {"ff:9223372036854775808us", "f.txt:1: the duration is too long: 'ff:9223372036854775808us'"},
      {"ff:9223372036854776s", "f.txt:1: the duration is too long: 'ff:9223372036854776s'"},
      {"ff:9223372036854775807us\ndf:1us", "f.txt:2: the line runs too long: 'df:1us'"},
      {"", "f.txt: no segment in the file"},
      {"# only a comment\n\n", "f.txt: no segment in the file"},
  };
  for (const Case &c : cases) {
    std::vector<LineSegment> segments;
    EXPECT_EQ(SimParseLineText(c.text, "f.txt", segments), c.fault) << c.text;
  }
}

class SimVariables : public testing::Test {
protected:
  // Stands in for the process environment. Each test gets a new fixture, so it starts empty.
  std::map<std::string, std::string> env;

  // Returns the fault text, empty on success. The lookup gives nullptr for a name not in the map,
  // as getenv does for an unset variable. The pointers it hands out belong to env and hold only
  // until that entry is changed or removed, so env is set before the call and not during it.
  std::string Read(SimSettings &settings) {
    return SimReadSettings(settings, [this](const char *name) -> const char * {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  }
};

TEST_F(SimVariables, ReadsEveryVariable) {
  // The file has to be written and closed before Read, which parses its contents into s.line.
  const std::string path = testing::TempDir() + "sim_config_line.txt";
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("df:100ms ff:900ms\n", f);
  std::fclose(f);
  env = {{"LWCLK_SIM_LINE", path},
         {"LWCLK_SIM_PORT", "3bD"},
         {"LWCLK_SIM_CLOCK", "2024-02-29 23:59:58"},
         {"LWCLK_SIM_BREAK", "1500000"},
         {"LWCLK_SIM_REFUSE", "rtcdate,dostime"},
         {"LWCLK_SIM_REALTIME", "1"},
         {"LWCLK_SIM_LOG", "/tmp/x.log"},
         {"LWCLK_SIM_LOG_TICKS", "1"}};
  SimSettings s;
  ASSERT_EQ(Read(s), "");
  ASSERT_EQ(s.line.size(), 2u);
  EXPECT_EQ(s.line[1].micros, 900'000);
  EXPECT_EQ(s.port, 0x3bd);
  // The clock value is taken as written, with no zone conversion, and wins over the default start
  // that a line file would otherwise give. 29 February is valid here because 2024 is a leap year.
  EXPECT_EQ(s.clockStart, MicrosFromCivil(CivilTime{2024, 2, 29, 23, 59, 58, 0}));
  EXPECT_EQ(s.breakAt, 1'500'000);
  // The comma-separated names become bits of one mask, so both must be set and no others.
  EXPECT_EQ(s.refuse, unsigned{kRefuseRtcDate | kRefuseDosTime});
  EXPECT_TRUE(s.realtime);
  EXPECT_EQ(s.logPath, "/tmp/x.log");
  EXPECT_TRUE(s.logTicks);
}

// With a transmitter time the DOS clock starts at that time; with a line file it starts at
// 2000-01-01 00:00:00. Port 0x279, no break (-1) and nothing refused hold when their variables are
// absent.
TEST_F(SimVariables, DefaultsFollowTheSignalSource) {
  SimSettings s;
  env = {{"LWCLK_SIM_DCF", "2026-12-22 07:44:30.250"}};
  ASSERT_EQ(Read(s), "");
  EXPECT_TRUE(s.line.empty());
  EXPECT_EQ(s.port, 0x279);
  EXPECT_EQ(s.breakAt, -1);
  EXPECT_EQ(s.refuse, 0u);
  // German legal time in December is CET, one hour ahead of UTC; the DOS
  // clock starts at the transmitter's legal time, milliseconds included.
  EXPECT_EQ(s.transmitterStartUtc, MicrosFromCivil(CivilTime{2026, 12, 22, 6, 44, 30, 250'000}));
  EXPECT_EQ(s.clockStart, MicrosFromCivil(CivilTime{2026, 12, 22, 7, 44, 30, 250'000}));

  const std::string path = testing::TempDir() + "sim_config_default.txt";
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("ff:1s", f);
  std::fclose(f);
  // Replaces the whole map, so LWCLK_SIM_DCF is gone and the line file is the only signal source.
  // The same s is read into again, so the clock start of the first read must be overwritten.
  env = {{"LWCLK_SIM_LINE", path}, {"LWCLK_SIM_BREAK", ""}};
  ASSERT_EQ(Read(s), "");
  EXPECT_EQ(s.clockStart, MicrosFromCivil(CivilTime{2000, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(s.breakAt, -1); // an empty value is no value
}

// One variable is set per case, so the fault can come from no other. Some values are refused only
// for their form: milliseconds need three digits in LWCLK_SIM_DCF and are not accepted at all in
// LWCLK_SIM_CLOCK. Others are well formed but name a time that does not exist, such as 29 February
// 2025.
TEST_F(SimVariables, NamesTheVariableOfEachFault) {
  struct Case {
    const char *name;
    const char *value;
  };
  const Case cases[] = {
      {"LWCLK_SIM_PORT", "0x279"},
      {"LWCLK_SIM_PORT", "12345"},
      {"LWCLK_SIM_PORT", "27g"},
      {"LWCLK_SIM_DCF", "2026-12-22 07:44"},
      {"LWCLK_SIM_DCF", "2026-12-22T07:44:00"},
      {"LWCLK_SIM_DCF", "2026-12-22 07:44:00.5"},
      {"LWCLK_SIM_DCF", "2025-02-29 07:44:00"},
      {"LWCLK_SIM_DCF", "2026-12-22 24:00:00"},
      {"LWCLK_SIM_DCF", "2025-03-30 02:30:00"}, // skipped by the clock change
      {"LWCLK_SIM_CLOCK", "2026-12-22 07:44:00.000"},
      {"LWCLK_SIM_CLOCK", "2026-13-01 00:00:00"},
      {"LWCLK_SIM_BREAK", "-1"},
      {"LWCLK_SIM_BREAK", "10ms"},
      {"LWCLK_SIM_BREAK", "99999999999999999999"},
      {"LWCLK_SIM_REFUSE", "dostime,"},
      {"LWCLK_SIM_REFUSE", "DOSTIME"},
      {"LWCLK_SIM_REFUSE", "dosdate rtcdate"},
      {"LWCLK_SIM_REALTIME", "yes"},
      {"LWCLK_SIM_LOG_TICKS", "2"},
      {"LWCLK_SIM_LINE", "/nonexistent/line.txt"},
  };
  for (const Case &c : cases) {
    env = {{c.name, c.value}};
    SimSettings s;
    const std::string fault = Read(s);
    // rfind with position 0 can match only at the start, so this tests for the prefix NAME=VALUE
    // and leaves the wording of the reason open.
    EXPECT_EQ(fault.rfind(std::string(c.name) + "=" + c.value + ": ", 0), 0u)
        << c.name << "=" << c.value << " gave: " << fault;
  }
}

// When the file opens but its text is bad, the parser's message comes back unchanged, with the
// path and line number and without the variable's name in front. A file that cannot be opened is
// reported under the variable instead, as in the cases above.
TEST_F(SimVariables, LineFileFaultNamesFileAndLine) {
  const std::string path = testing::TempDir() + "sim_config_bad.txt";
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("ff:1s\ndf:1x\n", f);
  std::fclose(f);
  env = {{"LWCLK_SIM_LINE", path}};
  SimSettings s;
  EXPECT_EQ(Read(s), path + ":2: the duration's unit is not us, ms or s: 'df:1x'");
}

} // namespace
