// lwclkd's footprint on this machine over a real-time signal: its CPU time
// once locked, its peak memory, the time from its start to its first
// sample, and how far each sample's edge time lies from the moment the edge
// was written. Two lwclkd run at once on the same signal, one for each way
// it waits for the receiver:
//   woken by each edge: a FIFO named for the port (LWCLK_PORT_279), as a
//     tty's modem-line wait or a GPIO line's events wake it;
//   polling every millisecond: the same FIFO read with LWCLKD_POLL=1, as
//     a parport or raw port I/O is read.
// The signal is the tests' own encoder's, from 2 s before a minute mark, for
// two minutes to lock and then the minutes measured.
//
//   lwclkd_footprint [--minutes N] [LWCLKD]      (default 10)
//
// Nothing of the machine changes: lwclkd sets no clock, and its samples go
// to a socket of this program's own.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "conditions.h"
#include "dcf77_signal.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

constexpr std::int64_t kNsPerS = 1'000'000'000;

std::int64_t Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::int64_t{t.tv_sec} * kNsPerS + t.tv_nsec;
}

struct Usage {
  double cpuSeconds = 0;
  long peakKiB = 0;       // VmHWM: every page touched, the shared libraries' too
  long anonymousKiB = -1; // of the resident set now, the process's own memory
};

Usage UsageOf(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int n = 1; n <= 13 && fields >> field; ++n) {
    if (n == 12 || n == 13) { // utime, stime
      ticks += std::atoll(field.c_str());
    }
  }
  u.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      u.peakKiB = std::atol(line.c_str() + 6);
    }
  }
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Anonymous:", 0) == 0) {
      u.anonymousKiB = std::atol(line.c_str() + 10);
    }
  }
  return u;
}

// What 1000 wake-ups a second from absolute 1 ms deadlines cost this
// machine with nothing else done: the floor under any route that polls.
double EmptyPollingShare() {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  for (int i = 0; i < 5000; ++i) {
    t.tv_nsec += 1'000'000;
    if (t.tv_nsec >= kNsPerS) {
      t.tv_nsec -= kNsPerS;
      ++t.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto seconds = [](const timeval &v) {
    return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
  };
  const double used = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                      seconds(before.ru_stime);
  return 100.0 * used / 5.0;
}

// The datagram of chrony's SOCK refclock protocol.
struct SockSample {
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};

struct Daemon {
  const char *name = "";
  bool poll = false;
  std::string fifo;
  std::string socketPath;
  int writeFd = -1;
  int socketFd = -1;
  pid_t pid = -1;
  std::int64_t startMono = 0;
  std::int64_t firstSampleMono = 0;
  Usage atFirstSample;
  std::vector<std::int64_t> edgeRealNs; // each sample's edge, as lwclkd dated it
};

int BoundSocket(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "cannot bind %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  timeval wait{0, 100'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// The FIFO's writing end, once lwclkd has opened it for reading.
int OpenForWriting(const std::string &fifo) {
  for (int tries = 0; tries < 1000; ++tries) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "lwclkd never opened %s\n", fifo.c_str());
  std::exit(1);
}

struct Spread {
  double median = 0;  // with its sign
  double p95 = 0;     // of the magnitudes
  double largest = 0; // by magnitude, with its sign
};

Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) {
    return s;
  }
  const auto rank = [&](double share) {
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(at, 1)) - 1];
  };
  s.median = rank(0.5);
  s.largest = std::fabs(v.front()) > std::fabs(v.back()) ? v.front() : v.back();
  for (double &x : v) {
    x = std::fabs(x);
  }
  s.p95 = rank(0.95);
  return s;
}

} // namespace

