// lwclk.exe on this machine, always with -s0 so that it could not set a
// clock even if it decoded one. The kernel here grants no port access.
#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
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

class ProgramRun : public ::testing::Test {
protected:
  void SetUp() override {
    if (access(LWCLK_EXE, X_OK) != 0) {
      GTEST_SKIP() << LWCLK_EXE << " is not built";
    }
  }
};

TEST_F(ProgramRun, RefusedPortEndsAtOnceWithTheErrorAndStatus1) {
  if (PortReadableHere()) {
    GTEST_SKIP() << "this machine grants port access; the error path cannot be reached";
  }
  const ChildOutcome outcome = RunProgram(Stdout::Pipe, LWCLK_EXE, {"-w0", "-e0", "-r0", "-s0"});
  ASSERT_FALSE(outcome.timedOut) << outcome.output;
  ASSERT_TRUE(WIFEXITED(outcome.status));
  EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
  // The error is the last thing written, on a line of its own after the
  // attempt's progress text.
  const std::size_t error =
      outcome.output.find("Synchronizing ... \nError: cannot read I/O port 0279h: ");
  ASSERT_NE(error, std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find('\n', error + std::string("Synchronizing ... \n").size()),
            outcome.output.size() - 1)
      << outcome.output;
  EXPECT_EQ(outcome.output.find('\x1b'), std::string::npos) << "escape bytes into a pipe";
}

TEST_F(ProgramRun, CtrlCDuringTheInitialDelay) {
  // With -w1 the program's handler ends it with status 0 and the cursor
  // back; with -w0 the signal's default ends it.
  {
    const ChildOutcome outcome =
        RunProgram(Stdout::Terminal, LWCLK_EXE, {"-w1", "-e3", "-r0", "-s0"}, "Delay (3s)... ");
    ASSERT_FALSE(outcome.timedOut) << outcome.output;
    ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.output;
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    const std::size_t hidden = outcome.output.find(kHide);
    ASSERT_NE(hidden, std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(kShow, hidden), std::string::npos) << outcome.output;
  }
  {
    const ChildOutcome outcome =
        RunProgram(Stdout::Terminal, LWCLK_EXE, {"-w0", "-e3", "-r0", "-s0"}, "Delay (3s)... ");
    ASSERT_FALSE(outcome.timedOut) << outcome.output;
    ASSERT_TRUE(WIFSIGNALED(outcome.status)) << outcome.output;
    EXPECT_EQ(WTERMSIG(outcome.status), SIGINT);
  }
}

} // namespace
