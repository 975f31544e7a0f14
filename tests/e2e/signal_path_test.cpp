// The signal path end to end on the simulated PC: a receiver line from a
// line file (or the built-in transmitter), the whole console output, the
// exit status and the event log of the PC's services.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console_texts.h"
#include "dcf77_signal.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

const std::string kClock = "2026-03-10 08:00:00"; // the DOS clock at virtual time 0

// Spinner frames number `from` to `from` + `count` - 1 of the run.
std::string Frames(int from, int count) {
  static const char *const frames[4] = {"|\b", "/\b", "-\b", "\\\b"};
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out += frames[i % 4];
  }
  return out;
}

struct SimRun {
  ProgramRun run;
  std::string log;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs lwclk-sim with `args`, the line `lineText` (none: the built-in
// transmitter) and `env`, with an event log.
SimRun Sim(const std::vector<std::string> &args, const std::string &lineText, Env env = {}) {
  const std::string dir = MakeTempDir();
  if (!lineText.empty()) {
    WriteFile(dir + "/line", lineText);
    env.emplace_back("LWCLK_SIM_LINE", dir + "/line");
  }
  env.emplace_back("LWCLK_SIM_LOG", dir + "/log");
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

Env ClockAt(const std::string &clock) {
  return {{"LWCLK_SIM_CLOCK", clock}};
}

// Two seconds of silence, so that the first pulse ends a gap long enough for
// a minute mark, then the minute that announces `m`, then the pulse of the
// second 0 at which `m` begins. The report comes at the end of that pulse,
// 62.1 s in (with the default shape).
std::vector<LineSecond> CleanSeconds(const DcfMinute &m, const LineShape &shape = {}) {
  std::vector<LineSecond> s = Seconds(EncodeTelegram(m), shape);
  Append(s, Seconds(EncodeTelegram(NextMinute(m)), shape, 0, 0));
  return s;
}

std::string CleanLine(const DcfMinute &m, const LineShape &shape = {}) {
  return LineText(2000, CleanSeconds(m, shape), shape);
}

const std::string kClockRequests = "62100000 SetClockZone 1\n"
                                   "62100000 SetDosTime 8 1 0 0\n"
                                   "62100000 SetRtcTime 08 01 00 00\n"
                                   "62100000 SetDosDate 2026 3 10\n"
                                   "62100000 SetRtcDate 20 26 03 10\n";

// A clean minute in quiet mode, the first pulse already past a minute mark.
std::string QuietClean(const std::string &report) {
  return console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... " +
         "Getting time ... " + Frames(0, 60) + report;
}

const std::string kReport = "\nDCF-77-Time:  08:01:00 10.03.26 Tue MEZ\n"
                            "Local Time:   08:01:02 10.03.26\n";

TEST(SignalPath, CleanMinuteQuietSetsTheClocksOrNot) {
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  for (const char *setClock : {"-s1", "-s0"}) {
    const SimRun r = Sim({"-e0", "-w0", "-v0", setClock}, CleanLine(m), ClockAt(kClock));
    EXPECT_EQ(r.run.out, QuietClean(kReport)) << setClock;
    EXPECT_EQ(r.run.status, 0) << setClock;
    EXPECT_EQ(r.log, "0 CursorHidden\n" +
                         (std::string{setClock} == "-s1" ? kClockRequests : std::string{}) +
                         "62100000 CursorNormal\n")
        << setClock;
  }
}

// What the verbose trace shows of the decoded record, updated as the
// fields arrive (zone at 18, minute at 28, hour at 35, date at 58).
struct Shown {
  int hour = 0, minute = 0, day = 0, month = 0, year = 0, weekday = 0;
  const char *zone = "?";
};

const char *const kWeekdays[8] = {"???", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::string Printf(const char *format, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// The synchronised trace lines of seconds first to last of the telegram of
// `m` (100 and 200 ms pulses), `firstLow` the gap before the first.
std::string TraceLines(const DcfMinute &m, Shown &w, int firstLow, int first = 0, int last = 58) {
  const Telegram t = EncodeTelegram(m);
  std::string out;
  for (int s = first; s <= last; ++s) {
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
    const int low = s == first ? firstLow : (t[s - 1] != 0 ? 80 : 90);
    out += Printf("B%d H%02d L%03d %02d:%02d:%02d(-1min) %02d.%02d.%02d %s %s\n", t[s],
                  t[s] != 0 ? 20 : 10, low, w.hour, w.minute, s, w.day, w.month, w.year,
                  kWeekdays[w.weekday], w.zone);
  }
  return out;
}

// The pulse trace before the first minute mark, seconds first to last.
std::string SyncLines(const DcfMinute &m, int firstLow, int first, int last) {
  const Telegram t = EncodeTelegram(m);
  std::string out;
  for (int s = first; s <= last; ++s) {
    const int low = s == first ? firstLow : (t[s - 1] != 0 ? 80 : 90);
    out += Printf("B%d H%02d L%03d (synchronizing ...)\n", t[s], t[s] != 0 ? 20 : 10, low);
  }
  return out;
}

int GapBeforeMark(const DcfMinute &m) {
  return EncodeTelegram(m)[58] != 0 ? 180 : 190;
}

TEST(SignalPath, CleanMinuteVerbose) {
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  const SimRun r = Sim({"-e0", "-w0", "-v1", "-s1", "-r0"}, CleanLine(m), ClockAt(kClock));
  Shown w;
  EXPECT_EQ(r.run.out,
            console_texts::Banner() + "Settings: Port=0279h Bit=5 Invert=on Retries=0\n" +
                "          SetClock=on Verbose=on WinCrit=off\n" +
                "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 TickLen=10000us\n" +
                "Getting DCF-77 Time\n" + "Synchronized!\n" + TraceLines(m, w, 200) +
                "Synchronized!\n" + kReport);
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.log, "0 CursorHidden\n" + kClockRequests + "62100000 CursorNormal\n");
}

TEST(SignalPath, FirstMinuteMarkLateInTheAttempt) {
  // Half a minute of the previous telegram first: 29 pulses, then the mark.
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  DcfMinute before = At(2026, 3, 10, 8, 0);
  std::vector<LineSecond> s = Seconds(EncodeTelegram(before), {}, 30, 59);
  Append(s, CleanSeconds(m));
  const SimRun r = Sim({"-e0", "-w0", "-v0"}, LineText(500, s, {}), ClockAt(kClock));
  EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... " +
                           Frames(0, 29) + "Getting time ... " + Frames(29, 60) +
                           "\nDCF-77-Time:  08:01:00 10.03.26 Tue MEZ\n"
                           "Local Time:   08:01:30 10.03.26\n");
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.log, "0 CursorHidden\n"
                   "90600000 SetClockZone 1\n"
                   "90600000 SetDosTime 8 1 0 0\n"
                   "90600000 SetRtcTime 08 01 00 00\n"
                   "90600000 SetDosDate 2026 3 10\n"
                   "90600000 SetRtcDate 20 26 03 10\n"
                   "90600000 CursorNormal\n");
}

// A spoilt minute ends the first attempt at the second of its fault; the
// retry synchronises on the next mark and reports the minute after.
TEST(SignalPath, FailedChecksEndTheAttemptAndTheRetrySucceeds) {
  struct Case {
    const char *what;
    void (*spoil)(Telegram &);
    int failAt;
  };
  const Case cases[] = {
      {"minute parity", [](Telegram &t) { t[28] ^= 1; }, 28},
      {"date parity", [](Telegram &t) { t[58] ^= 1; }, 58},
      {"start bit 0", [](Telegram &t) { t[20] = 0; }, 20},
      {"minute units 12",
       [](Telegram &t) {
         PutBits(t, 21, 4, 12);
         FixParity(t);
       },
       28},
      {"year units 10",
       [](Telegram &t) {
         PutBits(t, 50, 4, 10);
         FixParity(t);
       },
       58},
      {"minute 60",
       [](Telegram &t) {
         PutBits(t, 21, 7, 0x60);
         FixParity(t);
       },
       28},
      {"hour 24",
       [](Telegram &t) {
         PutBits(t, 29, 6, 0x24);
         FixParity(t);
       },
       35},
      {"month 13",
       [](Telegram &t) {
         PutBits(t, 45, 5, 0x13);
         FixParity(t);
       },
       58},
      {"30 February",
       [](Telegram &t) {
         PutBits(t, 36, 6, 0x30);
         PutBits(t, 45, 5, 0x02);
         FixParity(t);
       },
       58},
  };
  const DcfMinute bad = At(2026, 3, 10, 8, 1);
  const DcfMinute good = NextMinute(bad);
  for (const Case &c : cases) {
    Telegram t = EncodeTelegram(bad);
    c.spoil(t);
    std::vector<LineSecond> s = Seconds(t, {});
    Append(s, CleanSeconds(good));
    const SimRun r = Sim({"-e0", "-w0", "-v0", "-r1"}, LineText(2000, s, {}), ClockAt(kClock));

    const int pulsesBefore = c.failAt + 1;
    const int failMs = 2000 + 1000 * c.failAt + (t[c.failAt] != 0 ? 200 : 100);
    EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... " +
                             "Getting time ... " + Frames(0, pulsesBefore) + "Failed. Retry ...\n" +
                             "Synchronizing ... " + Frames(pulsesBefore, 58 - c.failAt) +
                             "Getting time ... " + Frames(59, 60) +
                             "\nDCF-77-Time:  08:02:00 10.03.26 Tue MEZ\n"
                             "Local Time:   08:02:02 10.03.26\n")
        << c.what;
    EXPECT_EQ(r.run.status, 0) << c.what;
    const std::string failUs = std::to_string(failMs * 1000);
    EXPECT_EQ(r.log, "0 CursorHidden\n" + failUs + " CursorNormal\n" + failUs +
                         " CursorHidden\n"
                         "122100000 SetClockZone 1\n"
                         "122100000 SetDosTime 8 2 0 0\n"
                         "122100000 SetRtcTime 08 02 00 00\n"
                         "122100000 SetDosDate 2026 3 10\n"
                         "122100000 SetRtcDate 20 26 03 10\n"
                         "122100000 CursorNormal\n")
        << c.what;
  }
}

TEST(SignalPath, FailedChecksVerbose) {
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  const std::string head = console_texts::Banner() +
                           "Settings: Port=0279h Bit=5 Invert=on Retries=0\n" +
                           "          SetClock=on Verbose=on WinCrit=off\n" +
                           "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 "
                           "TickLen=10000us\n" +
                           "Getting DCF-77 Time\n" + "Synchronized!\n";
  {
    // Minute 1 has one bit set: parity 1, sent as 0.
    Telegram t = EncodeTelegram(m);
    ASSERT_EQ(t[28], 1);
    t[28] = 0;
    const SimRun r = Sim({"-e0", "-w0", "-v1", "-r0"}, LineText(2000, Seconds(t, {}), {}));
    Shown w;
    EXPECT_EQ(r.run.out, head + TraceLines(m, w, 200, 0, 27) +
                             "Second 28 : Parity Error! Got:0 Wanted:1\n"
                             "B0 H10 L090 00:00:28(-1min) 00.00.00 ??? MEZ\n");
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.log, "0 CursorHidden\n30100000 CursorNormal\n");
  }
  {
    Telegram t = EncodeTelegram(m);
    t[20] = 0;
    const SimRun r = Sim({"-e0", "-w0", "-v1", "-r0"}, LineText(2000, Seconds(t, {}), {}));
    Shown w;
    EXPECT_EQ(r.run.out, head + TraceLines(m, w, 200, 0, 19) +
                             "Second 20 : 1 expected! Retrying ...\n"
                             "B0 H10 L090 00:00:20(-1min) 00.00.00 ??? MEZ\n");
    EXPECT_EQ(r.run.status, 1);
  }
}

