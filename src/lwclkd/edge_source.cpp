#include "lwclkd/edge_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "lwclkd/quiet_thread.h"
#include "platform/linux/gpio_line.h"
#include "platform/linux/serial_line.h"

namespace {

constexpr std::int64_t kPollNs = kNsPerMs;
// Once the phase says where the seconds begin, the line is read every
// millisecond from 80 ms before them to 250 ms after (the edges that may
// be sent, the mark and the bit windows the soft bits read), and every
// 10 ms in the idle rest of the second.
constexpr std::int64_t kFineNs = 80 * kNsPerMs;
constexpr std::int64_t kFineAfterNs = 250 * kNsPerMs;
constexpr std::int64_t kCoarseNs = 10 * kNsPerMs;
// How long the modem line's waits may tell nothing before the line is read
// to see whether they can see its changes at all.
constexpr std::int64_t kModemCheckNs = 3 * kNsPerSecond;

std::int64_t Ns(const timespec &t) {
  return std::int64_t{t.tv_sec} * kNsPerSecond + t.tv_nsec;
}

std::int64_t MonotonicNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return Ns(t);
}

bool Level(const EdgeSource &s, std::uint8_t byte) {
  return (byte & s.mask) == s.pattern;
}

// The modem line of a bit of the modem status register, for TIOCMIWAIT; 0
// where the wait cannot serve: bits 0 to 3 read 0, and the kernel tells
// only the trailing edge of RI (bit 6).
int ModemLineOf(std::int16_t bit) {
  switch (bit) {
  case 4:
    return TIOCM_CTS;
  case 5:
    return TIOCM_DSR;
  case 7:
    return TIOCM_CD;
  default:
    return 0;
  }
}

// What the waiting thread tells the main one.
struct ModemEvent {
  EdgeTime at;
  std::uint8_t byte = 0;
  long count = -1; // the kernel's count of the line's changes, just before the read
  int error = 0;   // the wait or the read failed
};

// The kernel's count of the changes of modem line `line` (TIOCGICOUNT),
// -1 where the driver keeps none.
long ModemCount(int fd, int line) {
  serial_icounter_struct counts{};
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0) {
    return -1;
  }
  return line == TIOCM_CTS ? counts.cts : line == TIOCM_DSR ? counts.dsr : counts.dcd;
}

// The waiting thread: one TIOCMIWAIT after the other, each change dated on
// waking and the line read at once. A change that comes between that read
// and the next wait (a few microseconds) goes untold; the read after the
// next change gives the line's level again, so that such a miss costs at
// most the pulse it was in, and no edge is ever told that was not seen.
void WaitOnModemLine(int fd, const SerialLine *serial, int line, int pipeOut) {
  for (;;) {
    ModemEvent e;
    if (ioctl(fd, TIOCMIWAIT, line) != 0) {
      if (errno == EINTR) {
        continue;
      }
      e.error = errno;
    } else {
      e.at = ClocksNow(); // on waking, before anything else
      // The count before the read: a change between the two is in the
      // level and counted again later, so that it never looks untold.
      e.count = ModemCount(fd, line);
      int reason = 0;
      if (!ReadSerialLine(*serial, &e.byte, &reason)) {
        e.error = reason;
      }
    }
    if (write(pipeOut, &e, sizeof e) != static_cast<ssize_t>(sizeof e) || e.error != 0) {
      return;
    }
  }
}

std::string StartModemWait(EdgeSource &s, int line) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::strerror(errno);
  }
  const int fd = s.watch.fd;
  const SerialLine *serial = s.watch.serial;
  const int pipeOut = fds[1];
  s.modemLine = line;
  s.modemCount = ModemCount(fd, line);
  s.modemToldRaw = ClocksNow().raw;
  const std::string refused =
      StartQuietThread([fd, serial, line, pipeOut] { WaitOnModemLine(fd, serial, line, pipeOut); });
  if (!refused.empty()) {
    close(fds[0]);
    close(fds[1]);
    return refused;
  }
  s.waitPipe = fds[0];
  s.way = EdgeWay::ModemWait;
  return "";
}

