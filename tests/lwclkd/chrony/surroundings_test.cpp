// lwclkd on this machine in real time, in the surroundings that go wrong
// for a service, its line played into FIFOs as in the chrony test (the
// true time the system time plus whole seconds, so that the line begins at
// once): two lwclkd side by side on the same signal.
// - A: its log's reader goes after three lines (`lwclkd 2>&1 | head -n
//   3`), and it is sent SIGHUP and SIGPIPE after that.
// - B: its log a pipe of a single page that nobody reads until the lock
//   has given samples for a while (a journal that stalls), then read to
//   the end; its NTP shared-memory segment removed and made again under its
//   key by someone else (README's advice done in the wrong order).
// Both give their samples on time through all of it; B's log, read at
// last, has lost nothing and says once that it writes into the new
// segment, which gets the samples from then on.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "line_player.h"
#include "platform/sim/sim_hooks.h"
#include "real_clock.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

constexpr std::int64_t kNs = 1'000'000'000;

// The test's end of a --sock path: every sample with the system time it
// came at.
struct SampleSink {
  struct Got {
    std::int64_t edgeUs = 0; // the datagram's tv
    double offset = 0;
    std::int64_t arrivedNs = 0;
  };
  int fd = -1;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<Got> got;
  std::thread thread;

  explicit SampleSink(const std::string &path) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0) << path;
    const timeval tick{0, 100'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    thread = std::thread([this] {
      while (!stop) {
        unsigned char bytes[64];
        if (recv(fd, bytes, sizeof bytes, 0) == 40) {
          Got g;
          std::int64_t sec = 0;
          std::int64_t usec = 0;
          std::memcpy(&sec, bytes, 8);
          std::memcpy(&usec, bytes + 8, 8);
          std::memcpy(&g.offset, bytes + 16, 8);
          g.edgeUs = sec * 1'000'000 + usec;
          g.arrivedNs = RealNow();
          const std::lock_guard<std::mutex> lock(mutex);
          got.push_back(g);
        }
      }
    });
  }
  ~SampleSink() {
    stop = true;
    thread.join();
    close(fd);
  }
  // The samples whose edges came from system time `fromNs` to `toNs`.
  std::vector<Got> Between(std::int64_t fromNs, std::int64_t toNs) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<Got> out;
    for (const Got &g : got) {
      if (g.edgeUs * 1000 >= fromNs && g.edgeUs * 1000 < toNs) {
        out.push_back(g);
      }
    }
    return out;
  }
};

