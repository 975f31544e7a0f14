// LWCLK_CONFIRM=1 on the simulated PC: a minute that passed its checks is
// held until the next one names the minute after it; the faults that pass
// every check of one telegram then set no clock wrong; the second minute
// may change the zone, the year or have a leap second; the budget grows by
// a minute's ticks. Any other value, or none, changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console_texts.h"
#include "dcf77_signal.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kClock = "2026-03-10 08:00:00"; // the DOS clock at virtual time 0
const Env kConfirm = {{"LWCLK_CONFIRM", "1"}};

struct SimRun {
  ProgramRun run;
  std::string log;
};

// lwclk-sim with `args` on the line `lineText`, the DOS clock at kClock,
// `env` added, with an event log (with the tick events when `ticks`).
SimRun Sim(const std::vector<std::string> &args, const std::string &lineText, Env env,
           bool ticks = false) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/line", lineText);
  env.emplace_back("LWCLK_SIM_LINE", dir + "/line");
  env.emplace_back("LWCLK_SIM_LOG", dir + "/log");
  env.emplace_back("LWCLK_SIM_CLOCK", kClock);
  if (ticks) {
    env.emplace_back("LWCLK_SIM_LOG_TICKS", "1");
  }
  ProgramCall call;
  call.program = LWCLK_SIM;
  call.args = args;
  call.env = env;
  SimRun r;
  r.run = RunProgram(call);
  r.log = ReadFile(dir + "/log");
  std::filesystem::remove_all(dir);
  return r;
}

std::string Frames(int from, int count) {
  static const char *const frames[4] = {"|\b", "/\b", "-\b", "\\\b"};
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out += frames[i % 4];
  }
  return out;
}

// Two seconds of silence (the first pulse then ends a gap long enough for a
// minute mark), the telegrams one after another, and the pulse of second 0
// that ends the last of them. With 60-second minutes the mark that ends
// telegram k (from 1) lies 2 + 60 k s in; its pulse ends 100 ms later.
std::string LineOf(const std::vector<Telegram> &telegrams, const DcfMinute &after) {
  std::vector<LineSecond> s;
  for (const Telegram &t : telegrams) {
    Append(s, Seconds(t, {}));
  }
  Append(s, Seconds(EncodeTelegram(after), {}, 0, 0));
  return LineText(2000, s, {});
}

// The telegrams announcing `first` and the `count` - 1 minutes after it.
std::vector<Telegram> Clean(DcfMinute first, int count) {
  std::vector<Telegram> out;
  for (int i = 0; i < count; ++i, first = NextMinute(first)) {
    out.push_back(EncodeTelegram(first));
  }
  return out;
}

DcfMinute Plus(DcfMinute m, int minutes) {
  while (minutes-- > 0) {
    m = NextMinute(m);
  }
  return m;
}

// The clock requests for `m` at virtual `micros`, as the event log has them.
std::string Requests(const std::string &micros, const DcfMinute &m) {
  char text[320];
  std::snprintf(text, sizeof text,
                "%s SetClockZone %d\n%s SetDosTime %d %d 0 0\n%s SetRtcTime %02d %02d 00 00\n"
                "%s SetDosDate %d %d %d\n%s SetRtcDate %02d %02d %02d %02d\n",
                micros.c_str(), m.summer ? 2 : 1, micros.c_str(), m.hour, m.minute, micros.c_str(),
                m.hour, m.minute, micros.c_str(), m.year, m.month, m.day, micros.c_str(),
                m.year / 100, m.year % 100, m.month, m.day);
  return text;
}

