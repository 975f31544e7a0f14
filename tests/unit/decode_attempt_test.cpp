// The decode attempt in-process on the simulated PC: which minute marks may
// complete a minute, genuine minutes at other tick lengths and with jittered
// pulses, and real receiver captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/defaults_block.h"
#include "control/settings.h"
#include "dcf77_signal.h"
#include "decode/decode_attempt.h"
#include "decode/telegram.h"
#include "platform/sim/sim_hooks.h"
#include "recordings.h"
#include "scratch_files.h"

namespace {

struct AttemptRun {
  std::int16_t result = 0;
  std::string out;    // standard output of the attempt
  std::string clocks; // the clock requests of the event log
};

class DecodeAttempts : public testing::Test {
protected:
  // One log per test: ctest runs the tests of this file in parallel processes.
  std::string logPath = testing::TempDir() + "decode_attempt_test." +
                        testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";

  void TearDown() override { std::remove(logPath.c_str()); }

  // One attempt on `line` with the built-in settings, no initial delay and
  // no critical section, then `options`.
  AttemptRun Attempt(const std::vector<LineSegment> &line,
                     const std::vector<std::string> &options = {}) {
    LoadDefaults();
    for (const std::string &option : std::vector<std::string>{"-w0", "-e0"}) {
      ApplyArgument(option.c_str());
    }
    for (const std::string &option : options) {
      ApplyArgument(option.c_str());
    }
    DeriveLinePattern(&Settings);
    SimSettings sim;
    sim.logPath = logPath;
    sim.line = line;
    AttemptRun r;
    if (const std::string fault = SimReset(sim); !fault.empty()) {
      ADD_FAILURE() << fault;
      return r;
    }
    testing::internal::CaptureStdout();
    r.result = DecodeAttempt();
    r.out = testing::internal::GetCapturedStdout();
    std::istringstream log(ReadFile(logPath));
    for (std::string text; std::getline(log, text);) {
      if (text.find(" Set") != std::string::npos) {
        r.clocks += text + "\n";
      }
    }
    return r;
  }

  AttemptRun Attempt(const std::string &lineText, const std::vector<std::string> &options = {}) {
    std::vector<LineSegment> line;
    if (const std::string fault = SimParseLineText(lineText, "line", line); !fault.empty()) {
      ADD_FAILURE() << fault;
      return {};
    }
    return Attempt(line, options);
  }
};

// The clock requests for `m` at virtual `micros`, as the event log shows them.
std::string ClocksSet(const DcfMinute &m, long long micros) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%lld SetClockZone %d\n%lld SetDosTime %d %d 0 0\n%lld SetRtcTime %02d %02d 00 00\n"
                "%lld SetDosDate %d %d %d\n%lld SetRtcDate %02d %02d %02d %02d\n",
                micros, m.summer ? 2 : 1, micros, m.hour, m.minute, micros, m.hour, m.minute,
                micros, m.year, m.month, m.day, micros, m.year / 100, m.year % 100, m.month, m.day);
  return text;
}

// The report line for `m`, as the console shows it.
std::string Reported(const DcfMinute &m) {
  return "\n" + ReportLine(m) + "\n";
}

// Where the pulse of the last second of `seconds` ends, in ms from the
// start of the line.
long long LastPulseEndMs(int leadMs, const std::vector<LineSecond> &seconds) {
  long long at = leadMs;
  for (std::size_t i = 0; i + 1 < seconds.size(); ++i) {
    at += seconds[i].periodMs;
  }
  return at + seconds.back().pulseMs;
}

