// A receiver device that cannot be used: one "Error: " line naming the
// device and the reason at the first read of its port, status 1. Only
// devices this test owns (a pseudo-terminal, files) or none at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "e2e/console_texts.h"
#include "run_program.h"

namespace {

// The whole output expected ahead of the error: banner, heading and the progress text, whose line
// is already ended. The error thus starts on a line of its own.
std::string Start() {
  return console_texts::Banner() + "Getting DCF-77 Time\nSynchronizing ... \n";
}

// A pseudo-terminal: a tty without modem lines.
class Pty {
public:
  // When openpty fails, name_ stays empty and both descriptors stay -1, so a test has to check
  // Name() before using the object. The closes in the destructor then merely fail.
  Pty() {
    char name[128] = "";
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
      name_ = name;
    }
  }
  ~Pty() {
    close(master_);
    close(slave_);
  }
  // A copy would close the same two descriptors a second time.
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;
  const std::string &Name() const { return name_; }

private:
  // Both ends stay open for the object's life: the path in name_ disappears once the master is
  // closed.
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// Works on a copy of the case's environment, so c.env[0] still names the case's own device in the
// failure messages.
ProgramRun RunOnPort3fe(const std::vector<std::pair<std::string, std::string>> &env) {
  ProgramCall call;
  call.program = LWCLK_EXE;
  call.args = {"-w0", "-e0", "-r0", "-s0", "-p3fe", "-b4", "-i0"};
  call.env = env;
  call.env.emplace_back("LWCLK_SHOW_PORT", "1");
  return RunProgram(call);
}

TEST(ReceiverError, NamedDevicesThatCannotBeReadEndTheRunWithOneLine) {
  Pty pty;
  ASSERT_FALSE(pty.Name().empty()) << "no pseudo-terminal";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string error;
  };
  // The variable's name is accepted as 3FE, 3fe and 03FE, and the error prints the port as 03feh
  // each time. The last case sets two spellings at once, which is refused before either device is
  // named as the cause. In the LWCLK_RTS case the bad value is reported rather than the
  // pseudo-terminal's ioctl error.
  const Case cases[] = {
      {{{"LWCLK_PORT_3FE", "/dev/ttyUSB-none"}},
       "Error: cannot read I/O port 03feh through /dev/ttyUSB-none: No such file or directory\n"},
      {{{"LWCLK_PORT_3FE", pty.Name()}},
       "Error: cannot read I/O port 03feh through " + pty.Name() +
           ": Inappropriate ioctl for device\n"},
      {{{"LWCLK_PORT_3fe", pty.Name()}, {"LWCLK_RTS", "2"}},
       "Error: cannot read I/O port 03feh through " + pty.Name() +
           ": LWCLK_RTS is '2', not 0 or 1\n"},
      {{{"LWCLK_PORT_03FE", "/dev/null"}},
       "Error: cannot read I/O port 03feh through /dev/null: neither a serial tty nor a parallel "
       "port (ppdev)\n"},
      {{{"LWCLK_PORT_3FE", "gpio:no-such-chip:3"}},
       "Error: cannot read I/O port 03feh through GPIO line 3 of no-such-chip: No such file or "
       "directory\n"},
      {{{"LWCLK_PORT_3FE", "gpio:gpiochip0"}},
       "Error: cannot read I/O port 03feh through LWCLK_PORT_3FE: 'gpio:gpiochip0' is not "
       "gpio:CHIP:LINE or gpio:CHIP:LINE:BIAS (BIAS as-is, disable, pull-down or pull-up)\n"},
      {{{"LWCLK_PORT_3FE", "/dev/ttyS-a"}, {"LWCLK_PORT_03fe", "/dev/ttyS-b"}},
       "Error: cannot read I/O port 03feh through LWCLK_PORT_3FE: LWCLK_PORT_3FE and "
       "LWCLK_PORT_03fe both name this port\n"},
  };
  for (const Case &c : cases) {
    const ProgramRun run = RunOnPort3fe(c.env);
    // Compares the complete output, so a second error line or any text after the first fails the
    // case.
    EXPECT_EQ(run.out, Start() + c.error) << c.env[0].second;
    EXPECT_EQ(run.status, 1) << c.env[0].second;
    EXPECT_EQ(run.err, "") << "the way is shown only once a read succeeded";
  }
}

TEST(ReceiverError, TheCursorAndTheRealTimeSectionAreRestored) {
  // -w1: the error comes inside the real-time section, on a terminal with
  // the cursor hidden.
  const ProgramRun outcome = RunProgram({.program = LWCLK_EXE,
                                         .args = {"-w1", "-e0", "-r0", "-s0"},
                                         .env = {{"LWCLK_PORT_279", "/dev/ttyUSB-none"}},
                                         .where = Stdout::Terminal});
  ASSERT_FALSE(outcome.timedOut) << outcome.out;
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  // The terminal turns each \n into \r\n. The sequence that shows the cursor must be the very last
  // bytes, after the error.
  const std::string error =
      "\r\nError: cannot read I/O port 0279h through /dev/ttyUSB-none: No such file or "
      "directory\r\n\x1b[?25h";
  // Has to come before the subtraction below: with shorter output the unsigned difference would
  // wrap round and substr would throw.
  ASSERT_GE(outcome.out.size(), error.size()) << outcome.out;
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - error.size()), error);
  // Without the hiding sequence earlier in the output, the final showing one would not prove that
  // anything was restored.
  EXPECT_NE(outcome.out.find("\x1b[?25l"), std::string::npos) << outcome.out;
}

} // namespace