std::string Printf(const char *format, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// The working record as the trace shows it, and the synchronised trace
// lines of seconds 0 to 58 of the telegram of `m`, `firstLow` the gap
// before second 0 (100 and 200 ms pulses).
struct Shown {
  int hour = 0, minute = 0, day = 0, month = 0, year = 0, weekday = 0;
  const char *zone = "?";
};

std::string TraceLines(const DcfMinute &m, Shown &w, int firstLow) {
  static const char *const weekdays[8] = {"???", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const Telegram t = EncodeTelegram(m);
  std::string out;
  for (int s = 0; s <= 58; ++s) {
    if (s == 18) {
      w.zone = m.summer ? "MESZ" : "MEZ";
    } else if (s == 28) {
      w.minute = m.minute;
    } else if (s == 35) {
      w.hour = m.hour;
    } else if (s == 58) {
      w.day = m.day;
      w.month = m.month;
      w.year = m.year % 100;
      w.weekday = m.weekday;
    }
    const int low = s == 0 ? firstLow : (t[s - 1] != 0 ? 80 : 90);
    out += Printf("B%d H%02d L%03d %02d:%02d:%02d(-1min) %02d.%02d.%02d %s %s\n", t[s],
                  t[s] != 0 ? 20 : 10, low, w.hour, w.minute, s, w.day, w.month, w.year,
                  weekdays[w.weekday], w.zone);
  }
  return out;
}

int GapBeforeMark(const DcfMinute &m) {
  return EncodeTelegram(m)[58] != 0 ? 180 : 190;
}

const std::string kVerboseHead =
    console_texts::Banner() + "Settings: Port=0279h Bit=5 Invert=on Retries=0\n" +
    "          SetClock=on Verbose=on WinCrit=off\n" +
    "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 TickLen=10000us\n" +
    "Getting DCF-77 Time\n";

const DcfMinute kFirst = At(2026, 3, 10, 8, 1);

// The console is today's: the trace runs on through the second minute, the
// held minute's mark prints a trace line as any mark that completes nothing,
// and the report and the clocks come at the second minute's end.
TEST(Confirmation, TwoCleanMinutesReportTheSecondAtItsEnd) {
  const DcfMinute second = NextMinute(kFirst);
  const std::string line = LineOf(Clean(kFirst, 2), Plus(kFirst, 2));
  const std::string report = "\nDCF-77-Time:  08:02:00 10.03.26 Tue MEZ\n"
                             "Local Time:   08:02:02 10.03.26\n";
  const std::string log =
      "0 CursorHidden\n" + Requests("122100000", second) + "122100000 CursorNormal\n";
  {
    const SimRun r = Sim({"-e0", "-w0", "-v1", "-r0"}, line, kConfirm);
    Shown w;
    const std::string first = TraceLines(kFirst, w, 200);
    EXPECT_EQ(r.run.out, kVerboseHead + "Synchronized!\n" + first + "Synchronized!\n" +
                             TraceLines(second, w, GapBeforeMark(kFirst)) + "Synchronized!\n" +
                             report);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.log, log);
  }
  {
    const SimRun r = Sim({"-e0", "-w0", "-v0", "-r0"}, line, kConfirm);
    EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... " +
                             "Getting time ... " + Frames(0, 119) + report);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.log, log);
  }
}

