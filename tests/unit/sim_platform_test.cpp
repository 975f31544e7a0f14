// The simulated PC's virtual time, tick clock, receiver port, event log and
// Ctrl-Break.
#include <gtest/gtest.h>

#include <cstdio>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/sim/sim_hooks.h"
#include "scratch_files.h"

namespace {

// SetUp only fills in the settings, and Start hands them to SimReset, so a test must make its
// changes to them before it calls Start. TearDown removes the log, which keeps a later run from
// finding old lines.
class SimPlatform : public testing::Test {
protected:
  SimSettings settings;
  // One log per test: ctest runs the tests of this file in parallel processes.
  std::string logPath = testing::TempDir() + "sim_platform_test." +
                        testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";

  void SetUp() override {
    settings.line = {{0xff, 1000}, {0xdf, 0}, {0xdf, 500}, {0x20, 1500}};
    settings.clockStart = MicrosFromCivil(CivilTime{2000, 1, 1, 0, 0, 0, 0});
    settings.logPath = logPath;
  }
  void Start() { ASSERT_EQ(SimReset(settings), ""); }
  void TearDown() override { std::remove(logPath.c_str()); }
};

TEST_F(SimPlatform, TickWaitsMoveTimeExactlyToTheIntervalsEnd) {
  Start();
  TickFlagByte flag{1};
  EXPECT_NE(PollTickFlag(&flag), 0); // already set: no wait, no time
  EXPECT_EQ(SimNow(), 0);
  // The flag must be cleared before each arm, or the poll would return at once without moving
  // time. Each round adds 10,000 microseconds, which gives 10,000, 20,000 and 30,000.
  for (int k = 1; k <= 3; ++k) {
    flag = 0;
    EXPECT_EQ(ArmEventWait(&flag, 10000), 1);
    EXPECT_NE(PollTickFlag(&flag), 0);
    EXPECT_EQ(SimNow(), k * 10000);
  }
  // An interval of no length ends at once; a refused one sets the flag too.
  flag = 0;
  EXPECT_EQ(ArmEventWait(&flag, 0), 1);
  EXPECT_NE(PollTickFlag(&flag), 0);
  flag = 0;
  // The refused arm returns 0 but still sets the flag, so a caller that ignores the result does
  // not wait forever.
  EXPECT_EQ(ArmEventWait(&flag, -10000), 0);
  EXPECT_NE(PollTickFlag(&flag), 0);
  EXPECT_EQ(SimNow(), 30000);
}

TEST_F(SimPlatform, AnIntervalEndsWhileADelayRunsAndIsNotRunBack) {
  Start();
  TickFlagByte flag{0};
  ArmEventWait(&flag, 10000);
  DelayMs(25);
  EXPECT_EQ(SimNow(), 25000);
  EXPECT_NE(flag.load(), 0); // set during the delay, at 10000
  EXPECT_NE(PollTickFlag(&flag), 0);
  EXPECT_EQ(SimNow(), 25000);

  // A second arm replaces the first; a cancelled interval never ends.
  flag = 0;
  // Armed at 25,000, the first interval would end at 30,000 and the second ends at 45,000; the
  // time after the poll shows which one counted.
  ArmEventWait(&flag, 5000);
  ArmEventWait(&flag, 20000);
  PollTickFlag(&flag);
  EXPECT_EQ(SimNow(), 45000);
  flag = 0;
  ArmEventWait(&flag, 1000);
  CancelEventWait(&flag);
  // The cancelled interval would have ended at 46,000, and this delay runs to 47,000, past that
  // point.
  DelayMs(2);
  EXPECT_EQ(flag.load(), 0);
}

TEST_F(SimPlatform, WaitingWithNothingArmedEndsTheRun) {
  Start();
  TickFlagByte flag{0};
  // With no interval armed nothing could ever set the flag, so the simulator exits with code 2
  // instead of hanging. The exit happens in a child process, and the pattern is matched against
  // its stderr.
  EXPECT_EXIT(PollTickFlag(&flag), testing::ExitedWithCode(2),
              "^sim: tick wait with no interval armed\n$");
}

TEST_F(SimPlatform, PortShowsTheLineAtTheInstantOfTheRead) {
  settings.port = 0x378;
  Start();
  struct Case {
    std::int64_t at;
    std::uint8_t byte;
  };
  // ff [0,1000), an empty df segment, df [1000,1500), 20 from 1500 on and
  // held after the last segment's end at 3000.
  const Case cases[] = {{0, 0xff},    {999, 0xff},  {1000, 0xdf},
                        {1499, 0xdf}, {1500, 0x20}, {1'000'000, 0x20}};
  TickFlagByte flag{0};
  for (const Case &c : cases) {
    // Virtual time only moves forward, so the cases must be in ascending order. The wait covers
    // just the difference: from 999 to 1000 it arms 1 microsecond. The first case is already at
    // time 0 and needs no wait.
    if (c.at > SimNow()) {
      flag = 0;
      ArmEventWait(&flag, static_cast<std::int32_t>(c.at - SimNow()));
      PollTickFlag(&flag);
    }
    EXPECT_EQ(ReadPortByte(0x378), c.byte) << c.at;
    // Only the configured port carries the line; another port reads ff even while the line is at
    // df or 20.
    EXPECT_EQ(ReadPortByte(0x279), 0xff) << c.at;
  }
}

TEST_F(SimPlatform, LogsEachEventWithItsVirtualTime) {
  // This adds the Arm lines to the log; the break tests below leave it unset and their logs show
  // none.
  settings.logTicks = true;
  settings.refuse = kRefuseRtcTime;
  Start();
  TickFlagByte flag{0};
  HideCursor();
  InstallBreakHandler([]() -> std::int16_t { return 1; });
  BeginWinCritical();
  ArmEventWait(&flag, 1200);
  PollTickFlag(&flag);
  // At 1200 the line is in its df segment, which runs from 1000 to 1500. The port is not set in
  // this test, so 279 is the one that shows it.
  ReadPortByte(0x279);
  ReadPortByte(0x3bc);
  ArmEventWait(&flag, -1);
  EndWinCritical();
  DelayMs(1000);
  SetDosTime(7, 45, 0, 0);
  SetRtcTime(0x07, 0x45, 0x00, 0x00);
  // This is refused for its year, before 1980, although only the RTC time is set to be refused.
  // The log holds the request first and the refusal after it.
  SetDosDate(1926, 12, 22);
  SetRtcDate(0x20, 0x26, 0x12, 0x22);
  ShowNormalCursor();
  EXPECT_EQ(ReadFile(logPath), "0 CursorHidden\n"
                               "0 BreakHandlerInstalled\n"
                               "0 CriticalSectionBegin\n"
                               "0 Arm 1200\n"
                               "1200 Read 279 df\n"
                               "1200 Read 3bc ff\n"
                               "1200 Arm -1\n"
                               "1200 CriticalSectionEnd\n"
                               "1200 Delay 1000\n"
                               "1001200 SetDosTime 7 45 0 0\n"
                               "1001200 SetRtcTime 07 45 00 00\n"
                               "1001200 Refused rtctime\n"
                               "1001200 SetDosDate 1926 12 22\n"
                               "1001200 Refused dosdate\n"
                               "1001200 SetRtcDate 20 26 12 22\n"
                               "1001200 CursorNormal\n");
}

TEST_F(SimPlatform, WithoutALogClockRequestsGoToStderr) {
  settings.logPath.clear();
  settings.refuse = kRefuseDosTime;
  Start();
  testing::internal::CaptureStderr();
  // The delay leaves no line in the expected text: without a log, only the clock requests and
  // their refusals are echoed.
  DelayMs(5);
  SetDosTime(7, 45, 0, 0);
  SetRtcDate(0x20, 0x26, 0x12, 0x22);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sim: SetDosTime 7 45 0 0\n"
                                                    "sim: Refused dostime\n"
                                                    "sim: SetRtcDate 20 26 12 22\n");
}