TEST(SignalPath, SpentBudget) {
  // A line that never changes: nothing after "Synchronizing ... ". The
  // budget of 300 ticks takes 302 samples, the last at tick 301.
  {
    const SimRun r = Sim({"-e0", "-w0", "-v0", "-r0", "-x15,150,300"}, "ff:1s\n");
    EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... ");
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.log, "0 CursorHidden\n3010000 CursorNormal\n");
  }
  // Pulses but never a minute mark; the spinner runs on into the retry.
  {
    std::vector<LineSecond> s(8, LineSecond{100, 1000});
    const SimRun r = Sim({"-e0", "-w0", "-v0", "-r1", "-x15,150,300"}, LineText(500, s, {}));
    EXPECT_EQ(r.run.out, console_texts::Banner() + "Getting DCF-77 Time\n" + "Synchronizing ... " +
                             Frames(0, 3) + "Failed. Retry ...\n" + "Synchronizing ... " +
                             Frames(3, 3));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.log, "0 CursorHidden\n3010000 CursorNormal\n"
                     "3010000 CursorHidden\n6020000 CursorNormal\n");
  }
}

TEST(SignalPath, ThresholdsAreStrict) {
  // Pulses of exactly 15 ticks (bit 0) and 16 (bit 1); then gaps of exactly
  // 150 ticks (no mark) and 151 (a mark).
  const std::vector<LineSecond> s = {{150, 1000}, {160, 1000}, {100, 1600}, {100, 1610}, {100}};
  const SimRun r = Sim({"-e0", "-w0", "-v1", "-r0", "-x15,150,700"}, LineText(500, s, {}));
  EXPECT_EQ(r.run.out,
            console_texts::Banner() + "Settings: Port=0279h Bit=5 Invert=on Retries=0\n" +
                "          SetClock=on Verbose=on WinCrit=off\n" +
                "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=700 "
                "TickLen=10000us\n" +
                "Getting DCF-77 Time\n" + "B0 H15 L050 (synchronizing ...)\n" +
                "B1 H16 L085 (synchronizing ...)\n" + "B0 H10 L084 (synchronizing ...)\n" +
                "B0 H10 L150 (synchronizing ...)\n" + "Synchronized!\n" +
                "B0 H10 L151 00:00:00(-1min) 00.00.00 ??? ?\n");
  EXPECT_EQ(r.run.status, 1);

  // The same borders inside a whole minute: every 0 bit exactly 15 ticks
  // long, every 1 bit one tick longer.
  LineShape shape;
  shape.zeroMs = 150;
  shape.oneMs = 160;
  const SimRun q =
      Sim({"-e0", "-w0", "-v0", "-s1"}, CleanLine(At(2026, 3, 10, 8, 1), shape), ClockAt(kClock));
  EXPECT_EQ(q.run.out, QuietClean("\nDCF-77-Time:  08:01:00 10.03.26 Tue MEZ\n"
                                  "Local Time:   08:01:02 10.03.26\n"));
  EXPECT_EQ(q.run.status, 0);
}