int main(int argc, char **argv) {
  int minutes = 10;
  std::string lwclkd = LWCLKD;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) {
      minutes = std::max(1, std::atoi(argv[++i]));
    } else {
      lwclkd = argv[i];
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("== lwclkd footprint ==\n");
  PrintConditions(stdout);
  std::printf("program: %s, the tests' signal written into a FIFO (LWCLK_PORT_279) in real "
              "time, 2 minutes to lock, then %d measured\n",
              lwclkd.c_str(), minutes);
  std::printf("an empty loop of 1 ms sleeps (5 s): %.3f %% of a core\n", EmptyPollingShare());
  std::fflush(stdout);

  const std::string dir = MakeTempDir("lwclkd-footprint");
  Daemon daemons[2];
  daemons[0].name = "woken by each edge";
  daemons[1].name = "polling every millisecond";
  daemons[1].poll = true;
  for (int i = 0; i < 2; ++i) {
    Daemon &d = daemons[i];
    d.fifo = dir + "/line" + std::to_string(i);
    d.socketPath = dir + "/samples" + std::to_string(i) + ".sock";
    if (mkfifo(d.fifo.c_str(), 0600) != 0) {
      std::fprintf(stderr, "mkfifo: %s\n", std::strerror(errno));
      return 1;
    }
    d.socketFd = BoundSocket(d.socketPath);
    ProgramCall call;
    call.program = lwclkd;
    call.args = {"--sock", d.socketPath};
    call.env = {{"LWCLK_PORT_279", d.fifo}};
    if (d.poll) {
      call.env.emplace_back("LWCLKD_POLL", "1");
    }
    call.stderrPath = dir + "/log" + std::to_string(i) + ".txt";
    d.startMono = Now(CLOCK_MONOTONIC);
    d.pid = StartProgram(call);
    d.writeFd = OpenForWriting(d.fifo);
  }

  // The line: from 2 s before the minute mark of the minute before 12:00.
  const LineShape shape;
  DcfMinute m = At(2026, 12, 25, 11, 58);
  std::vector<LineSecond> seconds = Seconds(EncodeTelegram(m), shape, 57, 59);
  for (int i = 0; i < minutes + 2; ++i) {
    m = NextMinute(m);
    Append(seconds, Seconds(EncodeTelegram(m), shape));
  }
  std::vector<std::int64_t> writtenRealNs; // each pulse's start, on the system clock

  bool stop = false;
  std::thread receiver([&] {
    while (!stop) {
      for (Daemon &d : daemons) {
        SockSample s{};
        if (recv(d.socketFd, &s, sizeof s, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof s)) {
          if (d.edgeRealNs.empty()) {
            d.firstSampleMono = Now(CLOCK_MONOTONIC);
            d.atFirstSample = UsageOf(d.pid);
          }
          d.edgeRealNs.push_back(std::int64_t{s.tv.tv_sec} * kNsPerS + s.tv.tv_usec * 1000);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::int64_t at = Now(CLOCK_MONOTONIC) + 200'000'000;
  const auto writeAt = [&](std::int64_t due, std::uint8_t byte, bool edge) {
    const timespec wake{static_cast<time_t>(due / kNsPerS), static_cast<long>(due % kNsPerS)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    const std::int64_t real = Now(CLOCK_REALTIME);
    for (Daemon &d : daemons) {
      if (write(d.writeFd, &byte, 1) != 1) {
        std::fprintf(stderr, "write into %s: %s\n", d.fifo.c_str(), std::strerror(errno));
      }
    }
    if (edge) {
      writtenRealNs.push_back(real);
    }
  };
  writeAt(at, shape.idleByte, false);
  for (const LineSecond &s : seconds) {
    if (s.pulseMs > 0) {
      writeAt(at, shape.pulseByte, true);
      writeAt(at + s.pulseMs * 1'000'000LL, shape.idleByte, false);
    }
    at += s.periodMs * 1'000'000LL;
  }
  const timespec end{static_cast<time_t>(at / kNsPerS), static_cast<long>(at % kNsPerS)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  int status = 0;
  for (Daemon &d : daemons) {
    const Usage u = UsageOf(d.pid);
    const std::int64_t now = Now(CLOCK_MONOTONIC);
    kill(d.pid, SIGTERM);
    const int ended = WaitProgram(d.pid);
    std::printf("\n%s (status %d):\n", d.name, WIFEXITED(ended) ? WEXITSTATUS(ended) : -1);
    if (d.edgeRealNs.empty()) {
      std::printf("  no sample: %s\n",
                  ReadFile(dir + "/log" + std::to_string(&d - daemons) + ".txt").c_str());
      status = 1;
      continue;
    }
    const double locked = static_cast<double>(now - d.firstSampleMono) / 1e9;
    std::printf("  first sample %.1f s after the start\n",
                static_cast<double>(d.firstSampleMono - d.startMono) / 1e9);
    std::printf("  CPU once locked: %.3f s in %.0f s = %.3f %% of a core (the whole run: %.3f s)\n",
                u.cpuSeconds - d.atFirstSample.cpuSeconds, locked,
                100.0 * (u.cpuSeconds - d.atFirstSample.cpuSeconds) / locked, u.cpuSeconds);
    std::printf("  peak RSS: %ld KiB (of the resident set at the end %ld KiB its own "
                "memory, the rest the shared libraries' pages)\n",
                u.peakKiB, u.anonymousKiB);
    // Each sample against the write nearest to its edge.
    std::vector<double> late;
    for (const std::int64_t edge : d.edgeRealNs) {
      const auto next = std::lower_bound(writtenRealNs.begin(), writtenRealNs.end(), edge);
      std::int64_t best = INT64_MAX;
      for (auto it = next == writtenRealNs.begin() ? next : next - 1;
           it != writtenRealNs.end() && it <= next; ++it) {
        if (std::llabs(edge - *it) < std::llabs(best)) {
          best = edge - *it;
        }
      }
      late.push_back(static_cast<double>(best) / 1e6);
    }
    const Spread s = SpreadOf(late);
    std::printf("  %zu samples; edge time minus the write: median %.3f ms, p95 %.3f ms, largest "
                "%.3f ms\n",
                late.size(), s.median, s.p95, s.largest);
  }
  stop = true;
  receiver.join();
  RemoveTempDir(dir);
  return status;
}