// Waits until `fd` can be read, raw time `deadline` or a stop; true when
// it can be read.
bool WaitReadable(int fd, std::int64_t deadline, const volatile std::sig_atomic_t *stop,
                  EdgeTime *now) {
  for (;;) {
    *now = ClocksNow();
    if (*stop != 0 || now->raw >= deadline) {
      return false;
    }
    // Signals end the wait (their handlers do not restart it); a wait of
    // at most a second bounds the one that comes just before it starts.
    std::int64_t left = deadline - now->raw;
    if (left > kNsPerSecond) {
      left = kNsPerSecond;
    }
    const timespec timeout{static_cast<time_t>(left / kNsPerSecond),
                           static_cast<long>(left % kNsPerSecond)};
    pollfd p{fd, POLLIN, 0};
    const int ready = ppoll(&p, 1, &timeout, nullptr);
    if (ready > 0) {
      *now = ClocksNow(); // on waking, before anything else
      return true;
    }
  }
}

EdgeWait Polled(EdgeSource &s, std::int64_t deadline, const volatile std::sig_atomic_t *stop,
                LineEdge *edge, EdgeTime *now, std::string *fault) {
  for (;;) {
    if (*stop != 0) {
      return EdgeWait::Stopped;
    }
    // Absolute deadlines a millisecond apart (farther from the expected
    // edges); after a delay longer than a few of them the grid starts again
    // from now rather than catching up.
    std::int64_t step = kPollNs;
    if (s.expectedRaw >= 0) {
      while (s.lastRead.raw > s.expectedRaw + kFineAfterNs) {
        s.expectedRaw += kNsPerSecond; // the next second's, without an edge between
      }
      const std::int64_t untilFine = s.expectedRaw - kFineNs - s.lastRead.raw;
      step = untilFine > kCoarseNs ? kCoarseNs : untilFine > kPollNs ? untilFine : kPollNs;
    }
    s.nextPollNs += step;
    const std::int64_t monotonic = MonotonicNow();
    if (s.nextPollNs < monotonic - 5 * kPollNs) {
      s.nextPollNs = monotonic + step;
    }
    const timespec at{static_cast<time_t>(s.nextPollNs / kNsPerSecond),
                      static_cast<long>(s.nextPollNs % kNsPerSecond)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    *now = ClocksNow();
    std::uint8_t byte = 0;
    *fault = ReadWatchedPort(s.port, &byte);
    if (!fault->empty()) {
      return EdgeWait::Failed;
    }
    const bool level = Level(s, byte);
    const EdgeTime before = s.lastRead;
    s.lastRead = *now;
    if (level != s.active) {
      // The change came between the two reads: dated midway, the error at
      // most half the time between them.
      s.active = level;
      const std::int64_t back = (now->raw - before.raw) / 2;
      edge->active = level;
      edge->at = EdgeTime{now->raw - back, now->real - back, now->boot - back};
      edge->spanNs = now->raw - before.raw; // a read held off widens it: no sample then
      return EdgeWait::Edge;
    }
    if (now->raw >= deadline) {
      return EdgeWait::Deadline;
    }
  }
}

void StartPolling(EdgeSource &s, const EdgeTime &now) {
  s.way = EdgeWay::Poll;
  s.lastRead = now;
  s.nextPollNs = MonotonicNow();
}

EdgeWait FromFifo(EdgeSource &s, std::int64_t deadline, const volatile std::sig_atomic_t *stop,
                  LineEdge *edge, EdgeTime *now, std::string *fault) {
  for (;;) {
    if (!WaitReadable(s.watch.fd, deadline, stop, now)) {
      return *stop != 0 ? EdgeWait::Stopped : EdgeWait::Deadline;
    }
    std::uint8_t byte = 0;
    *fault = ReadWatchedPort(s.port, &byte);
    if (!fault->empty()) {
      return EdgeWait::Failed;
    }
    if (Level(s, byte) != s.active) {
      s.active = !s.active;
      *edge = LineEdge{s.active, *now};
      return EdgeWait::Edge;
    }
  }
}

// The one fallback from the modem line's waits: polling, from the level
// the line has now (a change the waits did not tell is not made up).
EdgeWait FallBackToPolling(EdgeSource &s, const std::string &why, std::int64_t deadline,
                           const volatile std::sig_atomic_t *stop, LineEdge *edge, EdgeTime *now,
                           std::string *fault) {
  std::uint8_t byte = 0;
  *fault = ReadWatchedPort(s.port, &byte);
  if (!fault->empty()) {
    return EdgeWait::Failed;
  }
  *now = ClocksNow();
  s.active = Level(s, byte);
  s.note = why + ": polled every millisecond instead";
  StartPolling(s, *now);
  return Polled(s, deadline, stop, edge, now, fault);
}

// One wait, for the thread's next change (or a few seconds without one, to
// see whether the waits can see the line at all); one fallback, polling.
EdgeWait FromModemWait(EdgeSource &s, std::int64_t deadline, const volatile std::sig_atomic_t *stop,
                       LineEdge *edge, EdgeTime *now, std::string *fault) {
  for (;;) {
    const std::int64_t check = s.modemToldRaw + kModemCheckNs;
    if (WaitReadable(s.waitPipe, check < deadline ? check : deadline, stop, now)) {
      ModemEvent e;
      if (read(s.waitPipe, &e, sizeof e) != static_cast<ssize_t>(sizeof e)) {
        *fault = "the modem line's wait ended";
        return EdgeWait::Failed;
      }
      if (e.error == EINVAL || e.error == ENOTTY || e.error == ENOSYS) {
        return FallBackToPolling(s,
                                 std::string("the tty cannot wait for its modem lines (") +
                                     std::strerror(e.error) + ")",
                                 deadline, stop, edge, now, fault);
      }
      if (e.error != 0) {
        std::uint8_t byte = 0;
        *fault = ReadWatchedPort(s.port, &byte);
        if (fault->empty()) {
          *fault = "cannot read I/O port: " + std::string(std::strerror(e.error));
        }
        return EdgeWait::Failed;
      }
      s.modemToldRaw = e.at.raw;
      s.modemCount = e.count;
      if (Level(s, e.byte) != s.active) {
        s.active = !s.active;
        *edge = LineEdge{s.active, e.at};
        return EdgeWait::Edge;
      }
      continue; // two changes before the read: a spike too short to matter
    }
    if (*stop != 0) {
      return EdgeWait::Stopped;
    }
    if (now->raw >= deadline) {
      return EdgeWait::Deadline;
    }
    // Nothing told for a while. A level the waits did not tell, of a change
    // the kernel did not count either, means that they never will (a UART
    // in loopback raises no modem interrupt); one the kernel counted is
    // told by the thread soon, or set right by its next change.
    s.modemToldRaw = now->raw;
    std::uint8_t byte = 0;
    *fault = ReadWatchedPort(s.port, &byte);
    if (!fault->empty()) {
      return EdgeWait::Failed;
    }
    const long count = ModemCount(s.watch.fd, s.modemLine);
    if (Level(s, byte) != s.active && (count < 0 || count == s.modemCount)) {
      return FallBackToPolling(s, "the tty's modem-line waits do not see its changes", deadline,
                               stop, edge, now, fault);
    }
  }
}

EdgeWait FromGpioEvents(EdgeSource &s, std::int64_t deadline,
                        const volatile std::sig_atomic_t *stop, LineEdge *edge, EdgeTime *now,
                        std::string *fault) {
  for (;;) {
    *now = ClocksNow();
    if (*stop != 0) {
      return EdgeWait::Stopped;
    }
    if (now->raw >= deadline) {
      return EdgeWait::Deadline;
    }
    // A wait of at most a second bounds a stop that comes just before it.
    std::int64_t left = deadline - now->raw;
    if (left > kNsPerSecond) {
      left = kNsPerSecond;
    }
    GpioEdge e;
    int reason = 0;
    const int got = WaitGpioEdge(*s.watch.gpio, left, &e, &reason);
    if (got == 0 || (got < 0 && reason == EINTR)) {
      continue;
    }
    if (got < 0) {
      std::uint8_t byte = 0;
      *fault = ReadWatchedPort(s.port, &byte);
      if (fault->empty()) {
        *fault =
            "cannot wait for the edges of " + s.watch.description + ": " + std::strerror(reason);
      }
      return EdgeWait::Failed;
    }
    // The kernel's time of the edge, on CLOCK_MONOTONIC: moved onto the
    // three clocks by how long ago it was.
    *now = ClocksNow();
    const std::int64_t ago = MonotonicNow() - e.monotonicNs;
    const bool level = Level(s, e.kind == GpioEdgeKind::Rising ? 0xff : 0x00);
    if (level == s.active) {
      continue; // a change the queue lost the other half of
    }
    s.active = level;
    edge->active = level;
    edge->at = EdgeTime{now->raw - ago, now->real - ago, now->boot - ago};
    return EdgeWait::Edge;
  }
}

} // namespace