TEST(SignalPath, OtherBitPortAndPolarity) {
  // Bit 3 of port 378 high during a pulse; the other bits change too and
  // must not matter.
  LineShape shape;
  shape.pulseByte = 0x5a;
  shape.idleByte = 0xa5;
  Env env = ClockAt(kClock);
  env.emplace_back("LWCLK_SIM_PORT", "378");
  const SimRun r = Sim({"-e0", "-w0", "-v0", "-i0", "-b3", "-p378"},
                       CleanLine(At(2026, 3, 10, 8, 1), shape), env);
  EXPECT_EQ(r.run.out, QuietClean(kReport));
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.log, "0 CursorHidden\n" + kClockRequests + "62100000 CursorNormal\n");
}

// The handler ends the open section and the program at once, status 0; the
// cursor comes back. Output still buffered in the pipe is lost, as on the PC.
TEST(SignalPath, CtrlBreakInsideTheCriticalSection) {
  Env env = ClockAt(kClock);
  env.emplace_back("LWCLK_SIM_BREAK", "30000000");
  const SimRun r = Sim({"-e0", "-w1", "-v0"}, CleanLine(At(2026, 3, 10, 8, 1)), env);
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.status, 0);
  EXPECT_EQ(r.log, "0 BreakHandlerInstalled\n"
                   "0 CursorHidden\n"
                   "0 Delay 1000\n"
                   "1000000 CriticalSectionBegin\n"
                   "30000000 CriticalSectionEnd\n"
                   "30000000 Break 0\n"
                   "30000000 CursorNormal\n");
}

