// What the guests that feed a time daemon measure. The true time is the
// injector's line (vm_inject --raw): line time 0 is STAMPFILE's start_raw_ns
// on CLOCK_MONOTONIC_RAW, which no daemon slews, and it is UTC0 (seconds)
// in true UTC.
//
//   vm_refclock set-clock STAMPFILE UTC0 ERROR_MS
//       puts CLOCK_REALTIME at the true time plus ERROR_MS
//   vm_refclock clock-error STAMPFILE UTC0
//       "ERROR_NS": CLOCK_REALTIME minus the true time, read together
//   vm_refclock now
//       "RAW_NS": CLOCK_MONOTONIC_RAW
//   vm_refclock wait-line STAMPFILE MS
//       sleeps until line time MS
//   vm_refclock record SOCKET OUTFILE
//       receives the SOCK refclock datagrams sent to SOCKET (created for
//       anyone to write) until SIGTERM; for each one a line
//       "TV_SEC TV_USEC OFFSET PULSE LEAP MAGIC REALTIME_NS RAW_NS", the
//       last two read together right after it came
//   vm_refclock usage PID
//       "cpu_ticks N alive_ticks N hz N rss_peak_kib N": the process's CPU
//       time (user and system), how long it has run and its peak resident
//       set
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// The datagram of chrony's SOCK refclock protocol.
struct SockSample {
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};

std::int64_t Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "vm_refclock: %s\n", why.c_str());
  std::exit(2);
}

std::int64_t StartRaw(const char *stampPath) {
  std::ifstream in(stampPath);
  std::string key;
  long long value = 0;
  while (in >> key >> value) {
    if (key == "start_raw_ns") {
      return value;
    }
  }
  Fail(std::string("no start_raw_ns in ") + stampPath);
}

// CLOCK_REALTIME and CLOCK_MONOTONIC_RAW at one moment: the raw clock read
// on both sides of the realtime read, averaged; of a few tries the one whose
// reads lay closest together, as a guest's vCPU may stop for milliseconds
// between two of them.
void ReadPair(std::int64_t &realtime, std::int64_t &raw) {
  std::int64_t closest = INT64_MAX;
  for (int i = 0; i < 5; ++i) {
    const std::int64_t before = Now(CLOCK_MONOTONIC_RAW);
    const std::int64_t real = Now(CLOCK_REALTIME);
    const std::int64_t after = Now(CLOCK_MONOTONIC_RAW);
    if (after - before < closest) {
      closest = after - before;
      realtime = real;
      raw = before + (after - before) / 2;
    }
  }
}

std::int64_t TrueNs(std::int64_t raw, std::int64_t startRaw, long long utc0) {
  return utc0 * 1'000'000'000 + (raw - startRaw);
}