// A checked minute, then a gap of `gapMs` before the next pulse, which is
// the second 0 after it: the minute mark is longer than a real one from
// SyncTicksL plus one second of ticks on. Edges fall on ticks (8 and 10 ms).
TEST_F(DecodeAttempts, MarkLongerThanARealOneCompletesNoMinute) {
  struct Case {
    const char *options;
    int tickUs, gapMs;
    bool reported;
  };
  const Case cases[] = {
      {"-x15,150,7000,10000", 10000, 1900, true},  // an ordinary mark
      {"-x15,150,7000,10000", 10000, 2500, true},  // 250 ticks: 150 + 100
      {"-x15,150,7000,10000", 10000, 2510, false}, // 251
      {"-x15,150,7000,10000", 10000, 2800, false}, // the pulse of second 0 lost
      {"-x18,187,9000,8000", 8000, 2496, true},    // 312 ticks: 187 + 125
      {"-x18,187,9000,8000", 8000, 2504, false},   // 313
  };
  LineShape shape;
  shape.zeroMs = 96; // 12 ticks of 8 ms, and below 150 ms
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  for (const Case &c : cases) {
    std::vector<LineSecond> s = Seconds(EncodeTelegram(m), shape);
    s[59].periodMs = c.gapMs - (1000 - s[58].pulseMs);
    Append(s, Seconds(EncodeTelegram(NextMinute(m)), shape, 0, 0));
    const AttemptRun r = Attempt(LineText(2000, s, shape), {c.options});
    const long long end = LastPulseEndMs(2000, s) * 1000;
    const long long sampled = (end + c.tickUs - 1) / c.tickUs * c.tickUs;
    EXPECT_EQ(r.clocks, c.reported ? ClocksSet(m, sampled) : "") << c.options << " gap " << c.gapMs;
    EXPECT_EQ(r.result, c.reported ? 1 : 0) << c.options << " gap " << c.gapMs;
  }
}

// The pulse of second 0 lost after a checked minute: the mark shows a second
// late, at the pulse of second 1. Nothing is reported there, and the attempt
// goes on: its numbering, one second off, meets the next real mark before
// second 58, and the minute after that is reported at its own mark.
TEST_F(DecodeAttempts, LostSecondZeroPulseNeverSetsTheClocksLate) {
  // 09:13 on this Wednesday is one whose telegram, read one second off,
  // passes every check up to the real mark.
  const DcfMinute first = At(2026, 3, 11, 9, 12);
  const DcfMinute lost = NextMinute(first);
  const DcfMinute next = NextMinute(lost);
  std::vector<LineSecond> s = Seconds(EncodeTelegram(first), {});
  std::vector<LineSecond> late = Seconds(EncodeTelegram(lost), {});
  late[0].pulseMs = 0;
  Append(s, late);
  Append(s, Seconds(EncodeTelegram(next), {}));
  Append(s, Seconds(EncodeTelegram(NextMinute(next)), {}, 0, 0));
  const AttemptRun r = Attempt(LineText(2000, s, {}), {"-x15,150,20000"});
  EXPECT_EQ(r.clocks, ClocksSet(next, 182100000));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.out.find("DCF-77-Time:"), r.out.rfind("DCF-77-Time:")) << "one report only";
  EXPECT_NE(r.out.find(Reported(next)), std::string::npos) << r.out;
}

// The first gap of an attempt, measured from its start, may be as long as
// the receiver was silent: the first minute mark still synchronises, and
// the whole minute after it is reported.
TEST_F(DecodeAttempts, FirstMarkAfterALongSilence) {
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  std::vector<LineSecond> s = Seconds(EncodeTelegram(m), {});
  Append(s, Seconds(EncodeTelegram(NextMinute(m)), {}, 0, 0));
  const AttemptRun r = Attempt(LineText(10000, s, {}));
  EXPECT_EQ(r.clocks, ClocksSet(m, 70100000));
  EXPECT_EQ(r.result, 1);
}

// A lost pulse inside a minute leaves a gap as long as a minute mark, and
// the numbering restarts at the next pulse. Bit 0 is always 0, so a 1 there
// ends the attempt at once; after a 0 the attempt goes on and reports the
// next whole minute.
TEST_F(DecodeAttempts, DropOutTakenForAMinuteMark) {
  const DcfMinute m = At(2026, 3, 10, 8, 1); // year 26: bit 50 is 0, bit 51 is 1
  for (const int lostSecond : {50, 49}) {
    std::vector<LineSecond> s = Seconds(EncodeTelegram(m), {});
    s[static_cast<std::size_t>(lostSecond)].pulseMs = 0;
    Append(s, Seconds(EncodeTelegram(NextMinute(m)), {}));
    Append(s, Seconds(EncodeTelegram(NextMinute(NextMinute(m))), {}, 0, 0));
    const AttemptRun r = Attempt(LineText(2000, s, {}));
    if (lostSecond == 50) {
      EXPECT_EQ(r.clocks, "");
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(SimNow(), 53200000) << "ends with the pulse of second 51";
    } else {
      EXPECT_EQ(r.clocks, ClocksSet(NextMinute(m), 122100000));
      EXPECT_EQ(r.result, 1);
    }
  }
}