TEST(SignalPath, CtrlBreakDuringTheInitialDelay) {
  Env env = ClockAt(kClock);
  env.emplace_back("LWCLK_SIM_BREAK", "2500000");
  const SimRun r = Sim({"-e5", "-w1", "-v0"}, CleanLine(At(2026, 3, 10, 8, 1)), env);
  EXPECT_EQ(r.run.out, "");
  EXPECT_EQ(r.run.status, 0);
  // Pressed inside the third second of the wait: no section was opened.
  EXPECT_EQ(r.log, "0 BreakHandlerInstalled\n"
                   "0 CursorHidden\n"
                   "0 Delay 1000\n"
                   "1000000 Delay 1000\n"
                   "2000000 Delay 1000\n"
                   "2500000 Break 0\n"
                   "2500000 CursorNormal\n");
}

// A refused clock is named on one line; only the DOS clock makes it a
// failure. Every request is still made.
TEST(SignalPath, RefusedClockRequests) {
  struct Case {
    const char *request;
    const char *clock;
    int status;
    int refusedLine; // the log line after which "Refused" follows
  };
  const Case cases[] = {{"dostime", "DOS time", 1, 1},
                        {"rtctime", "RTC time", 0, 2},
                        {"dosdate", "DOS date", 1, 3},
                        {"rtcdate", "RTC date", 0, 4}};
  for (const Case &c : cases) {
    Env env = ClockAt(kClock);
    env.emplace_back("LWCLK_SIM_REFUSE", c.request);
    const SimRun r = Sim({"-e0", "-w0", "-v0"}, CleanLine(At(2026, 3, 10, 8, 1)), env);
    EXPECT_EQ(r.run.out, QuietClean(kReport) + "Error: Could not set the " + c.clock + ".\n")
        << c.request;
    EXPECT_EQ(r.run.status, c.status) << c.request;
    const std::string requests[] = {
        "62100000 SetDosTime 8 1 0 0\n", "62100000 SetRtcTime 08 01 00 00\n",
        "62100000 SetDosDate 2026 3 10\n", "62100000 SetRtcDate 20 26 03 10\n"};
    std::string log = "0 CursorHidden\n62100000 SetClockZone 1\n";
    for (int i = 0; i < 4; ++i) {
      log += requests[i];
      if (i + 1 == c.refusedLine) {
        log += std::string{"62100000 Refused "} + c.request + "\n";
      }
    }
    EXPECT_EQ(r.log, log + "62100000 CursorNormal\n") << c.request;
  }
}

