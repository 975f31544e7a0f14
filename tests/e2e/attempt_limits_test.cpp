// The attempt at the edges of its settings: tick lengths of 0 and below, the
// largest budget, a negative initial delay. Each attempt must still end.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_files.h"

namespace {

struct LoggedRun {
  ProgramRun run;
  std::vector<std::string> log; // the events, without their time stamps
  std::string lastTime;         // time stamp of the last event
};

// lwclk-sim on a line that never pulses, with the tick log.
LoggedRun RunOnQuietLine(const std::vector<std::string> &args) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/line", "ff:1s\n");
  ProgramCall call;
  call.program = LWCLK_SIM;
  call.args = args;
  call.env = {{"LWCLK_SIM_LINE", dir + "/line"},
              {"LWCLK_SIM_LOG", dir + "/log"},
              {"LWCLK_SIM_LOG_TICKS", "1"}};
  LoggedRun r;
  r.run = RunProgram(call);
  std::istringstream log(ReadFile(dir + "/log"));
  for (std::string time, event; log >> time && std::getline(log, event);) {
    r.log.push_back(event.substr(1));
    r.lastTime = time;
  }
  std::filesystem::remove_all(dir);
  return r;
}

long Count(const std::vector<std::string> &log, const std::string &prefix) {
  long n = 0;
  for (const auto &e : log) {
    n += e.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return n;
}

TEST(AttemptLimits, TickLengthsOfZeroAndBelowStillEndTheAttempt) {
  // A zero interval ends at once and a negative one is refused, which also
  // sets the flag: ticks come without spacing and the budget ends it.
  for (const char *tickLen : {"0", "-1", "-32768"}) {
    const LoggedRun r =
        RunOnQuietLine({"-w0", "-e0", "-r0", std::string("-x15,150,20,") + tickLen});
    EXPECT_EQ(r.run.status, 1) << tickLen;
    EXPECT_EQ(Count(r.log, "Read 279 ff"), 22) << tickLen;
    EXPECT_EQ(Count(r.log, std::string("Arm ") + tickLen), 22) << tickLen;
    EXPECT_EQ(r.lastTime, "0") << tickLen << ": virtual time did not stand still";
  }
}

TEST(AttemptLimits, LargestBudgetEndsAfterTheLastTickIndex) {
  // The 16-bit tick index cannot pass 32767: the pass at 32767 is the last.
  const LoggedRun r = RunOnQuietLine({"-w0", "-e0", "-r0", "-x15,150,32767,10"});
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(Count(r.log, "Read "), 32768);
  EXPECT_EQ(r.lastTime, "327670");
}

TEST(AttemptLimits, NegativeInitialDelayWaitsNothing) {
  for (const char *win : {"-w0", "-w1"}) {
    const LoggedRun r = RunOnQuietLine({win, "-e-5", "-r0", "-x15,150,3"});
    EXPECT_EQ(r.run.status, 1) << win;
    // With -w1 only the closing pause of one second remains.
    EXPECT_EQ(Count(r.log, "Delay "), std::string(win) == "-w1" ? 1 : 0) << win;
    EXPECT_EQ(r.run.out.find("Delay ("), std::string::npos) << win;
  }
}

TEST(AttemptLimits, RetryGetsItsOwnTicksAfterAnAttemptWithoutClosingPause) {
  // Without the closing pause the last interval is still running when the
  // attempt ends; it is retired there, and the retry gets its own ticks.
  const LoggedRun r = RunOnQuietLine({"-w0", "-e0", "-r1", "-x15,150,3,10000"});
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(Count(r.log, "Read "), 10);
  // 5 samples 10 ms apart per attempt; the retry's first sample comes at
  // once, at the instant of the first attempt's last one.
  EXPECT_EQ(r.lastTime, "80000");
}

} // namespace