// `seconds` with each pulse's start and length moved by up to `jitterMs`
// either way, by a fixed pseudo-random sequence.
std::vector<LineSecond> Jittered(std::vector<LineSecond> seconds, int jitterMs,
                                 std::uint32_t seed) {
  std::uint32_t x = seed;
  auto next = [&] {
    x = x * 1664525u + 1013904223u;
    return static_cast<int>((x >> 16) % static_cast<std::uint32_t>(2 * jitterMs + 1)) - jitterMs;
  };
  int shift = 0; // of this second's pulse, from its place
  for (LineSecond &s : seconds) {
    const int nextShift = next();
    if (s.pulseMs > 0) {
      s.pulseMs += next();
    }
    s.periodMs += nextShift - shift;
    shift = nextShift;
  }
  return seconds;
}

// Genuine minutes pass at tick lengths of 8, 10 and 12.5 ms (with the
// thresholds at 150 ms and 1.5 s in ticks), clean and with every edge up to
// 30 ms off: every weekday, the ends of the years the telegram can name,
// the leap-second minute and the minutes just after the changes to and from
// summer time. Each sets the clocks at the end of its second-0 pulse.
TEST_F(DecodeAttempts, GenuineMinutesPass) {
  std::vector<std::pair<DcfMinute, Telegram>> minutes;
  for (int day = 9; day <= 15; ++day) {
    const DcfMinute m = At(2026, 3, day, 8, day);
    minutes.emplace_back(m, EncodeTelegram(m));
  }
  for (const DcfMinute &m : {At(2000, 1, 1, 0, 0), At(2079, 12, 31, 23, 59), At(1980, 1, 1, 0, 0),
                             At(1999, 12, 31, 23, 59)}) {
    minutes.emplace_back(m, EncodeTelegram(m));
  }
  const DcfMinute leap = At(2017, 1, 1, 1, 0); // after 00:59:60 CET
  Telegram leapTelegram = EncodeTelegram(leap);
  leapTelegram[19] = 1;
  leapTelegram[59] = 0;
  minutes.emplace_back(leap, leapTelegram);
  for (const bool summer : {true, false}) {
    for (const int minute : {0, 1}) {
      DcfMinute m = summer ? At(2026, 3, 29, 3, minute) : At(2026, 10, 25, 2, minute);
      m.summer = summer;
      m.announce = minute == 0;
      minutes.emplace_back(m, EncodeTelegram(m));
    }
  }

  struct Tick {
    int micros;
    const char *options;
  };
  const Tick ticks[] = {{8000, "-x18,187,16250,8000"},
                        {10000, "-x15,150,13000,10000"},
                        {12500, "-x12,120,10400,12500"}};
  for (const Tick &tick : ticks) {
    for (const int jitterMs : {0, 30}) {
      std::uint32_t seed = 1;
      for (const auto &[m, t] : minutes) {
        std::vector<LineSecond> s = Seconds(t, {});
        if (t[59] != NoPulse) {
          s.push_back(LineSecond{}); // second 60 of the leap-second minute
        }
        Append(s, Seconds(EncodeTelegram(NextMinute(m)), {}, 0, 0));
        if (jitterMs > 0) {
          s = Jittered(s, jitterMs, seed++);
        }
        const AttemptRun r = Attempt(LineText(2000, s, {}), {tick.options});
        const long long endUs = LastPulseEndMs(2000, s) * 1000;
        const long long sampledUs = (endUs + tick.micros - 1) / tick.micros * tick.micros;
        const std::string what =
            std::string(tick.options) + " jitter " + std::to_string(jitterMs) + ":" + Reported(m);
        EXPECT_EQ(r.result, 1) << what;
        EXPECT_EQ(r.clocks, ClocksSet(m, sampledUs)) << what;
        EXPECT_NE(r.out.find(Reported(m)), std::string::npos) << what << r.out;
      }
    }
  }
}