// The telegram's zone bits go to the platform before the clock requests,
// as they were received: summer time and winter time.
TEST(SignalPath, ZoneBitsReachThePlatformBeforeTheClockRequests) {
  struct Case {
    bool summer;
    const char *name;
    const char *zoneLine;
  };
  for (const Case c :
       {Case{true, "MESZ", "SetClockZone 2"}, Case{false, "MEZ", "SetClockZone 1"}}) {
    DcfMinute m = At(2026, 3, 10, 8, 1);
    m.summer = c.summer;
    const SimRun r = Sim({"-e0", "-w0", "-v0"}, CleanLine(m), ClockAt(kClock));
    EXPECT_NE(r.run.out.find(std::string("Tue ") + c.name + "\n"), std::string::npos) << r.run.out;
    EXPECT_NE(r.log.find(std::string("62100000 ") + c.zoneLine + "\n62100000 SetDosTime 8 1 0 0\n"),
              std::string::npos)
        << r.log;
  }
}

// Two-digit years 00 to 79 are 2000 to 2079, 80 to 99 are 1980 to 1999,
// for the DOS date and the RTC century; both lines show two digits.
TEST(SignalPath, YearsAndCenturies) {
  struct Case {
    int year;
    const char *clock;
    const char *report;
    const char *dosDate;
    const char *rtcDate;
  };
  const Case cases[] = {
      {2000, "2000-07-04 12:29:00",
       "\nDCF-77-Time:  12:30:00 04.07.00 Tue MEZ\nLocal Time:   12:30:02 04.07.00\n",
       "SetDosDate 2000 7 4", "SetRtcDate 20 00 07 04"},
      {2079, "2079-07-04 12:29:00",
       "\nDCF-77-Time:  12:30:00 04.07.79 Tue MEZ\nLocal Time:   12:30:02 04.07.79\n",
       "SetDosDate 2079 7 4", "SetRtcDate 20 79 07 04"},
      {1980, "1980-07-04 12:29:00",
       "\nDCF-77-Time:  12:30:00 04.07.80 Fri MEZ\nLocal Time:   12:30:02 04.07.80\n",
       "SetDosDate 1980 7 4", "SetRtcDate 19 80 07 04"},
      {1999, "1999-07-04 12:29:00",
       "\nDCF-77-Time:  12:30:00 04.07.99 Sun MEZ\nLocal Time:   12:30:02 04.07.99\n",
       "SetDosDate 1999 7 4", "SetRtcDate 19 99 07 04"},
  };
  for (const Case &c : cases) {
    const SimRun r =
        Sim({"-e0", "-w0", "-v0"}, CleanLine(At(c.year, 7, 4, 12, 30)), ClockAt(c.clock));
    EXPECT_EQ(r.run.out, QuietClean(c.report)) << c.year;
    EXPECT_EQ(r.run.status, 0) << c.year;
    EXPECT_EQ(r.log, std::string{"0 CursorHidden\n"
                                 "62100000 SetClockZone 1\n"
                                 "62100000 SetDosTime 12 30 0 0\n"
                                 "62100000 SetRtcTime 12 30 00 00\n"
                                 "62100000 "} +
                         c.dosDate + "\n62100000 " + c.rtcDate + "\n62100000 CursorNormal\n")
        << c.year;
  }
}