// Faults of the kind the noise soak finds at the clocks: an even number of
// misread bits under one parity bit, in a field that nothing else in the
// telegram depends on, or in the date so that its weekday still fits. Today
// the spoilt minute sets the clocks wrong. Confirmed, it is held; the next
// minute does not agree and takes its place, and the one after confirms
// that: the right time at the third minute's end. The same fault in the
// second minute leaves the budget no minute to confirm: nothing is set.
TEST(Confirmation, FaultsThatPassOneMinutesChecksSetNoClockWrong) {
  const DcfMinute m = At(2026, 3, 11, 8, 1); // Wednesday
  struct Case {
    const char *what;
    void (*spoil)(Telegram &);
    const char *wrongReport;
    const char *wrongRequest;
  };
  const Case cases[] = {
      {"hour 08 read as 01 (bits 29 and 32)",
       [](Telegram &t) {
         t[29] ^= 1;
         t[32] ^= 1;
       },
       "01:01:00 11.03.26 Wed MEZ", "62100000 SetDosTime 1 1 0 0\n"},
      {"minute 01 read as 07 (bits 22 and 23)",
       [](Telegram &t) {
         t[22] ^= 1;
         t[23] ^= 1;
       },
       "08:07:00 11.03.26 Wed MEZ", "62100000 SetDosTime 8 7 0 0\n"},
      {"Wed 11.03. read as Tue 10.03. (bits 36 and 42)",
       [](Telegram &t) {
         t[36] ^= 1;
         t[42] ^= 1;
       },
       "08:01:00 10.03.26 Tue MEZ", "62100000 SetDosDate 2026 3 10\n"},
  };
  for (const Case &c : cases) {
    std::vector<Telegram> spoiltFirst = Clean(m, 3);
    c.spoil(spoiltFirst[0]);
    const std::string line = LineOf(spoiltFirst, Plus(m, 3));
    {
      const SimRun r = Sim({"-e0", "-w0", "-v0", "-r0"}, line, {});
      EXPECT_NE(r.run.out.find(std::string("\nDCF-77-Time:  ") + c.wrongReport + "\n"),
                std::string::npos)
          << c.what << ": the fault no longer reaches the clocks today\n"
          << r.run.out;
      EXPECT_NE(r.log.find(c.wrongRequest), std::string::npos) << c.what << "\n" << r.log;
    }
    {
      const SimRun r = Sim({"-e0", "-w0", "-v0", "-r0"}, line, kConfirm);
      EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" +
                               "Synchronizing ... " + "Getting time ... " + Frames(0, 178) +
                               "\nDCF-77-Time:  08:03:00 11.03.26 Wed MEZ\n"
                               "Local Time:   08:03:02 10.03.26\n")
          << c.what;
      EXPECT_EQ(r.run.status, 0) << c.what;
      EXPECT_EQ(r.log,
                "0 CursorHidden\n" + Requests("182100000", Plus(m, 2)) + "182100000 CursorNormal\n")
          << c.what;
    }
    std::vector<Telegram> spoiltSecond = Clean(m, 3);
    c.spoil(spoiltSecond[1]);
    {
      const SimRun r =
          Sim({"-e0", "-w0", "-v0", "-r0"}, LineOf(spoiltSecond, Plus(m, 3)), kConfirm);
      // The budget's last pass is tick 19 001, 190.01 s in.
      EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" +
                               "Synchronizing ... " + "Getting time ... " + Frames(0, 178))
          << c.what;
      EXPECT_EQ(r.run.status, 1) << c.what;
      EXPECT_EQ(r.log, "0 CursorHidden\n190010000 CursorNormal\n") << c.what;
    }
  }
}

// The second minute is one minute after the held one in UTC, whatever its
// own fields show: the hour skipped in March, the hour repeated in October,
// a new year (also of the two-digit year's century), and the minute that
// ends with a leap second (61 seconds, a pulse at second 59).
TEST(Confirmation, SecondMinuteAcrossZoneChangesYearsAndTheLeapSecond) {
  struct Case {
    const char *what;
    DcfMinute held;
    DcfMinute second;
    bool leapSecond; // the second minute's telegram is 61 s long
    const char *report;
    const char *at; // the report's virtual instant, µs
  };
  auto zone = [](DcfMinute m, bool summer, bool announce) {
    m.summer = summer;
    m.announce = announce;
    return m;
  };
  auto leap = [](DcfMinute m) {
    m.leap = true;
    return m;
  };
  const Case cases[] = {
      {"to summer time", zone(At(2026, 3, 29, 1, 59), false, true),
       zone(At(2026, 3, 29, 3, 0), true, false), false, "03:00:00 29.03.26 Sun MESZ", "122100000"},
      {"to winter time", zone(At(2026, 10, 25, 2, 59), true, true),
       zone(At(2026, 10, 25, 2, 0), false, false), false, "02:00:00 25.10.26 Sun MEZ", "122100000"},
      {"new year", At(2026, 12, 31, 23, 59), At(2027, 1, 1, 0, 0), false,
       "00:00:00 01.01.27 Fri MEZ", "122100000"},
      {"new year 2000", At(1999, 12, 31, 23, 59), At(2000, 1, 1, 0, 0), false,
       "00:00:00 01.01.00 Sat MEZ", "122100000"},
      {"leap second", leap(At(2017, 1, 1, 0, 59)), leap(At(2017, 1, 1, 1, 0)), true,
       "01:00:00 01.01.17 Sun MEZ", "123100000"},
  };
  for (const Case &c : cases) {
    std::vector<LineSecond> s = Seconds(EncodeTelegram(c.held), {});
    const Telegram second = EncodeTelegram(c.second);
    Append(s, c.leapSecond ? LeapSecondMinute(second, {}) : Seconds(second, {}));
    Append(s, Seconds(EncodeTelegram(NextMinute(c.second)), {}, 0, 0));
    const SimRun r = Sim({"-e0", "-w0", "-v0", "-r0"}, LineText(2000, s, {}), kConfirm);
    EXPECT_NE(r.run.out.find(std::string("\nDCF-77-Time:  ") + c.report + "\nLocal Time:   "),
              std::string::npos)
        << c.what << "\n"
        << r.run.out;
    EXPECT_EQ(r.run.status, 0) << c.what;
    EXPECT_EQ(r.log, "0 CursorHidden\n" + Requests(c.at, c.second) + c.at + " CursorNormal\n")
        << c.what;
  }
}

