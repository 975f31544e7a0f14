// The decode attempt in-process on the simulated PC: which minute marks may
// complete a minute, and genuine minutes at other tick lengths and with
// jittered pulses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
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

  // One attempt on `lineText` with the built-in settings, no initial delay
  // and no critical section, then `options`.
  AttemptRun Attempt(const std::string &lineText, const std::vector<std::string> &options = {}) {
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
    AttemptRun r;
    if (const std::string fault = SimParseLineText(lineText, "line", sim.line); !fault.empty()) {
      ADD_FAILURE() << fault;
      return r;
    }
    if (const std::string fault = SimReset(sim); !fault.empty()) {
      ADD_FAILURE() << fault;
      return r;
    }
    testing::internal::CaptureStdout();
    r.result = DecodeAttempt();
    r.out = testing::internal::GetCapturedStdout();
    std::ifstream log(logPath);
    for (std::string line; std::getline(log, line);) {
      if (line.find(" Set") != std::string::npos) {
        r.clocks += line + "\n";
      }
    }
    return r;
  }
};

// The clock requests for `m` at virtual `micros`, as the event log shows them.
std::string ClocksSet(const DcfMinute &m, long long micros) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%lld SetDosTime %d %d 0 0\n%lld SetRtcTime %02d %02d 00 00\n"
                "%lld SetDosDate %d %d %d\n%lld SetRtcDate %02d %02d %02d %02d\n",
                micros, m.hour, m.minute, micros, m.hour, m.minute, micros, m.year, m.month, m.day,
                micros, m.year / 100, m.year % 100, m.month, m.day);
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

} // namespace