// Real receiver captures (line files of the simulated PC; see the README
// beside them), replayed from a start every 5 s, one attempt each: every
// clock setting must fall on the capture's own timeline. That timeline is
// known where the README dates the capture and its minutes agree on one
// line: the time of day a setting at virtual 0 would carry, and the rate of
// the capture's time base (the logic analyser's runs 0.05 % fast). The
// captures are not part of the project: without them the test skips.
TEST_F(DecodeAttempts, RecordedSignalsSetTheClocksOnlyToTheirOwnTime) {
  const std::string folder = RecordingsFolder();
  if (!std::filesystem::is_directory(folder)) {
    GTEST_SKIP() << "no receiver captures in " << folder
                 << " (set LWCLK_RECORDINGS to their folder)";
  }
  struct Capture {
    const char *file;
    bool timed; // a timeline is known; without one no setting can be checked
    int year, month, day;
    double atZero; // s of the day that a setting at virtual 0 would carry
    double rate;   // the capture's seconds per real second
    int fewestDecodes;
  };
  constexpr double kRate = 1.0005036;
  const Capture captures[] = {
      {"pollin_dcf1_dcf77_480s.line", true, 2012, 1, 10, 167.05, kRate, 3},
      {"pollin_dcf1_dcf77_1800s.line", true, 2012, 1, 10, 5334.40, kRate, 120},
      {"pollin_dcf1_dcf77_120s.line", false, 0, 0, 0, 0, 0, 0},
      {"pollin_dcf1_dcf77_480s_interrupted.line", false, 0, 0, 0, 0, 0, 0},
      {"pollin_dcf1_dcf77_480s_pon_interrupted.line", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Capture &c : captures) {
    std::vector<LineSegment> all;
    const std::string path = folder + "/" + c.file;
    ASSERT_EQ(SimParseLineText(ReadFile(path), path, all), "");
    std::int64_t length = 0;
    for (const LineSegment &segment : all) {
      length += segment.micros;
    }
    int starts = 0, decodes = 0;
    for (std::int64_t start = 0; start == 0 || start + 70000000 < length; start += 5000000) {
      // The capture from `start` on.
      std::vector<LineSegment> line;
      std::int64_t at = 0;
      for (const LineSegment &segment : all) {
        const std::int64_t from = std::max(at, start);
        if (at + segment.micros > from) {
          line.push_back({segment.byte, at + segment.micros - from});
        }
        at += segment.micros;
      }
      const AttemptRun r = Attempt(line);
      ++starts;
      if (r.clocks.empty()) {
        continue;
      }
      ++decodes;
      long long micros = 0;
      int hour = 0, minute = 0, year = 0, month = 0, day = 0;
      const auto time = r.clocks.find("SetDosTime ");
      ASSERT_NE(time, std::string::npos) << r.clocks;
      ASSERT_EQ(std::sscanf(r.clocks.c_str(), "%lld ", &micros), 1) << r.clocks;
      ASSERT_EQ(std::sscanf(r.clocks.c_str() + time, "SetDosTime %d %d 0 0", &hour, &minute), 2)
          << r.clocks;
      const auto date = r.clocks.find("SetDosDate ");
      ASSERT_NE(date, std::string::npos) << r.clocks;
      ASSERT_EQ(std::sscanf(r.clocks.c_str() + date, "SetDosDate %d %d %d", &year, &month, &day),
                3);
      const std::string what =
          std::string(c.file) + " from " + std::to_string(start / 1000000) + " s: " + r.clocks;
      ASSERT_TRUE(c.timed) << what << "a decode here must be checked against the capture's time";
      const double capture = static_cast<double>(start + micros) / 1e6;
      const double due = c.atZero + capture / c.rate;
      // A minute set a second late is off by a second; a wrong field by a minute or more.
      EXPECT_NEAR(hour * 3600 + minute * 60, due, 0.3) << what;
      EXPECT_EQ(year * 10000 + month * 100 + day, c.year * 10000 + c.month * 100 + c.day) << what;
    }
    EXPECT_GE(decodes, c.fewestDecodes) << c.file << ": genuine minutes refused";
    std::printf("%s: %d starts, %d set the clocks\n", c.file, starts, decodes);
  }
}

} // namespace