// A pulse lost at second 40 of the minute after the held one leaves a gap
// that reads as a minute mark. The fields decoded before it (zone, minute,
// hour) with the held date name exactly the minute after the held one, but
// they were never checked as a minute: nothing is reported there, 41 s
// early. The real mark restarts the count; the next two whole minutes are
// held and confirmed (a budget of 26 000 ticks holds them).
TEST(Confirmation, DropoutAfterTheHeldMinuteCompletesNothing) {
  std::vector<Telegram> t = Clean(kFirst, 4);
  t[1][40] = NoPulse;
  ASSERT_EQ(t[1][41], 0) << "the pulse after the dropout must pass as bit 0";
  const SimRun r =
      Sim({"-e0", "-w0", "-v0", "-r0", "-x15,150,20000"}, LineOf(t, Plus(kFirst, 4)), kConfirm);
  EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... " +
                           "Getting time ... " + Frames(0, 236) +
                           "\nDCF-77-Time:  08:04:00 10.03.26 Tue MEZ\n"
                           "Local Time:   08:04:02 10.03.26\n");
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.log, "0 CursorHidden\n" + Requests("242100000", Plus(kFirst, 3)) +
                       "242100000 CursorNormal\n");
}

// A minute that fails a check ends the attempt as it does today, a held
// minute with it; the retry holds a minute of its own.
TEST(Confirmation, FailedCheckEndsTheAttemptAndTheRetryStartsAfresh) {
  std::vector<Telegram> t = Clean(kFirst, 4);
  t[1][28] ^= 1; // the second minute's minute parity
  const SimRun r = Sim({"-e0", "-w0", "-v0", "-r1"}, LineOf(t, Plus(kFirst, 4)), kConfirm);
  // 59 pulses of the held minute and 29 of the failing one; the retry's
  // first mark ends the failing minute; it holds the third and reports the
  // fourth.
  EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... " +
                           "Getting time ... " + Frames(0, 88) + "Failed. Retry ...\n" +
                           "Synchronizing ... " + Frames(88, 30) + "Getting time ... " +
                           Frames(118, 119) +
                           "\nDCF-77-Time:  08:04:00 10.03.26 Tue MEZ\n"
                           "Local Time:   08:04:02 10.03.26\n");
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.log, "0 CursorHidden\n90100000 CursorNormal\n90100000 CursorHidden\n" +
                       Requests("242100000", Plus(kFirst, 3)) + "242100000 CursorNormal\n");
}

long Count(const std::string &log, const std::string &event) {
  long n = 0;
  std::istringstream lines(log);
  for (std::string time, rest; lines >> time && std::getline(lines, rest);) {
    n += rest.rfind(" " + event, 0) == 0 ? 1 : 0;
  }
  return n;
}

std::string LastTime(const std::string &log) {
  std::istringstream lines(log);
  std::string last;
  for (std::string time, rest; lines >> time && std::getline(lines, rest);) {
    last = time;
  }
  return last;
}