// The handler takes no arguments, so it leaves the time of the break here; -1 means that none was
// seen.
std::int64_t breakSeenAt = -1;
std::int16_t GoOn() {
  breakSeenAt = SimNow();
  return 1;
}
// Returning 0 ends the run. The call before it leaves a log line, which shows that the handler ran
// before its result was logged.
std::int16_t EndSection() {
  EndWinCritical();
  return 0;
}

TEST_F(SimPlatform, BreakStopsTimeAtItsInstantAndAHandlerMayGoOn) {
  settings.breakAt = 1'500'000;
  Start();
  InstallBreakHandler(GoOn);
  TickFlagByte flag{0};
  ArmEventWait(&flag, 700'000);
  DelayMs(2000); // the interval ends at 700 ms, the break comes at 1.5 s
  EXPECT_EQ(breakSeenAt, 1'500'000);
  // The delay is split at the break but not lengthened: after 1.5 s the remaining 0.5 s still
  // runs.
  EXPECT_EQ(SimNow(), 2'000'000);
  EXPECT_NE(flag.load(), 0);
  DelayMs(2000); // delivered once only
  EXPECT_EQ(breakSeenAt, 1'500'000);
  EXPECT_EQ(ReadFile(logPath), "0 BreakHandlerInstalled\n"
                               "0 Delay 2000\n"
                               "1500000 Break 1\n"
                               "2000000 Delay 2000\n");
}

TEST_F(SimPlatform, BreakWithAHandlerThatEndsRestoresTheCursorAndExitsWithZero) {
  // The tick wait that reaches the break's instant delivers it there.
  settings.breakAt = 10'000;
  Start();
  InstallBreakHandler(EndSection);
  HideCursor();
  TickFlagByte flag{0};
  ArmEventWait(&flag, 10'000);
  // The child process exits, but its lines are in the log file, where the parent can read them
  // afterwards.
  EXPECT_EXIT(PollTickFlag(&flag), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(logPath), "0 BreakHandlerInstalled\n"
                               "0 CursorHidden\n"
                               "10000 CriticalSectionEnd\n"
                               "10000 Break 0\n"
                               "10000 CursorNormal\n");
}

TEST_F(SimPlatform, BreakWithoutAHandlerEndsAsCtrlCDoes) {
  // Zero is a real instant: the break is due at once and comes before the delay is logged, so the
  // log has no Delay line.
  settings.breakAt = 0;
  Start();
  EXPECT_EXIT(DelayMs(1), testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(ReadFile(logPath), "0 Break none\n");
}

} // namespace
