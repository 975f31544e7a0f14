// How evenly the real tick timer paces the sampling loop: consecutive
// samples taken as the program takes them (busy-poll the flag, then arm the
// next interval), each stamped with the monotonic clock, and the deviation
// of every spacing from the tick length. Measured idle, with every core
// busy, and inside the critical section where the machine permits it.
// Touches no clock: it only reads the monotonic one.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "conditions.h"
#include "control/settings.h"
#include "decode/receiver_line.h"

namespace {

constexpr double kAnchorPeriodUs = 976.5625; // one period of the 1024 Hz RTC interrupt

struct Options {
  int samples = 3000;
  std::int16_t tickUs = 10000;
};

std::int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Spacing deviations in µs of `samples` samples (samples - 1 spacings).
std::vector<double> Measure(const Options &options) {
  Settings.TickLen = options.tickUs;
  TickFlagByte flag{1};
  std::vector<std::int64_t> stamps;
  stamps.reserve(static_cast<std::size_t>(options.samples));
  for (int i = 0; i < options.samples; ++i) {
    WaitTick(&flag);
    stamps.push_back(MonotonicNs());
  }
  CancelEventWait(&flag);
  std::vector<double> deviations;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    deviations.push_back(static_cast<double>(stamps[i] - stamps[i - 1]) / 1000.0 - options.tickUs);
  }
  return deviations;
}

struct Summary {
  double meanSigned = 0;
  double mean = 0;
  double median = 0;
  double p99 = 0;
  double largest = 0;
  int beyondAnchor = 0; // spacings off by more than one RTC period
};

Summary Summarise(std::vector<double> deviations) {
  Summary s;
  if (deviations.empty()) {
    return s;
  }
  for (double &d : deviations) {
    s.meanSigned += d;
    d = std::fabs(d);
    s.mean += d;
    s.beyondAnchor += d > kAnchorPeriodUs ? 1 : 0;
  }
  const double n = static_cast<double>(deviations.size());
  s.meanSigned /= n;
  s.mean /= n;
  std::sort(deviations.begin(), deviations.end());
  s.median = deviations[deviations.size() / 2];
  const auto p99Index = static_cast<std::size_t>(std::ceil(0.99 * n)) - 1;
  s.p99 = deviations[std::min(p99Index, deviations.size() - 1)];
  s.largest = deviations.back();
  return s;
}

// Busy loops at normal priority on every core; each dies with this process
// and, at the latest, after `seconds` by its own alarm.
std::vector<pid_t> StartLoad(int count, unsigned seconds) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      alarm(seconds);
      volatile std::uint64_t spin = 0;
      for (;;) {
        spin = spin + 1;
      }
    }
    if (pid > 0) {
      children.push_back(pid);
    }
  }
  return children;
}

void StopLoad(std::vector<pid_t> &children) {
  for (const pid_t pid : children) {
    kill(pid, SIGKILL);
  }
  for (const pid_t pid : children) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  children.clear();
}

long LockedKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmLck:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return 0;
}

// The kernel's budget for real-time tasks: a task under SCHED_FIFO that
// never sleeps is held off for the rest of each period once it is spent.
std::string RealTimeLimit() {
  auto read = [](const char *path) {
    std::ifstream in(path);
    std::string value;
    return std::getline(in, value) ? value : std::string("?");
  };
  return read("/proc/sys/kernel/sched_rt_runtime_us") + " us of every " +
         read("/proc/sys/kernel/sched_rt_period_us") + " us";
}

const char *PolicyName(int policy) {
  switch (policy) {
  case SCHED_OTHER:
    return "SCHED_OTHER";
  case SCHED_FIFO:
    return "SCHED_FIFO";
  case SCHED_RR:
    return "SCHED_RR";
  default:
    return "other";
  }
}

void Report(const char *condition, const Summary &s) {
  std::printf("%-34s %9.2f %9.2f %9.2f %9.2f %9.2f %8d\n", condition, s.meanSigned, s.mean,
              s.median, s.p99, s.largest, s.beyondAnchor);
}

bool Parse(int argc, char **argv, Options &options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--samples" && i + 1 < argc) {
      options.samples = std::max(2, std::atoi(argv[++i]));
    } else if (arg == "--tick" && i + 1 < argc) {
      options.tickUs = static_cast<std::int16_t>(std::clamp(std::atoi(argv[++i]), 1, 32767));
    } else {
      std::fprintf(stderr, "usage: %s [--samples N] [--tick US]\n", argv[0]);
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    return 2;
  }
  const int cores = CoreCount();
  // Generous: the loaded runs take samples x tick each; the loops must outlive them.
  const auto loadSeconds =
      static_cast<unsigned>(2 * options.samples * (options.tickUs / 1000 + 1) / 1000 + 60);

  std::printf("== tick accuracy on the real timer ==\n");
  PrintConditions(stdout);
  std::printf("settings: %d samples, TickLen %d us, timer CLOCK_MONOTONIC, busy poll then arm\n",
              options.samples, options.tickUs);
  std::printf("load: %d busy-loop processes at normal priority\n", cores);
  std::printf("real-time limit: %s\n", RealTimeLimit().c_str());
  std::printf("\ndeviation of each spacing from %d us, in us (signed mean, then of |deviation|)\n",
              options.tickUs);
  std::printf("%-34s %9s %9s %9s %9s %9s %8s\n", "condition", "signed", "mean", "median", "p99",
              "largest", ">976us");
  std::fflush(stdout);

  Report("idle", Summarise(Measure(options)));
  std::fflush(stdout);

  std::vector<pid_t> load = StartLoad(cores, loadSeconds);
  Report("all cores busy", Summarise(Measure(options)));
  StopLoad(load);
  std::fflush(stdout);

  std::string sectionNote;
  for (const bool loaded : {false, true}) {
    if (loaded) {
      load = StartLoad(cores, loadSeconds);
    }
    BeginCriticalSection();
    const int policy = sched_getscheduler(0);
    const long locked = LockedKiB();
    std::vector<double> deviations = Measure(options);
    EndCriticalSection();
    const int after = sched_getscheduler(0);
    StopLoad(load);
    if (after != SCHED_OTHER) {
      std::fprintf(stderr, "the critical section left policy %s\n", PolicyName(after));
      return 1;
    }
    Report(loaded ? "critical section, all cores busy" : "critical section, idle",
           Summarise(std::move(deviations)));
    std::fflush(stdout);
    sectionNote = std::string("critical section: policy ") + PolicyName(policy) + ", memory " +
                  (locked > 0 ? "locked (" + std::to_string(locked) + " KiB)" : "not locked") +
                  "; afterwards " + PolicyName(after);
  }
  std::printf("\n%s\n", sectionNote.c_str());
  std::printf("anchor: %.4f us (1024 Hz); goal: p99 <= %.1f us\n", kAnchorPeriodUs,
              kAnchorPeriodUs / 20);
  return 0;
}
