// lwclk.exe on this machine, always with -s0 so that it could not set a
// clock even if it decoded one. The kernel here grants no port access.
#include "run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace {

const std::string kHide = "\x1b[?25l";
const std::string kShow = "\x1b[?25h";

bool PortReadableHere() {
#if defined(__x86_64__) || defined(__i386__)
  if (ioperm(0x279, 1, 0) == 0 && ioperm(0x279, 1, 1) == 0) {
    ioperm(0x279, 1, 0);
    return true;
  }
#endif
  const int devPort = open("/dev/port", O_RDONLY);
  if (devPort >= 0) {
    close(devPort);
    return true;
  }
  return false;
}

class RealProgram : public ::testing::Test {
protected:
  void SetUp() override {
    if (access(LWCLK_EXE, X_OK) != 0) {
      GTEST_SKIP() << LWCLK_EXE << " is not built";
    }
  }
};

TEST_F(RealProgram, RefusedPortEndsAtOnceWithTheErrorAndStatus1) {
  if (PortReadableHere()) {
    GTEST_SKIP() << "this machine grants port access; the error path cannot be reached";
  }
  const ProgramRun outcome = RunProgram({LWCLK_EXE, {"-w0", "-e0", "-r0", "-s0"}});
  ASSERT_FALSE(outcome.timedOut) << outcome.out;
  ASSERT_TRUE(WIFEXITED(outcome.waitStatus));
  EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), 1);
  // The error is the last thing written, on a line of its own after the
  // attempt's progress text.
  const std::size_t error =
      outcome.out.find("Synchronizing ... \nError: cannot read I/O port 0279h: ");
  ASSERT_NE(error, std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find('\n', error + std::string("Synchronizing ... \n").size()),
            outcome.out.size() - 1)
      << outcome.out;
  EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << "escape bytes into a pipe";
}

// With no signal allowed to be queued (RLIMIT_SIGPENDING 0) the kernel
// creates no POSIX timer: without ticks the samples would run back to back,
// so the run ends at its first tick with one error line and status 1.
TEST_F(RealProgram, TickTimerThatCannotBeCreatedEndsTheRunWithAnError) {
  const ProgramRun outcome =
      RunProgram({.program = LWCLK_EXE, .args = {"-w0", "-e0", "-r0", "-s0"}, .beforeStart = [] {
                    const rlimit none{0, 0};
                    return setrlimit(RLIMIT_SIGPENDING, &none) == 0;
                  }});
  ASSERT_FALSE(outcome.timedOut) << outcome.out;
  ASSERT_TRUE(WIFEXITED(outcome.waitStatus)) << outcome.out;
  EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), 1);
  EXPECT_TRUE(outcome.out.ends_with("Synchronizing ... \nError: cannot create the tick timer: "
                                    "Resource temporarily unavailable\n"))
      << outcome.out;
}

// lwclk.exe on a terminal with `windows` (-w1 or -w0), given Ctrl-C
// during its initial delay.
ProgramRun CtrlCInDelay(const char *windows) {
  return RunProgram({.program = LWCLK_EXE,
                     .args = {windows, "-e3", "-r0", "-s0"},
                     .where = Stdout::Terminal,
                     .interruptAfter = "Delay (3s)... "});
}

TEST_F(RealProgram, CtrlCDuringTheInitialDelay) {
  // With -w1 the program's handler ends it with status 0; with -w0 the
  // signal's default ends it. Either way the cursor comes back.
  {
    const ProgramRun outcome = CtrlCInDelay("-w1");
    ASSERT_FALSE(outcome.timedOut) << outcome.out;
    ASSERT_TRUE(WIFEXITED(outcome.waitStatus)) << outcome.out;
    EXPECT_EQ(WEXITSTATUS(outcome.waitStatus), 0);
    const std::size_t hidden = outcome.out.find(kHide);
    ASSERT_NE(hidden, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(kShow, hidden), std::string::npos) << outcome.out;
  }
  {
    const ProgramRun outcome = CtrlCInDelay("-w0");
    ASSERT_FALSE(outcome.timedOut) << outcome.out;
    ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus)) << outcome.out;
    EXPECT_EQ(WTERMSIG(outcome.waitStatus), SIGINT);
    const std::size_t hidden = outcome.out.find(kHide);
    ASSERT_NE(hidden, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(kShow, hidden), std::string::npos) << outcome.out;
  }
}

} // namespace