// What a newcomer sees: the built-in transmitter started at 18:30:10 with
// the defaults block's settings and no initial wait beyond the one second
// that the Windows support adds. Sampling starts at 18:30:11, as the pulse
// of second 11 begins; the mark at 18:31:00 is followed by the whole minute
// that announces 18:32, reported at its mark.
TEST(SignalPath, BuiltInTransmitter) {
  const Env env = {{"LWCLK_SIM_DCF", "2026-12-22 18:30:10"}};
  const DcfMinute sent = At(2026, 12, 22, 18, 31);
  const DcfMinute reported = At(2026, 12, 22, 18, 32);
  const std::string report = "\nDCF-77-Time:  18:32:00 22.12.26 Tue MEZ\n"
                             "Local Time:   18:32:00 22.12.26\n";
  {
    const SimRun r = Sim({"-e0"}, "", env);
    EXPECT_EQ(r.run.out, console_texts::Banner() + "Ctrl-Break to break out ...\n" +
                             "Getting DCF-77 Time\n" + Frames(0, 1) + "Synchronizing ... " +
                             Frames(1, 48) + "Getting time ... " + Frames(49, 60) + report);
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.log, "0 BreakHandlerInstalled\n"
                     "0 CursorHidden\n"
                     "0 Delay 1000\n"
                     "1000000 CriticalSectionBegin\n"
                     "110100000 SetClockZone 1\n"
                     "110100000 SetDosTime 18 32 0 0\n"
                     "110100000 SetRtcTime 18 32 00 00\n"
                     "110100000 SetDosDate 2026 12 22\n"
                     "110100000 SetRtcDate 20 26 12 22\n"
                     "110100000 CriticalSectionEnd\n"
                     "110100000 Delay 1000\n"
                     "111100000 CursorNormal\n");
  }
  {
    const SimRun r = Sim({"-e0", "-v1"}, "", env);
    Shown w;
    EXPECT_EQ(r.run.out,
              console_texts::Banner() + "Settings: Port=0279h Bit=5 Invert=on Retries=1\n" +
                  "          SetClock=on Verbose=on WinCrit=on\n" +
                  "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 TickLen=10000us\n" +
                  "Ctrl-Break to break out ...\n" + "Getting DCF-77 Time\n" +
                  SyncLines(sent, 0, 11, 58) + "Synchronized!\n" +
                  TraceLines(reported, w, GapBeforeMark(sent)) + "Synchronized!\n" + report);
    EXPECT_EQ(r.run.status, 0);
  }
  // Without a log the clock requests are shown on standard error.
  {
    ProgramCall call;
    call.program = LWCLK_SIM;
    call.args = {"-e0"};
    call.env = env;
    const ProgramRun run = RunProgram(call);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.substr(0, 5), "sim: ") << run.err;
  }
}

} // namespace