bool PollingForced() {
  const char *poll = std::getenv("LWCLKD_POLL");
  return poll != nullptr && std::strcmp(poll, "1") == 0;
}

EdgeTime ClocksNow() {
  timespec raw{};
  timespec real{};
  timespec boot{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  return EdgeTime{Ns(raw), Ns(real), Ns(boot)};
}

std::string OpenEdgeSource(EdgeSource &s, const DaemonOptions &o, EdgeTime *at) {
  s = EdgeSource{};
  s.port = o.port;
  s.mask = BitMaskOf(o);
  s.pattern = ActivePatternOf(o);
  std::uint8_t byte = 0;
  const std::string fault = WatchPort(o.port, s.watch, &byte);
  *at = ClocksNow();
  if (!fault.empty()) {
    return fault;
  }
  s.active = Level(s, byte);
  StartPolling(s, *at);
  s.forcedPoll = PollingForced();
  if (s.forcedPoll) {
    return "";
  }
  if (s.watch.reading == PortReading::Gpio) {
    s.way = EdgeWay::GpioEvents;
  } else if (s.watch.reading == PortReading::Fifo) {
    s.way = EdgeWay::Fifo;
  } else if (s.watch.reading == PortReading::Serial && ModemLineOf(o.bit) != 0) {
    const std::string refused = StartModemWait(s, ModemLineOf(o.bit));
    if (!refused.empty()) {
      s.note = "no thread for the modem line's wait (" + refused + "): polled instead";
      StartPolling(s, *at);
    }
  }
  return "";
}

std::string EdgeSourceText(const EdgeSource &s) {
  switch (s.way) {
  case EdgeWay::GpioEvents:
    return s.watch.description + "; edges by the kernel's line events, dated by the kernel";
  case EdgeWay::ModemWait:
    return s.watch.description + "; edges by the kernel's wait for the modem line (TIOCMIWAIT), "
                                 "dated on waking";
  case EdgeWay::Fifo:
    return s.watch.description + "; edges dated on waking";
  case EdgeWay::Poll:
    break;
  }
  return s.watch.description + "; read every millisecond" + (s.forcedPoll ? " (LWCLKD_POLL)" : "") +
         " (every 10 ms far from the locked seconds), an edge dated midway between reads";
}

EdgeWait WaitForEdge(EdgeSource &s, std::int64_t deadline, const volatile std::sig_atomic_t *stop,
                     LineEdge *edge, EdgeTime *now, std::string *fault) {
  switch (s.way) {
  case EdgeWay::GpioEvents:
    return FromGpioEvents(s, deadline, stop, edge, now, fault);
  case EdgeWay::Fifo:
    return FromFifo(s, deadline, stop, edge, now, fault);
  case EdgeWay::ModemWait:
    return FromModemWait(s, deadline, stop, edge, now, fault);
  case EdgeWay::Poll:
    break;
  }
  return Polled(s, deadline, stop, edge, now, fault);
}