// lwclkd on `fifo`, its standard error the pipe end `log`.
pid_t StartLwclkd(const std::string &fifo, const std::vector<std::string> &args, int log) {
  ProgramCall call;
  call.program = LWCLKD;
  call.args = args;
  call.env = {{"LWCLK_PORT_279", fifo}};
  call.stderrFd = log;
  return StartProgram(call);
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The edges of the window: each sample's second (its edge plus offset
// less the lag, whole) within 5 ms, and samples for most of its seconds.
void ExpectSamplesOnTime(const std::vector<SampleSink::Got> &got, int seconds, double lag,
                         const char *who) {
  EXPECT_GE(static_cast<int>(got.size()), seconds * 3 / 4)
      << who << ": " << got.size() << " samples in " << seconds << " s";
  for (const SampleSink::Got &g : got) {
    const double trueSecond = static_cast<double>(g.edgeUs) / 1e6 + g.offset;
    EXPECT_NEAR(g.offset, lag, 0.005) << who;
    EXPECT_NEAR(trueSecond, std::round(trueSecond), 1e-6) << who;
    // Sent once its pulse had ended: not held up by the log.
    EXPECT_LT(g.arrivedNs - g.edgeUs * 1000, kNs) << who << ": a sample held up";
  }
}

TEST(Surroundings, SamplesKeepComingWhateverTheLogAndTheSegmentDo) {
  ScratchDir scratch;
  const std::string dir = scratch.path;
  // The line: from second 57 of a minute, four telegrams; the lock at the
  // end of the third, about 123 s in. The true time is the system time
  // plus `lag`, whole seconds.
  const std::int64_t now = RealNow();
  const std::int64_t minute = (now / kNs + 3 - 57 + 59) / 60;
  const std::int64_t startTrueNs = (minute * 60 + 57) * kNs;
  const std::int64_t lagNs = (startTrueNs - now - 2 * kNs) / kNs * kNs;
  const double lag = static_cast<double>(lagNs) / 1e9;
  std::vector<LineSecond> seconds;
  const LineShape shape;
  for (int i = 0; i < 4; ++i) {
    Append(seconds,
           Seconds(EncodeTelegram(LegalMinute(minute + i + 1)), shape, i == 0 ? 57 : 0, 59));
  }
  std::vector<LineSegment> segments;
  ASSERT_EQ(SimParseLineText(LineText(0, seconds, shape), "signal.line", segments), "");
  // Line time `s` seconds in, on the system clock.
  const auto at = [&](int s) { return startTrueNs - lagNs + std::int64_t{s} * kNs; };

  // A unit of this run's own: the machine's IPC namespace is shared.
  int unit = 40000 + static_cast<int>(getpid() % 20000);
  while (shmget(0x4e545030 + unit, 0, 0) >= 0) {
    ++unit;
  }
  const key_t key = 0x4e545030 + unit;

  std::string fifo[2];
  int writer[2];
  for (int i = 0; i < 2; ++i) {
    fifo[i] = dir + "/line" + std::to_string(i);
    ASSERT_EQ(mkfifo(fifo[i].c_str(), 0600), 0);
    writer[i] = open(fifo[i].c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer[i], 0);
    ASSERT_EQ(write(writer[i], "\xff", 1), 1);
  }
  SampleSink sinkA(dir + "/a.sock");
  SampleSink sinkB(dir + "/b.sock");
  int logA[2];
  int logB[2];
  ASSERT_EQ(pipe2(logA, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(logB, O_CLOEXEC), 0);
  ASSERT_GT(fcntl(logB[1], F_SETPIPE_SZ, 4096), 0);
  const pid_t a = StartLwclkd(fifo[0], {"--sock", dir + "/a.sock"}, logA[1]);
  const pid_t b = StartLwclkd(
      fifo[1], {"--sock", dir + "/b.sock", "--shm", std::to_string(unit), "--verbose"}, logB[1]);
  close(logA[1]);
  close(logB[1]);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);

  LinePlay play[2];
  std::thread players[2];
  for (int i = 0; i < 2; ++i) {
    players[i] =
        std::thread([&, i] { PlayLine(writer[i], segments, startTrueNs - lagNs, play[i]); });
  }

  // A: three lines, its reader gone, then SIGHUP and SIGPIPE.
  const std::string first = ReadLine(logA[0]);
  EXPECT_EQ(ReadLine(logA[0]), "samples to chronyd's socket " + dir + "/a.sock");
  kill(a, SIGHUP);
  EXPECT_EQ(ReadLine(logA[0]).rfind("state: ", 0), 0u);
  close(logA[0]);
  SleepUntilReal(at(10));
  kill(a, SIGHUP);
  kill(a, SIGPIPE);

  // B's log stalled since the start: both give their samples on time.
  SleepUntilReal(at(145));
  ExpectSamplesOnTime(sinkA.Between(at(125), at(145)), 20, lag, "A");
  ExpectSamplesOnTime(sinkB.Between(at(125), at(145)), 20, lag, "B");
  std::string logText;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(logB[0], buffer, sizeof buffer)) > 0;) {
      logText.append(buffer, static_cast<std::size_t>(n));
    }
  });

  // B's segment removed and made again by another program: the samples
  // go into the new one within the minute.
  const int old = shmget(key, 0, 0);
  ASSERT_GE(old, 0);
  shmctl(old, IPC_RMID, nullptr);
  const int made = shmget(key, 96, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(made, 0) << std::strerror(errno);
  SleepUntilReal(at(175));
  const auto *segment =
      static_cast<const volatile unsigned char *>(shmat(made, nullptr, SHM_RDONLY));
  ASSERT_NE(segment, reinterpret_cast<const volatile unsigned char *>(-1));
  std::int64_t clockSec = 0;
  std::int32_t valid = 0;
  std::memcpy(&clockSec, const_cast<const unsigned char *>(segment) + 8, 8);
  std::memcpy(&valid, const_cast<const unsigned char *>(segment) + 48, 4);
  shmdt(const_cast<const unsigned char *>(segment));
  EXPECT_EQ(valid, 1) << "no sample in the new segment";
  EXPECT_NEAR(static_cast<double>(clockSec), static_cast<double>(at(175) + lagNs) / 1e9, 3.0);
  kill(b, SIGHUP);
  ExpectSamplesOnTime(sinkA.Between(at(145), at(175)), 30, lag, "A");
  ExpectSamplesOnTime(sinkB.Between(at(145), at(175)), 30, lag, "B");

  for (int i = 0; i < 2; ++i) {
    play[i].stop = true;
    players[i].join();
  }
  kill(a, SIGTERM);
  kill(b, SIGTERM);
  const int statusA = WaitProgram(a);
  const int statusB = WaitProgram(b);
  reader.join();
  close(logB[0]);
  for (const int fd : writer) {
    close(fd);
  }
  shmctl(made, IPC_RMID, nullptr);

  EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0) << "A: " << statusA;
  EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0) << "B: " << statusB;
  EXPECT_EQ(first.rfind("lwclkd ", 0), 0u) << first;
  const std::string context = logText.substr(logText.size() > 3000 ? logText.size() - 3000 : 0);
  // Two minutes and a half of its lines, one a second, fit the queue: none
  // lost.
  EXPECT_EQ(Count(logText, " lost ("), 0) << context;
  EXPECT_EQ(Count(logText, "NTP shared memory unit " + std::to_string(unit) + " (key "), 1)
      << context;
  EXPECT_NE(logText.find("its segment was removed; writing into the one there now\n"),
            std::string::npos)
      << context;
  EXPECT_TRUE(logText.find("\nstate: minute ") != std::string::npos ||
              logText.find("\nstate: not locked; ") != std::string::npos)
      << context;
  std::printf(
      "figure surroundings: the players' latest writes %.3f and %.3f ms after their deadlines\n",
      static_cast<double>(play[0].latestNs) / 1e6, static_cast<double>(play[1].latestNs) / 1e6);
}

} // namespace
