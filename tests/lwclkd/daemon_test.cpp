// build/lwclkd as a user starts it: its options and their errors, the
// receiver that cannot be read, the signals that end it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "run_program.h"
#include "scratch_files.h"

namespace {

// For runs that end by themselves, with 20 s as the limit. The signal test needs the process while
// it is running, so it uses StartProgram and WaitProgram instead.
ProgramRun Lwclkd(const std::vector<std::string> &args,
                  const std::vector<std::pair<std::string, std::string>> &env = {}) {
  ProgramCall call;
  call.program = LWCLKD;
  call.args = args;
  call.env = env;
  call.timeoutSeconds = 20;
  return RunProgram(call);
}

TEST(Daemon, HelpAndVersion) {
  const ProgramRun help = Lwclkd({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // line and leaves the rest of the help text free.
  EXPECT_EQ(help.out.rfind("Usage: lwclkd [--port HEX] [--bit N] [--invert 0|1] [--sock PATH]... "
                           "[--shm UNIT]...\n",
                           0),
            0u)
      << help.out;
  EXPECT_EQ(help.err, "");
  const ProgramRun version = Lwclkd({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lwclkd 1.0.0\n");
}

TEST(Daemon, UsageErrorsEndWithStatus2) {
  // One byte more than the 107 the option accepts. A Unix socket address on Linux has 108 bytes
  // for the path, the terminating null included.
  const std::string tooLong(108, 's');
  // Values are given both as a separate argument and after '='. In the "-1" case the argument
  // after --shm is taken as its value, not as an unknown option, and then fails the range check.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-p279"}, "unknown option '-p279'"},
      {{"--port"}, "option '--port' needs a value"},
      {{"--port", "12345"}, "--port takes a port address in hex, 0 to ffff, not '12345'"},
      {{"--port=3fg"}, "--port takes a port address in hex, 0 to ffff, not '3fg'"},
      {{"--bit", "8"}, "--bit takes 0 to 7, not '8'"},
      {{"--invert=2"}, "--invert takes 0 or 1, not '2'"},
      {{"--shm", "65536"}, "--shm takes a unit, 0 to 65535, not '65536'"},
      {{"--shm", "-1"}, "--shm takes a unit, 0 to 65535, not '-1'"},
      {{"--sock", tooLong}, "--sock takes a socket's path of 1 to 107 bytes"},
      {{"--verbose=1"}, "option '--verbose' takes no value"},
  };
  for (const auto &[args, error] : cases) {
    const ProgramRun run = Lwclkd(args);
    EXPECT_EQ(run.status, 2) << error;
    EXPECT_EQ(run.err, "lwclkd: " + error + "\nTry 'lwclkd --help'.\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(Daemon, AReceiverThatCannotBeReadIsOneErrorLineAndStatus1) {
  int master = -1;
  int slave = -1;
  char pty[128] = "";
  // The pair stays open until the loop is done, because the path in pty is valid only while the
  // master is open. The loop uses EXPECT, not ASSERT, so a failing case still reaches the closes.
  ASSERT_EQ(openpty(&master, &slave, pty, nullptr, nullptr), 0);
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"LWCLK_PORT_279", "/dev/ttyUSB-none"},
       "Error: cannot read I/O port 0279h through /dev/ttyUSB-none: No such file or directory\n"},
      {{"LWCLK_PORT_279", pty},
       "Error: cannot read I/O port 0279h through " + std::string(pty) +
           ": Inappropriate ioctl for device\n"},
      {{"LWCLK_PORT_279", "gpio:no-such-chip:3"},
       "Error: cannot read I/O port 0279h through GPIO line 3 of no-such-chip: No such file or "
       "directory\n"},
  };
  for (const auto &[variable, error] : cases) {
    // The socket path doesn't exist either, yet the exact comparison of stderr allows no line
    // about it: the receiver's error stands alone.
    const ProgramRun run = Lwclkd({"--sock", "/nonexistent/chronyd.sock"}, {variable});
    EXPECT_EQ(run.status, 1) << error;
    EXPECT_EQ(run.err, error);
    EXPECT_EQ(run.out, "");
  }
  close(master);
  close(slave);
}

// SIGTERM and SIGINT end it with status 0, also while it waits.
TEST(Daemon, SigtermAndSigintEndItWithStatus0) {
  for (const int signal : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    const std::string fifo = dir.path + "/line";
    // Nothing in this test writes to the FIFO, so no line signal arrives and the program is still
    // waiting when the signal comes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ProgramCall call;
    call.program = LWCLKD;
    call.env = {{"LWCLK_PORT_279", fifo}};
    call.stderrPath = dir.path + "/err.txt";
    const pid_t pid = StartProgram(call);
    ASSERT_GT(pid, 0);
    // Waits up to about 2 s (200 times 10 ms) for the startup text, so that the signal doesn't hit
    // a program that has barely started.
    for (int i = 0; i < 200 && ReadFile(call.stderrPath).find("samples to") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No --sock or --shm was given, hence "none". A failure here doesn't leave the test, so the
    // process is still signalled and reaped below.
    EXPECT_NE(ReadFile(call.stderrPath).find("samples to none"), std::string::npos)
        << ReadFile(call.stderrPath);
    kill(pid, signal);
    const int status = WaitProgram(pid);
    // Tells an ordinary exit from death by the signal's default action, for which WEXITSTATUS
    // would mean nothing.
    EXPECT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 0) << signal;
  }
}

} // namespace