// The budget grows by 60 000 000 / TickLen ticks, never past the largest
// tick index; ticks of no length measure no minute and add nothing. A line
// that never pulses takes budget + 2 samples, as without confirmation.
TEST(Confirmation, BudgetGrowsByOneMinutesTicks) {
  struct Case {
    const char *x;
    long samples;
    const char *lastMicros;
  };
  const Case cases[] = {
      {"-x15,150,20,10000", 20 + 6000 + 2, "60210000"},
      {"-x15,150,20,32767", 20 + 1831 + 2, "60684484"}, // 1852 ticks of 32 767 µs
      {"-x15,150,13000,1000", 32768, "32767000"},       // 13 000 + 60 000, held at 32 767
      {"-x15,150,32767,10000", 32768, "327670000"},
      {"-x15,150,-100,10000", -100 + 6000 + 2, "59010000"}, // grown whatever it was
      {"-x15,150,20,0", 22, "0"},
      {"-x15,150,20,-1", 22, "0"},
  };
  for (const Case &c : cases) {
    const SimRun r = Sim({"-w0", "-e0", "-r0", c.x}, "ff:1s\n", kConfirm, true);
    EXPECT_EQ(r.run.status, 1) << c.x;
    EXPECT_EQ(Count(r.log, "Read "), c.samples) << c.x;
    EXPECT_EQ(LastTime(r.log), c.lastMicros) << c.x;
  }
}

// The second minute completes on the budget's last pass (tick 12 210 =
// 6210 + 6000) or one beyond it: reported and set either way, as with one
// minute, but the attempt beyond its budget fails.
TEST(Confirmation, SecondMinuteAtTheEdgeOfTheBudget) {
  const std::string line = LineOf(Clean(kFirst, 2), Plus(kFirst, 2));
  for (const auto &[timeout, status] :
       {std::pair<const char *, int>{"-x15,150,6210", 0}, {"-x15,150,6209", 1}}) {
    const SimRun r = Sim({"-e0", "-w0", "-v0", "-r0", timeout}, line, kConfirm);
    EXPECT_EQ(r.run.status, status) << timeout;
    EXPECT_NE(r.run.out.find("\nDCF-77-Time:  08:02:00 10.03.26 Tue MEZ\n"), std::string::npos)
        << timeout;
    EXPECT_EQ(r.log, "0 CursorHidden\n" + Requests("122100000", NextMinute(kFirst)) +
                         "122100000 CursorNormal\n")
        << timeout;
  }
}

// Only "1" asks for confirmation: without the variable, empty, or with any
// other value, the first good minute is reported, and the budget is
// TimeoutTicks, byte for byte and event for event as always.
TEST(Confirmation, AnyOtherValueChangesNothing) {
  const std::string line = LineOf(Clean(kFirst, 2), Plus(kFirst, 2));
  Shown w;
  const std::string out = kVerboseHead + "Synchronized!\n" + TraceLines(kFirst, w, 200) +
                          "Synchronized!\n" +
                          "\nDCF-77-Time:  08:01:00 10.03.26 Tue MEZ\n"
                          "Local Time:   08:01:02 10.03.26\n";
  const std::string log =
      "0 CursorHidden\n" + Requests("62100000", kFirst) + "62100000 CursorNormal\n";
  const std::optional<std::string> values[] = {std::nullopt, "",   "0",   "2",   "01",
                                               "1 ",         " 1", "yes", "true"};
  for (const auto &value : values) {
    const Env env = value ? Env{{"LWCLK_CONFIRM", *value}} : Env{};
    const std::string shown = value ? "\"" + *value + "\"" : "unset";
    const SimRun r = Sim({"-e0", "-w0", "-v1", "-r0"}, line, env);
    EXPECT_EQ(r.run.out, out) << shown;
    EXPECT_EQ(r.run.status, 0) << shown;
    EXPECT_EQ(r.log, log) << shown;
    const SimRun quiet = Sim({"-w0", "-e0", "-r0", "-x15,150,20,10000"}, "ff:1s\n", env, true);
    EXPECT_EQ(quiet.run.status, 1) << shown;
    EXPECT_EQ(Count(quiet.log, "Read "), 22) << shown;
  }
}

} // namespace