int SetClock(const char *stampPath, const char *utc0Text, const char *errorMsText) {
  const std::int64_t startRaw = StartRaw(stampPath);
  const long long utc0 = std::atoll(utc0Text);
  const auto error = static_cast<std::int64_t>(std::atof(errorMsText) * 1e6);
  const std::int64_t wanted = TrueNs(Now(CLOCK_MONOTONIC_RAW), startRaw, utc0) + error;
  timespec t{};
  t.tv_sec = static_cast<time_t>(wanted / 1'000'000'000);
  t.tv_nsec = static_cast<long>(wanted % 1'000'000'000);
  if (clock_settime(CLOCK_REALTIME, &t) != 0) {
    Fail(std::string("clock_settime: ") + std::strerror(errno));
  }
  return 0;
}

int ClockError(const char *stampPath, const char *utc0Text) {
  const std::int64_t startRaw = StartRaw(stampPath);
  std::int64_t realtime = 0;
  std::int64_t raw = 0;
  ReadPair(realtime, raw);
  std::printf("%lld\n",
              static_cast<long long>(realtime - TrueNs(raw, startRaw, std::atoll(utc0Text))));
  return 0;
}

int WaitLine(const char *stampPath, const char *msText) {
  const std::int64_t due = StartRaw(stampPath) + std::atoll(msText) * 1'000'000;
  for (std::int64_t left = due - Now(CLOCK_MONOTONIC_RAW); left > 0;
       left = due - Now(CLOCK_MONOTONIC_RAW)) {
    // Sleeps on CLOCK_MONOTONIC, which a daemon may slew: 90 % at a time.
    const std::int64_t nap = left - left / 10;
    timespec t{};
    t.tv_sec = static_cast<time_t>(nap / 1'000'000'000);
    t.tv_nsec = static_cast<long>(nap % 1'000'000'000);
    nanosleep(&t, nullptr);
  }
  return 0;
}

volatile std::sig_atomic_t stopped = 0;

void Stop(int) {
  stopped = 1;
}

// A datagram socket bound at `socketPath` for anyone to send to, and the
// output file; SIGTERM ends the receiving.
int Listen(const char *socketPath, const char *outPath, FILE *&out) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || std::strlen(socketPath) >= sizeof address.sun_path) {
    Fail(std::string("socket: ") + std::strerror(errno));
  }
  std::strcpy(address.sun_path, socketPath);
  unlink(socketPath);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      chmod(socketPath, 0666) != 0) {
    Fail(std::string(socketPath) + ": " + std::strerror(errno));
  }
  out = std::fopen(outPath, "w");
  if (out == nullptr) {
    Fail(std::string(outPath) + ": " + std::strerror(errno));
  }
  struct sigaction stop {};
  stop.sa_handler = Stop;
  sigaction(SIGTERM, &stop, nullptr); // no SA_RESTART: recv returns EINTR
  return fd;
}

int Record(const char *socketPath, const char *outPath) {
  FILE *out = nullptr;
  const int fd = Listen(socketPath, outPath, out);
  while (stopped == 0) {
    SockSample s{};
    const ssize_t got = recv(fd, &s, sizeof s, 0);
    std::int64_t realtime = 0;
    std::int64_t raw = 0;
    ReadPair(realtime, raw);
    if (got < 0) {
      continue;
    }
    if (got != static_cast<ssize_t>(sizeof s)) {
      std::fprintf(out, "short %zd\n", got);
    } else {
      std::fprintf(out, "%lld %ld %.9f %d %d %x %lld %lld\n", static_cast<long long>(s.tv.tv_sec),
                   static_cast<long>(s.tv.tv_usec), s.offset, s.pulse, s.leap,
                   static_cast<unsigned>(s.magic), static_cast<long long>(realtime),
                   static_cast<long long>(raw));
    }
    std::fflush(out);
  }
  std::fclose(out);
  unlink(socketPath);
  return 0;
}

int Usage(const char *pid) {
  std::ifstream stat(std::string("/proc/") + pid + "/stat");
  std::string text;
  std::getline(stat, text);
  // The fields after the command's closing parenthesis: utime and stime are
  // the 12th and 13th of them, the start in ticks after boot the 20th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  long long started = 0;
  for (int n = 1; n <= 20 && fields >> field; ++n) {
    if (n == 12 || n == 13) {
      ticks += std::atoll(field.c_str());
    } else if (n == 20) {
      started = std::atoll(field.c_str());
    }
  }
  const long hz = sysconf(_SC_CLK_TCK);
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  std::ifstream status(std::string("/proc/") + pid + "/status");
  long long peak = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      peak = std::atoll(line.c_str() + 6);
    }
  }
  std::printf("cpu_ticks %lld alive_ticks %lld hz %ld rss_peak_kib %lld\n", ticks,
              static_cast<long long>(uptime * static_cast<double>(hz)) - started, hz, peak);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "set-clock" && argc == 5) {
    return SetClock(argv[2], argv[3], argv[4]);
  }
  if (command == "clock-error" && argc == 4) {
    return ClockError(argv[2], argv[3]);
  }
  if (command == "now" && argc == 2) {
    std::printf("%lld\n", static_cast<long long>(Now(CLOCK_MONOTONIC_RAW)));
    return 0;
  }
  if (command == "wait-line" && argc == 4) {
    return WaitLine(argv[2], argv[3]);
  }
  if (command == "record" && argc == 4) {
    return Record(argv[2], argv[3]);
  }
  if (command == "usage" && argc == 3) {
    return Usage(argv[2]);
  }
  Fail("usage: vm_refclock set-clock STAMPFILE UTC0 ERROR_MS | clock-error STAMPFILE UTC0 | "
       "now | wait-line STAMPFILE MS | record SOCKET OUTFILE | usage PID");
}
