// GPIO lines through libgpiod 1.x (1.5 or later: the bias flags), its v1
// API and the kernel's v1 interface.
#include "platform/linux/gpio_line.h"

#include "platform/linux/user_rights.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gpiod.h>
#include <new>
#include <time.h>

// Created only once the line request has succeeded, so a non-null handle means an open chip with a
// requested line. CloseGpioLine frees it.
struct GpioHandle {
  gpiod_chip *chip = nullptr; // owns the line
  gpiod_line *line = nullptr;
  // Tells which request was made: WaitGpioEdge and GpioLineFd turn down a line that was requested
  // without edge events.
  bool edges = false;
};

namespace {

constexpr char kConsumer[] = "lwclk";

int BiasFlags(GpioBias bias) {
  switch (bias) {
  case GpioBias::Disable:
    return GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
  case GpioBias::PullDown:
    return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
  case GpioBias::PullUp:
    return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
  case GpioBias::AsIs:
    break;
  }
  return 0;
}

// The seconds are widened before the multiplication, so a 32-bit time_t cannot overflow it: 2 s
// and 5 ns give 2000000005.
std::int64_t Nanos(const timespec &t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::int64_t Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return Nanos(t);
}

// Kernels before 5.7 stamp v1 events with CLOCK_REALTIME, later ones with
// CLOCK_MONOTONIC. The event has just been read, so its stamp lies near
// the one clock it was taken on (the two are decades apart): one nearer
// the system time is moved onto CLOCK_MONOTONIC by their difference now.
std::int64_t MonotonicOf(const timespec &stamp) {
  const std::int64_t at = Nanos(stamp);
  const std::int64_t monotonic = Now(CLOCK_MONOTONIC);
  const std::int64_t realtime = Now(CLOCK_REALTIME);
  // With the monotonic clock at 100 s and the system time at 1000 s, a stamp of 998 s lies 2 s
  // from the latter and 898 s from the former, so it becomes 998 - 900 = 98 s.
  if (std::llabs(at - realtime) < std::llabs(at - monotonic)) {
    return at - (realtime - monotonic);
  }
  return at;
}

// Does the work of both openers. Whatever `gpio` held is closed first and its handle is set only
// at the very end, so each early return leaves it closed; until then `opened` has to be closed by
// hand.
std::string Request(const std::string &chip, unsigned offset, GpioBias bias, bool edges,
                    GpioLine &gpio) {
  CloseGpioLine(gpio);
  gpiod_chip *opened = nullptr;
  {
    // The lookup opens every chip it looks at: all with the user's rights.
    const AsRealUser user;
    errno = user.Held() ? 0 : EPERM;
    opened = user.Held() ? gpiod_chip_open_lookup(chip.c_str()) : nullptr;
  }
  if (opened == nullptr) {
    return std::strerror(errno != 0 ? errno : ENOENT);
  }
  // Offsets count from 0: a chip with 54 lines takes 0 to 53.
  const unsigned lines = gpiod_chip_num_lines(opened);
  if (offset >= lines) {
    gpiod_chip_close(opened);
    return "the chip has only " + std::to_string(lines) + " lines";
  }
  gpiod_line *line = gpiod_chip_get_line(opened, offset);
  const int flags = BiasFlags(bias);
  if (line == nullptr || (edges ? gpiod_line_request_both_edges_events_flags(line, kConsumer, flags)
                                : gpiod_line_request_input_flags(line, kConsumer, flags)) != 0) {
    // Saved first, because closing the chip may change errno.
    const int reason = errno;
    gpiod_chip_close(opened);
    return std::strerror(reason);
  }
  gpio.handle = new (std::nothrow) GpioHandle{opened, line, edges};
  // The nothrow form turns a failed allocation into a returned message, and closing the chip gives
  // up the line just requested.
  if (gpio.handle == nullptr) {
    gpiod_chip_close(opened);
    return std::strerror(ENOMEM);
  }
  return "";
}

} // namespace

std::string OpenGpioLine(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio) {
  return Request(chip, offset, bias, false, gpio);
}

std::string OpenGpioEdges(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio) {
  return Request(chip, offset, bias, true, gpio);
}

bool ReadGpioLine(const GpioLine &gpio, std::uint8_t *byte, int *reason) {
  if (gpio.handle == nullptr) {
    *reason = EBADF;
    return false;
  }
  const int value = gpiod_line_get_value(gpio.handle->line);
  if (value < 0) {
    *reason = errno;
    return false;
  }
  *byte = value != 0 ? 0xff : 0x00;
  return true;
}

int WaitGpioEdge(GpioLine &gpio, std::int64_t timeoutNs, GpioEdge *edge, int *reason) {
  if (gpio.handle == nullptr || !gpio.handle->edges) {
    *reason = EBADF;
    return -1;
  }
  // 1500000000 ns splits into 1 s and 500000000 ns. A negative timeout is split as well, but the
  // call below then gets nullptr, which waits without limit.
  timespec limit{};
  limit.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
  limit.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
  const int ready = gpiod_line_event_wait(gpio.handle->line, timeoutNs >= 0 ? &limit : nullptr);
  // 0 is a timeout and -1 an error. `reason` is written in both cases but means something only
  // with -1.
  if (ready <= 0) {
    *reason = errno;
    return ready;
  }
  gpiod_line_event event{};
  if (gpiod_line_event_read(gpio.handle->line, &event) != 0) {
    *reason = errno;
    return -1;
  }
  edge->kind = event.event_type == GPIOD_LINE_EVENT_RISING_EDGE ? GpioEdgeKind::Rising
                                                                : GpioEdgeKind::Falling;
  // Converted right after the read, since MonotonicOf compares the stamp with both clocks as they
  // stand at that moment.
  edge->monotonicNs = MonotonicOf(event.ts);
  return 1;
}

int GpioLineFd(const GpioLine &gpio) {
  if (gpio.handle == nullptr) {
    return -1;
  }
  return gpio.handle->edges ? gpiod_line_event_get_fd(gpio.handle->line) : -1;
}

std::string GpioChipName(const GpioLine &gpio) {
  return gpio.handle != nullptr ? gpiod_chip_name(gpio.handle->chip) : "";
}

void CloseGpioLine(GpioLine &gpio) {
  if (gpio.handle == nullptr) {
    return;
  }
  gpiod_chip_close(gpio.handle->chip); // releases the line
  delete gpio.handle;
  // Cleared so that a second close returns early and Request can fill the same GpioLine again.
  gpio.handle = nullptr;
}

std::string GpioLibrary() {
  return std::string("libgpiod ") + gpiod_version_string();
}
