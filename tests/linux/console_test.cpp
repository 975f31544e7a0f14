// Cursor escape bytes, the refused port read and the Ctrl-C hook, each run
// in a child whose standard output is a pipe or a pseudo-terminal.
#include "child_process.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kHide = "\x1b[?25l";
const std::string kShow = "\x1b[?25h";
const std::string kPortError = "\nError: cannot read I/O port 0279h: ";

int ExitCode(const ChildOutcome &outcome) {
  return WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
}

TEST(Cursor, EscapeBytesOnlyOnATerminal) {
  const auto body = [] {
    HideCursor();
    ShowNormalCursor();
  };
  EXPECT_EQ(RunInChild(Stdout::Terminal, body).output, kHide + kShow);
  EXPECT_EQ(RunInChild(Stdout::Pipe, body).output, "");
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
  const ChildOutcome piped = RunInChild(Stdout::Pipe, body);
  if (ExitCode(piped) == kPortReadable) {
    GTEST_SKIP() << "this machine grants port access; the error path cannot be reached";
  }
  EXPECT_EQ(ExitCode(piped), 1);
  ASSERT_EQ(piped.output.rfind(kPortError, 0), 0u) << piped.output;
  EXPECT_GT(piped.output.size(), kPortError.size() + 1) << "no reason given";
  EXPECT_EQ(piped.output.find('\n', 1), piped.output.size() - 1) << "one line only";

  // On a terminal the hidden cursor comes back after the line.
  const ChildOutcome shown = RunInChild(Stdout::Terminal, body);
  EXPECT_EQ(ExitCode(shown), 1);
  const std::size_t hidden = shown.output.find(kHide);
  const std::size_t error = shown.output.find(kPortError);
  const std::size_t restored = shown.output.find(kShow);
  ASSERT_NE(hidden, std::string::npos) << shown.output;
  ASSERT_NE(error, std::string::npos) << shown.output;
  ASSERT_NE(restored, std::string::npos) << shown.output;
  EXPECT_LT(hidden, error);
  EXPECT_LT(error, restored) << shown.output;
}

std::int16_t EndsTheProgram() {
  return 0;
}
std::int16_t LetsItGoOn() {
  return 1;
}

TEST(BreakHook, ZeroEndsAtOnceWithStatus0AndTheCursorBack) {
  const ChildOutcome outcome = RunInChild(Stdout::Terminal, [] {
    InstallBreakHandler(EndsTheProgram);
    HideCursor();
    raise(SIGINT);
    std::fputs("went on", stdout);
    _exit(3);
  });
  EXPECT_EQ(ExitCode(outcome), 0);
  EXPECT_EQ(outcome.output, kHide + kShow);
}

TEST(BreakHook, ZeroSkipsExitTimeProcessing) {
  const ChildOutcome outcome = RunInChild(Stdout::Pipe, [] {
    InstallBreakHandler(EndsTheProgram);
    std::fputs("still buffered", stdout); // a pipe's stdout is fully buffered
    raise(SIGINT);
    _exit(3);
  });
  EXPECT_EQ(ExitCode(outcome), 0);
  EXPECT_EQ(outcome.output, "");
}

TEST(BreakHook, NonZeroLetsTheProgramGoOn) {
  const ChildOutcome outcome = RunInChild(Stdout::Pipe, [] {
    InstallBreakHandler(LetsItGoOn);
    raise(SIGINT);
    std::fputs("went on", stdout);
    std::fflush(stdout);
    _exit(3);
  });
  EXPECT_EQ(ExitCode(outcome), 3);
  EXPECT_EQ(outcome.output, "went on");
}

} // namespace
