// The guest's receiver: plays line files onto I/O port latches, each byte at
// its absolute CLOCK_MONOTONIC deadline, at a real-time priority above the
// program under test, so the signal keeps its timing however busy the guest
// is.
//
//   vm_inject STAMPFILE PORT=LINEFILE...
//
// PORT is hex (e0 to e3 are the four byte lanes of QEMU's pc-testdev latch).
// Before the first byte STAMPFILE gets "start_mono_ns N" and
// "start_realtime_ns N": line time 0 of every file is start_mono_ns. When the
// last segment has begun, "late_max_us N" and "late_over_1ms N" are added
// (how far behind its deadline a write was), and STAMPFILE.events lists
// every write as "LINE_NS PORT BYTE LATE_NS".
#include "platform/sim/sim_hooks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/io.h>
#include <sys/mman.h>
#include <time.h>
#include <vector>

namespace {

constexpr std::int64_t kSpinNs = 3'000'000;

struct Write {
  std::int64_t atNs = 0; // line time
  std::uint16_t port = 0;
  std::uint8_t byte = 0;
};

std::int64_t Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

timespec At(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return t;
}

[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "vm_inject: %s\n", why.c_str());
  std::exit(2);
}

void WriteStamp(const std::string &path, const std::string &text, bool append) {
  // Written whole and renamed, so that a reader never sees half of it.
  std::string old;
  if (append) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    old = s.str();
  }
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << old << text;
    if (!out) {
      Fail("cannot write " + temporary);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    Fail("cannot rename " + temporary + ": " + std::strerror(errno));
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    Fail("usage: vm_inject STAMPFILE PORT=LINEFILE...");
  }
  const std::string stampPath = argv[1];
  std::vector<Write> writes;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      Fail("not PORT=LINEFILE: " + arg);
    }
    const auto port =
        static_cast<std::uint16_t>(std::strtoul(arg.substr(0, eq).c_str(), nullptr, 16));
    const std::string file = arg.substr(eq + 1);
    std::ifstream in(file);
    if (!in) {
      Fail("cannot read " + file);
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<LineSegment> segments;
    const std::string fault = SimParseLineText(text.str(), file, segments);
    if (!fault.empty()) {
      Fail(fault);
    }
    if (ioperm(port, 1, 1) != 0) {
      Fail("ioperm " + arg.substr(0, eq) + ": " + std::strerror(errno));
    }
    std::int64_t at = 0;
    for (const LineSegment &s : segments) {
      writes.push_back({at, port, s.byte});
      at += s.micros * 1000;
    }
  }
  std::stable_sort(writes.begin(), writes.end(),
                   [](const Write &a, const Write &b) { return a.atNs < b.atNs; });

  sched_param fifo{};
  fifo.sched_priority = sched_get_priority_max(SCHED_FIFO) - 9;
  if (sched_setscheduler(0, SCHED_FIFO, &fifo) != 0) {
    Fail(std::string("SCHED_FIFO: ") + std::strerror(errno));
  }
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    Fail(std::string("mlockall: ") + std::strerror(errno));
  }

  // A little ahead, so that the stamp is in place before the first byte.
  const std::int64_t start = Now(CLOCK_MONOTONIC) + 200'000'000;
  const std::int64_t startRealtime = Now(CLOCK_REALTIME) + 200'000'000;
  WriteStamp(stampPath,
             "start_mono_ns " + std::to_string(start) + "\nstart_realtime_ns " +
                 std::to_string(startRealtime) + "\n",
             false);

  std::int64_t lateMax = 0;
  int lateOver1ms = 0;
  std::vector<std::int64_t> lateness;
  lateness.reserve(writes.size());
  for (const Write &w : writes) {
    // Sleep to shortly before the deadline, then spin to it: a timer's
    // wake-up in an emulated guest is late by milliseconds.
    const std::int64_t due = start + w.atNs;
    const timespec wake = At(due - kSpinNs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    while (Now(CLOCK_MONOTONIC) < due) {
    }
    outb(w.byte, w.port);
    const std::int64_t late = Now(CLOCK_MONOTONIC) - (start + w.atNs);
    lateness.push_back(late);
    lateMax = std::max(lateMax, late);
    if (late > 1'000'000) {
      ++lateOver1ms;
    }
  }
  std::ostringstream events;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "%lld %x %02x %lld\n", static_cast<long long>(writes[i].atNs),
                  static_cast<unsigned>(writes[i].port), static_cast<unsigned>(writes[i].byte),
                  static_cast<long long>(lateness[i]));
    events << line;
  }
  WriteStamp(stampPath + ".events", events.str(), false);
  WriteStamp(stampPath,
             "late_max_us " + std::to_string(lateMax / 1000) + "\nlate_over_1ms " +
                 std::to_string(lateOver1ms) + "\n",
             true);
  return 0;
}
