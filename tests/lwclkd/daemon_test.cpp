// build/lwclkd as a user starts it: its options and their errors, the
// receiver that cannot be read, the signals and the shared-memory segments
// it meets, a log nobody reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "lwclkd/options.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

// lwclkd on a FIFO that nobody writes, its standard error on a pipe whose
// reading end the test holds.
struct Started {
  pid_t pid = -1;
  int log = -1;
};

Started StartOnFifo(const std::string &fifo, const std::vector<std::string> &args) {
  Started s;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return s;
  }
  ProgramCall call;
  call.program = LWCLKD;
  call.args = args;
  call.env = {{"LWCLK_PORT_279", fifo}};
  call.stderrFd = fds[1];
  s.pid = StartProgram(call);
  close(fds[1]);
  s.log = fds[0];
  return s;
}

// The log's next line, waited for up to 10 s; "" at its end or when none
// came.
std::string NextLine(int fd) {
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, 10'000) != 1 || read(fd, &c, 1) != 1) {
      return "";
    }
    if (c == '\n') {
      return line;
    }
    line += c;
  }
}

bool StillRunning(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// The status of a stopped lwclkd: its exit status, or 128 + the signal that
// ended it.
int StopAndWait(pid_t pid) {
  kill(pid, SIGTERM);
  const int status = WaitProgram(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr key_t kShmKey = 0x4e545030;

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

// One line each, and the status 2; whole option names only.
TEST(Daemon, UsageErrorsEndWithStatus2) {
  const std::string tooLong(108, 's');
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-p279"}, "unknown option '-p279'"},
      {{"--so", "/run/x.sock"}, "unknown option '--so'"},
      {{"--verb"}, "unknown option '--verb'"},
      {{"--s=1"}, "unknown option '--s'"},
      {{"--port"}, "option '--port' needs a value"},
      {{"--port", "12345"}, "--port takes a port address in hex, 0 to ffff, not '12345'"},
      {{"--port=3fg"}, "--port takes a port address in hex, 0 to ffff, not '3fg'"},
      {{"--bit", "8"}, "--bit takes 0 to 7, not '8'"},
      {{"--invert=2"}, "--invert takes 0 or 1, not '2'"},
      {{"--shm", "65536"}, "--shm takes a unit, 0 to 65535, not '65536'"},
      {{"--shm", "-1"}, "--shm takes a unit, 0 to 65535, not '-1'"},
      {{"--sock", tooLong}, "--sock takes a socket's path of 1 to 107 bytes"},
      {{"--verbose=1"}, "option '--verbose' takes no value"},
      {{"--verbose", "now"}, "unexpected argument 'now'"},
      // Each sample would go out twice.
      {{"--sock=/run/a.sock", "--sock", "/run/./a.sock"}, "--sock /run/./a.sock is named twice"},
      {{"--shm", "3", "--sock", "/run/a.sock", "--shm=3"}, "--shm 3 is named twice"},
      {{"--replay", "-", "--sock", "/run/a.sock"},
       "--replay writes its samples on standard output: no --sock or --shm with it"},
      {{"--shm", "0", "--replay", "signal.line"},
       "--replay writes its samples on standard output: no --sock or --shm with it"},
      {{"--picture", "reception.svg"}, "--picture draws a replay: it needs --replay"},
      {{"--replay", "a.line", "--picture", "-"},
       "--picture takes a file: standard output carries the samples"},
      {{"--record", "line.txt", "--replay", "-"}, "--record records a receiver: not with --replay"},
      {{"--replay", "a.line", "--replay=b.line"}, "--replay is given once"},
      {{"--record="}, "--record takes a file"},
  };
  for (const auto &[args, error] : cases) {
    const ProgramRun run = Lwclkd(args);
    EXPECT_EQ(run.status, 2) << error;
    EXPECT_EQ(run.err, "lwclkd: " + error + " (lwclkd --help gives the usage)\n");
    EXPECT_EQ(run.out, "");
  }
}

// Both spellings of a value, a port in lwclk.exe's forms, the files.
TEST(Daemon, OptionsTakeTheirValuesBothWays) {
  const char *const argv[] = {
      "lwclkd",      "--port=0x3FE", "--bit", "4", "--invert=0",  "--sock=/run/a.sock",
      "--sock",      "/run/b.sock",  "--shm", "0", "--shm=65535", "--verbose",
      "--record=-x-"};
  DaemonOptions o;
  ASSERT_EQ(ParseOptions(static_cast<int>(std::size(argv)), argv, o), "");
  EXPECT_EQ(o.port, 0x3fe);
  EXPECT_EQ(o.bit, 4);
  EXPECT_EQ(o.invert, 0);
  EXPECT_EQ(o.sockets, (std::vector<std::string>{"/run/a.sock", "/run/b.sock"}));
  EXPECT_EQ(o.shmUnits, (std::vector<int>{0, 65535}));
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.record, "-x-");
  // A second parse starts afresh.
  const char *const replay[] = {"lwclkd",  "--replay", "-",   "--picture",
                                "out.svg", "--port",   "0279"};
  DaemonOptions r;
  ASSERT_EQ(ParseOptions(static_cast<int>(std::size(replay)), replay, r), "");
  EXPECT_EQ(r.replay, "-");
  EXPECT_EQ(r.picture, "out.svg");
  EXPECT_EQ(r.port, 0x279);
  EXPECT_TRUE(r.sockets.empty());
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

// SIGHUP has the state logged and SIGPIPE is ignored: neither ends it (a
// service manager would take either end for a clean one, and not restart
// it).
TEST(Daemon, SighupLogsTheStateAndSigpipeIsIgnored) {
  ScratchDir dir;
  const std::string fifo = dir.path + "/line";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sock = dir.path + "/chronyd.sock";
  const Started d = StartOnFifo(fifo, {"--sock", sock});
  ASSERT_GT(d.pid, 0);
  EXPECT_EQ(NextLine(d.log).rfind("lwclkd 1.0.0: I/O port 0279h bit 5, a pulse reads 0: ", 0), 0u);
  EXPECT_EQ(NextLine(d.log), "samples to chronyd's socket " + sock);
  const std::string state =
      "state: no minute yet; samples to chronyd's socket " + sock + " (none sent yet)";
  for (const int signal : {SIGHUP, SIGPIPE, SIGHUP}) {
    kill(d.pid, signal);
    if (signal == SIGHUP) {
      EXPECT_EQ(NextLine(d.log), state);
    }
  }
  EXPECT_TRUE(StillRunning(d.pid));
  EXPECT_EQ(StopAndWait(d.pid), 0);
  close(d.log);
}

// `lwclkd 2>&1 | head -n 3`: the log's reader goes after three lines, and
// the lines after them are written into a closed pipe.
TEST(Daemon, ALogWhoseReaderHasGoneEndsNothing) {
  ScratchDir dir;
  const std::string fifo = dir.path + "/line";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Started d = StartOnFifo(fifo, {"--verbose"});
  ASSERT_GT(d.pid, 0);
  NextLine(d.log);
  NextLine(d.log);
  kill(d.pid, SIGHUP);
  EXPECT_EQ(NextLine(d.log).rfind("state: ", 0), 0u);
  close(d.log);
  for (int i = 0; i < 3; ++i) {
    kill(d.pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(StillRunning(d.pid));
  EXPECT_EQ(StopAndWait(d.pid), 0);
}

// A unit of the test's own under which no segment exists: the machine's IPC
// namespace is shared.
int FreeUnit() {
  for (int unit = 30000 + static_cast<int>(getpid() % 30000);; unit = unit % 65000 + 7) {
    if (shmget(kShmKey + unit, 0, 0) < 0 && errno == ENOENT) {
      return unit;
    }
  }
}

std::string KeyText(int unit) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(kShmKey + unit));
  return text;
}

std::string Self() {
  const passwd *user = getpwuid(geteuid());
  return "uid " + std::to_string(geteuid()) +
         (user != nullptr ? " (" + std::string(user->pw_name) + ")" : "");
}

// A segment that another user could write (or that is too small) is
// refused: one line naming the unit, its owner and its mode, status 1,
// and not a byte written into it.
TEST(Daemon, ASharedMemorySegmentItMayNotTrustIsRefused) {
  struct Case {
    unsigned mode;
    std::size_t size;
    bool givenAway; // to nobody, 65534
    std::string error;
  };
  const int unit = FreeUnit();
  const std::string where = "Error: NTP shared memory unit " + std::to_string(unit) + " (key " +
                            KeyText(unit) + ") belongs to ";
  const Case cases[] = {
      {0666, 96, true,
       where + "uid 65534 (nobody), mode 0666, made by " + Self() + ": lwclkd, as " + Self() +
           ", writes only into a segment of root or of its own user, which no other user can "
           "change\n"},
      {0667, 96, false,
       where + Self() + ", mode 0667: wider than the 0666 of unit " + std::to_string(unit) +
           ", so that others could write false time into it\n"},
      {0644, 48, false,
       where + Self() + ", mode 0644: 48 bytes, smaller than the 96 of an NTP segment\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    const int id = shmget(kShmKey + unit, c.size, IPC_CREAT | IPC_EXCL | static_cast<int>(c.mode));
    ASSERT_GE(id, 0) << std::strerror(errno);
    if (c.givenAway) {
      shmid_ds st{};
      ASSERT_EQ(shmctl(id, IPC_STAT, &st), 0);
      st.shm_perm.uid = 65534;
      ASSERT_EQ(shmctl(id, IPC_SET, &st), 0) << std::strerror(errno);
    }
    const ProgramRun run = Lwclkd({"--shm", std::to_string(unit)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.error);
    const auto *bytes = static_cast<const unsigned char *>(shmat(id, nullptr, SHM_RDONLY));
    ASSERT_NE(bytes, reinterpret_cast<const unsigned char *>(-1));
    EXPECT_EQ(std::count(bytes, bytes + c.size, 0), static_cast<long>(c.size)) << "written into";
    shmdt(bytes);
    shmctl(id, IPC_RMID, nullptr);
  }
}

// A start that fails (here: the receiver) removes the segment it made, and
// only that one.
TEST(Daemon, AFailedStartLeavesNoSegmentItMade) {
  const int made = FreeUnit();
  const int before = shmget(kShmKey + made + 1, 96, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(before, 0) << std::strerror(errno);
  const ProgramRun run = Lwclkd({"--shm", std::to_string(made), "--shm", std::to_string(made + 1)},
                                {{"LWCLK_PORT_279", "/dev/ttyUSB-none"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      run.err,
      "Error: cannot read I/O port 0279h through /dev/ttyUSB-none: No such file or directory\n");
  const int left = shmget(kShmKey + made, 0, 0);
  EXPECT_LT(left, 0) << "the segment it made is left";
  if (left >= 0) {
    shmctl(left, IPC_RMID, nullptr);
  }
  EXPECT_EQ(shmget(kShmKey + made + 1, 0, 0), before) << "the segment made before it is gone";
  shmctl(before, IPC_RMID, nullptr);
}

} // namespace
