// The guest's receiver: plays line files onto I/O port latches, each byte at
// its absolute CLOCK_MONOTONIC deadline, at a real-time priority above the
// program under test, so the signal keeps its timing however busy the guest
// is.
//
//   vm_inject STAMPFILE TARGET=LINEFILE...
//
// TARGET is one of
//   PORT         an I/O port in hex (e0 to e3 are the four byte lanes of
//                QEMU's pc-testdev latch), written with outb;
//   tty:DEVICE   a serial tty in the UART's loopback mode, whose inputs then
//                follow its outputs: each byte's bits 4 to 7 set RTS, DTR,
//                OUT1 and OUT2, so that the modem status register reads the
//                byte's CTS, DSR, RI and DCD bits;
//   pull:FILE    a gpio-sim line's pull attribute: byte ff writes pull-up,
//                00 pull-down, so that the line reads high or low.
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
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t kSpinNs = 1'000'000;

// TIOCM_OUT1, TIOCM_OUT2 and TIOCM_LOOP of the kernel's termios header,
// which the C library's omits.
constexpr int kTiocmOut1 = 0x2000;
constexpr int kTiocmOut2 = 0x4000;
constexpr int kTiocmLoop = 0x8000;

struct Target {
  enum Kind { Port, Tty, Pull } kind = Port;
  std::uint16_t port = 0;
  int fd = -1;
  std::string name;
  termios saved{}; // Tty: the settings before the loopback
};

struct Write {
  std::int64_t atNs = 0; // line time
  std::size_t target = 0;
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

Target OpenTarget(const std::string &name) {
  Target t;
  t.name = name;
  if (name.rfind("tty:", 0) == 0) {
    t.kind = Target::Tty;
    t.fd = open(name.c_str() + 4, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (t.fd < 0) {
      Fail(name + ": " + std::strerror(errno));
    }
    // Raw and without echo: what the loopback sends comes back as input,
    // and an echo of it would feed itself.
    tcgetattr(t.fd, &t.saved);
    termios raw = t.saved;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL;
    int loop = kTiocmLoop;
    if (tcsetattr(t.fd, TCSANOW, &raw) != 0 || ioctl(t.fd, TIOCMBIS, &loop) != 0) {
      Fail(name + ": loopback: " + std::strerror(errno));
    }
  } else if (name.rfind("pull:", 0) == 0) {
    t.kind = Target::Pull;
    t.fd = open(name.c_str() + 5, O_WRONLY | O_CLOEXEC);
    if (t.fd < 0) {
      Fail(name + ": " + std::strerror(errno));
    }
  } else {
    t.port = static_cast<std::uint16_t>(std::strtoul(name.c_str(), nullptr, 16));
    if (ioperm(t.port, 1, 1) != 0) {
      Fail("ioperm " + name + ": " + std::strerror(errno));
    }
  }
  return t;
}

void Check(const Target &t, std::uint8_t byte) {
  if (t.kind == Target::Pull && byte != 0x00 && byte != 0xff) {
    Fail(t.name + ": a line is high (ff) or low (00), not " + std::to_string(byte));
  }
  if (t.kind == Target::Tty && (byte & 0x0f) != 0) {
    Fail(t.name + ": only the bits 4 to 7 follow outputs, not " + std::to_string(byte));
  }
}

void Put(const Target &t, std::uint8_t byte) {
  if (t.kind == Target::Port) {
    outb(byte, t.port);
  } else if (t.kind == Target::Tty) {
    int lines = kTiocmLoop;
    lines |= (byte & 0x10) != 0 ? TIOCM_RTS : 0;
    lines |= (byte & 0x20) != 0 ? TIOCM_DTR : 0;
    lines |= (byte & 0x40) != 0 ? kTiocmOut1 : 0;
    lines |= (byte & 0x80) != 0 ? kTiocmOut2 : 0;
    ioctl(t.fd, TIOCMSET, &lines);
  } else {
    const char *pull = byte != 0 ? "pull-up" : "pull-down";
    if (pwrite(t.fd, pull, std::strlen(pull), 0) < 0) {
      Fail(t.name + ": " + std::strerror(errno));
    }
  }
}

// A tty leaves the loopback with its old settings, so that whatever else
// uses it (the console, say) works as before.
void Close(const Target &t) {
  if (t.kind == Target::Tty) {
    int loop = kTiocmLoop;
    ioctl(t.fd, TIOCMBIC, &loop);
    tcsetattr(t.fd, TCSANOW, &t.saved);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    Fail("usage: vm_inject STAMPFILE TARGET=LINEFILE...");
  }
  const std::string stampPath = argv[1];
  std::vector<Target> targets;
  std::vector<Write> writes;
  std::int64_t lineEnd = 0; // line time at which the longest file ends
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      Fail("not TARGET=LINEFILE: " + arg);
    }
    targets.push_back(OpenTarget(arg.substr(0, eq)));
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
    std::int64_t at = 0;
    for (const LineSegment &s : segments) {
      Check(targets.back(), s.byte);
      writes.push_back({at, targets.size() - 1, s.byte});
      at += s.micros * 1000;
    }
    lineEnd = std::max(lineEnd, at);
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
    Put(targets[w.target], w.byte);
    const std::int64_t late = Now(CLOCK_MONOTONIC) - (start + w.atNs);
    lateness.push_back(late);
    lateMax = std::max(lateMax, late);
    if (late > 1'000'000) {
      ++lateOver1ms;
    }
  }
  std::ostringstream events;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Room for a pull attribute's path, which would lose the line's end.
    char line[4096];
    const Target &t = targets[writes[i].target];
    char port[8];
    std::snprintf(port, sizeof port, "%x", static_cast<unsigned>(t.port));
    std::snprintf(line, sizeof line, "%lld %s %02x %lld\n", static_cast<long long>(writes[i].atNs),
                  t.kind == Target::Port ? port : t.name.c_str(),
                  static_cast<unsigned>(writes[i].byte), static_cast<long long>(lateness[i]));
    events << line;
  }
  // A tty out of loopback shows its real inputs: it keeps the last byte
  // until the longest file's last segment is over.
  if (std::any_of(targets.begin(), targets.end(),
                  [](const Target &t) { return t.kind == Target::Tty; })) {
    const timespec end = At(start + lineEnd);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
  }
  for (const Target &t : targets) {
    Close(t);
  }
  WriteStamp(stampPath + ".events", events.str(), false);
  WriteStamp(stampPath,
             "late_max_us " + std::to_string(lateMax / 1000) + "\nlate_over_1ms " +
                 std::to_string(lateOver1ms) + "\n",
             true);
  return 0;
}
