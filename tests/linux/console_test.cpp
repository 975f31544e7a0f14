// Cursor escape bytes, the refused port read and the Ctrl-C hook, each run
// in a child whose standard output is a pipe or a pseudo-terminal.
#include "platform/platform.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kHide = "\x1b[?25l";
const std::string kShow = "\x1b[?25h";
const std::string kPortError = "\nError: cannot read I/O port 0279h: ";

int ExitCode(const ProgramRun &outcome) {
  return WIFEXITED(outcome.waitStatus) ? WEXITSTATUS(outcome.waitStatus) : -1;
}

TEST(Cursor, EscapeBytesOnlyOnATerminal) {
  const auto body = [] {
    HideCursor();
    ShowNormalCursor();
  };
  EXPECT_EQ(RunInChild(Stdout::Terminal, body).out, kHide + kShow);
  EXPECT_EQ(RunInChild(Stdout::Pipe, body).out, "");
}

// Exit status 42: the machine let the read through.
constexpr int kPortReadable = 42;

TEST(PortInput, RefusedReadEndsWithOneErrorLineAndStatus1) {
  const auto body = [] {
    HideCursor();
    BeginWinCritical();
    ReadPortByte(0x279);
    EndWinCritical();
    _exit(kPortReadable);
  };
  const ProgramRun piped = RunInChild(Stdout::Pipe, body);
  if (ExitCode(piped) == kPortReadable) {
    GTEST_SKIP() << "this machine grants port access; the error path cannot be reached";
  }
  EXPECT_EQ(ExitCode(piped), 1);
  ASSERT_EQ(piped.out.rfind(kPortError, 0), 0u) << piped.out;
  EXPECT_GT(piped.out.size(), kPortError.size() + 1) << "no reason given";
  EXPECT_EQ(piped.out.find('\n', 1), piped.out.size() - 1) << "one line only";

  // On a terminal the hidden cursor comes back after the line.
  const ProgramRun shown = RunInChild(Stdout::Terminal, body);
  EXPECT_EQ(ExitCode(shown), 1);
  const std::size_t hidden = shown.out.find(kHide);
  const std::size_t error = shown.out.find(kPortError);
  const std::size_t restored = shown.out.find(kShow);
  ASSERT_NE(hidden, std::string::npos) << shown.out;
  ASSERT_NE(error, std::string::npos) << shown.out;
  ASSERT_NE(restored, std::string::npos) << shown.out;
  EXPECT_LT(hidden, error);
  EXPECT_LT(error, restored) << shown.out;
}

std::int16_t EndsTheProgram() {
  return 0;
}
std::int16_t LetsItGoOn() {
  return 1;
}

TEST(BreakHook, ZeroEndsAtOnceWithStatus0AndTheCursorBack) {
  const ProgramRun outcome = RunInChild(Stdout::Terminal, [] {
    InstallBreakHandler(EndsTheProgram);
    HideCursor();
    raise(SIGINT);
    std::fputs("went on", stdout);
    _exit(3);
  });
  EXPECT_EQ(ExitCode(outcome), 0);
  EXPECT_EQ(outcome.out, kHide + kShow);
}

TEST(BreakHook, ZeroSkipsExitTimeProcessing) {
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [] {
    InstallBreakHandler(EndsTheProgram);
    std::fputs("still buffered", stdout); // a pipe's stdout is fully buffered
    raise(SIGINT);
    _exit(3);
  });
  EXPECT_EQ(ExitCode(outcome), 0);
  EXPECT_EQ(outcome.out, "");
}

TEST(BreakHook, NonZeroLetsTheProgramGoOn) {
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [] {
    InstallBreakHandler(LetsItGoOn);
    raise(SIGINT);
    std::fputs("went on", stdout);
    std::fflush(stdout);
    _exit(3);
  });
  EXPECT_EQ(ExitCode(outcome), 3);
  EXPECT_EQ(outcome.out, "went on");
}

// Ctrl-C while HideCursor is stuck writing to a terminal that stalls (its
// buffer filled first): the hide sequence may or may not be out, but the
// show sequence must follow. Without a handler the signal still ends the
// process; with one that returns 0, status 0.
TEST(BreakHook, CtrlCWhileHidingTheCursorStillShowsItAgain) {
  struct Case {
    const char *what;
    bool handler;
  };
  for (const Case c : {Case{"no handler", false}, Case{"a handler", true}}) {
    SCOPED_TRACE(c.what);
    ProgramCall call;
    call.body = [handler = c.handler] {
      PlatformStart();
      if (handler) {
        InstallBreakHandler(EndsTheProgram);
      }
      const int flags = fcntl(STDOUT_FILENO, F_GETFL);
      fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
      const char filler[256] = {};
      while (write(STDOUT_FILENO, filler, sizeof filler) > 0) {
      }
      fcntl(STDOUT_FILENO, F_SETFL, flags);
      HideCursor(); // blocks: nobody reads the terminal yet
      _exit(3);
    };
    call.where = Stdout::Terminal;
    call.interruptAfterSeconds = 0.5;
    const ProgramRun run = RunProgram(call);
    ASSERT_FALSE(run.timedOut);
    if (c.handler) {
      EXPECT_EQ(ExitCode(run), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(run.waitStatus)) << run.waitStatus;
      EXPECT_EQ(WTERMSIG(run.waitStatus), SIGINT);
    }
    ASSERT_GE(run.out.size(), kShow.size());
    EXPECT_EQ(run.out.substr(run.out.size() - kShow.size()), kShow)
        << "the output ends in " << run.out.substr(run.out.size() - 20);
  }
}

} // namespace
