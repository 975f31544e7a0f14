// GPIO lines through libgpiod 2.x and the kernel's v2 interface.
#include "platform/linux/gpio_line.h"

#include "platform/linux/user_rights.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <gpiod.h>
#include <memory>
#include <new>
#include <vector>

// What an open line owns. A plain line has a request and no event buffer; a line opened for edges
// has both. `next` never passes `count`, and when the two are equal the buffer is used up and
// WaitGpioEdge turns to the kernel.
struct GpioHandle {
  gpiod_line_request *request = nullptr;
  gpiod_edge_event_buffer *events = nullptr; // edges only
  unsigned offset = 0;
  // A copy, because the chip info it comes from is freed when Request returns.
  std::string chipName;
  // Events read from the kernel and not yet handed out.
  std::size_t next = 0;
  std::size_t count = 0;
};

namespace {

// The kernel lists this as the line's holder, so gpioinfo shows it while the line is requested.
constexpr char kConsumer[] = "lwclk";
// Events read in one go; the kernel queues more behind them.
constexpr std::size_t kEventBatch = 16;

// The free function is part of the type, so the deleter carries no state. unique_ptr does not call
// it for a null pointer.
template <class T, void (*Free)(T *)> struct Freer {
  void operator()(T *p) const { Free(p); }
};
using Chip = std::unique_ptr<gpiod_chip, Freer<gpiod_chip, gpiod_chip_close>>;
using ChipInfo = std::unique_ptr<gpiod_chip_info, Freer<gpiod_chip_info, gpiod_chip_info_free>>;
using Settings =
    std::unique_ptr<gpiod_line_settings, Freer<gpiod_line_settings, gpiod_line_settings_free>>;
using LineConfig =
    std::unique_ptr<gpiod_line_config, Freer<gpiod_line_config, gpiod_line_config_free>>;
using RequestConfig =
    std::unique_ptr<gpiod_request_config, Freer<gpiod_request_config, gpiod_request_config_free>>;

// AsIs leaves the switch for the final return, which also catches a value outside the enumerators.
gpiod_line_bias BiasOf(GpioBias bias) {
  switch (bias) {
  case GpioBias::Disable:
    return GPIOD_LINE_BIAS_DISABLED;
  case GpioBias::PullDown:
    return GPIOD_LINE_BIAS_PULL_DOWN;
  case GpioBias::PullUp:
    return GPIOD_LINE_BIAS_PULL_UP;
  case GpioBias::AsIs:
    break;
  }
  return GPIOD_LINE_BIAS_AS_IS;
}

// all_of is true for an empty range, so empty text has to be ruled out first. A sign fails too:
// "-1" is not a number here.
bool AllDigits(const std::string &text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The label belongs to `info`; it is copied into the returned string before `info` is freed.
std::string LabelOf(gpiod_chip *chip) {
  const ChipInfo info(gpiod_chip_get_info(chip));
  return info != nullptr ? gpiod_chip_info_get_label(info.get()) : "";
}

// The chip as the user names it, as version 1 of the library looked it up:
// a number (gpiochipN), a path, a name under /dev, or a chip's label.
Chip OpenChip(const std::string &chip) {
  // "3" opens /dev/gpiochip3. The result is final even when the open fails, so a label made of
  // digits alone is not searched for.
  if (AllDigits(chip)) {
    return Chip(gpiod_chip_open(("/dev/gpiochip" + chip).c_str()));
  }
  if (chip.find('/') != std::string::npos) {
    return Chip(gpiod_chip_open(chip.c_str()));
  }
  const std::string byName = "/dev/" + chip;
  if (gpiod_is_gpiochip_device(byName.c_str())) {
    return Chip(gpiod_chip_open(byName.c_str()));
  }
  std::vector<std::string> chips;
  // If /dev cannot be listed, the list stays empty and the search ends in ENOENT.
  if (DIR *dev = opendir("/dev")) {
    while (const dirent *entry = readdir(dev)) {
      if (std::strncmp(entry->d_name, "gpiochip", 8) == 0) {
        chips.push_back(std::string("/dev/") + entry->d_name);
      }
    }
    closedir(dev);
  }
  // readdir promises no order. Sorting makes the same chip win each time when two share a label;
  // the order is that of text, so gpiochip10 comes before gpiochip2.
  std::sort(chips.begin(), chips.end());
  for (const std::string &path : chips) {
    if (!gpiod_is_gpiochip_device(path.c_str())) {
      continue;
    }
    Chip candidate(gpiod_chip_open(path.c_str()));
    if (candidate != nullptr && LabelOf(candidate.get()) == chip) {
      return candidate;
    }
  }
  // Set last, since the opens and closes above may have left another value and Request turns errno
  // into its message.
  errno = ENOENT;
  return nullptr;
}

// Does the work of both open functions. It returns "" on success, else the reason, and then `gpio`
// is left closed: a line it held before is given up even when the new open fails.
std::string Request(const std::string &chipName, unsigned offset, GpioBias bias, bool edges,
                    GpioLine &gpio) {
  // Comes first because the kernel refuses a line that is still requested, even by this same
  // process.
  CloseGpioLine(gpio);
  Chip chip;
  {
    // The lookup opens every chip it looks at: all with the user's rights.
    const AsRealUser user;
    // Cleared so that an old error is not reported as the lookup's. Without the user's rights no
    // chip is opened and EPERM is the reason.
    errno = user.Held() ? 0 : EPERM;
    chip = user.Held() ? OpenChip(chipName) : nullptr;
  }
  if (chip == nullptr) {
    return std::strerror(errno != 0 ? errno : ENOENT);
  }
  const ChipInfo info(gpiod_chip_get_info(chip.get()));
  if (info == nullptr) {
    return std::strerror(errno);
  }
  const std::size_t lines = gpiod_chip_info_get_num_lines(info.get());
  // Offsets count from 0: a chip with 54 lines takes 0 to 53, and 54 is refused here.
  if (offset >= lines) {
    return "the chip has only " + std::to_string(lines) + " lines";
  }
  const Settings settings(gpiod_line_settings_new());
  const LineConfig lineConfig(gpiod_line_config_new());
  const RequestConfig requestConfig(gpiod_request_config_new());
  if (settings == nullptr || lineConfig == nullptr || requestConfig == nullptr) {
    return std::strerror(ENOMEM);
  }
  gpiod_line_settings_set_direction(settings.get(), GPIOD_LINE_DIRECTION_INPUT);
  gpiod_line_settings_set_bias(settings.get(), BiasOf(bias));
  if (edges) {
    gpiod_line_settings_set_edge_detection(settings.get(), GPIOD_LINE_EDGE_BOTH);
    // The clock gpio_line.h promises, asked for by name (it is the default).
    gpiod_line_settings_set_event_clock(settings.get(), GPIOD_LINE_CLOCK_MONOTONIC);
  }
  if (gpiod_line_config_add_line_settings(lineConfig.get(), &offset, 1, settings.get()) != 0) {
    return std::strerror(errno);
  }
  gpiod_request_config_set_consumer(requestConfig.get(), kConsumer);
  // Allocated before the line is requested, so that running out of memory here leaves no request
  // to release.
  auto *handle = new (std::nothrow) GpioHandle;
  if (handle == nullptr) {
    return std::strerror(ENOMEM);
  }
  handle->offset = offset;
  handle->chipName = gpiod_chip_info_get_name(info.get());
  handle->request = gpiod_chip_request_lines(chip.get(), requestConfig.get(), lineConfig.get());
  if (handle->request != nullptr && edges) {
    handle->events = gpiod_edge_event_buffer_new(kEventBatch);
  }
  if (handle->request == nullptr || (edges && handle->events == nullptr)) {
    // Saved before the clean-up, whose calls may change errno. The half-built handle goes through
    // `gpio` so that CloseGpioLine frees whichever parts exist.
    const int reason = errno;
    gpio.handle = handle;
    CloseGpioLine(gpio);
    return std::strerror(reason);
  }
  gpio.handle = handle; // the request holds the line; the chip is closed
  return "";
}

} // namespace

// The line gets no event buffer, so WaitGpioEdge answers EBADF on it and GpioLineFd gives -1.
std::string OpenGpioLine(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio) {
  return Request(chip, offset, bias, false, gpio);
}

std::string OpenGpioEdges(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio) {
  return Request(chip, offset, bias, true, gpio);
}

// An active line sets all eight bits and an inactive one none, so a test of any bit gives the
// level.
bool ReadGpioLine(const GpioLine &gpio, std::uint8_t *byte, int *reason) {
  if (gpio.handle == nullptr) {
    *reason = EBADF;
    return false;
  }
  const gpiod_line_value value =
      gpiod_line_request_get_value(gpio.handle->request, gpio.handle->offset);
  if (value == GPIOD_LINE_VALUE_ERROR) {
    *reason = errno;
    return false;
  }
  *byte = value == GPIOD_LINE_VALUE_ACTIVE ? 0xff : 0x00;
  return true;
}

// Returns 1 with an edge, 0 when none came in time and -1 on failure. `reason` has a meaning only
// with -1.
int WaitGpioEdge(GpioLine &gpio, std::int64_t timeoutNs, GpioEdge *edge, int *reason) {
  GpioHandle *h = gpio.handle;
  if (h == nullptr || h->events == nullptr) {
    *reason = EBADF;
    return -1;
  }
  // Edges already read are handed out without a system call. If three are queued, the first call
  // reads all three and the next two return at once. A poll on the descriptor does not show edges
  // waiting in this buffer.
  if (h->next == h->count) {
    const int ready = gpiod_line_request_wait_edge_events(h->request, timeoutNs);
    if (ready <= 0) {
      *reason = errno;
      return ready;
    }
    // Overwrites the buffer, which is why it runs only after the last event was handed out. On
    // failure `next` and `count` stay equal, so the next call asks the kernel again.
    const int read = gpiod_line_request_read_edge_events(h->request, h->events, kEventBatch);
    if (read < 0) {
      *reason = errno;
      return -1;
    }
    h->next = 0;
    h->count = static_cast<std::size_t>(read);
    if (read == 0) {
      return 0;
    }
  }
  // The event belongs to the buffer and is not freed here; its values are copied out before
  // another read can replace it.
  gpiod_edge_event *event = gpiod_edge_event_buffer_get_event(h->events, h->next++);
  edge->kind = gpiod_edge_event_get_event_type(event) == GPIOD_EDGE_EVENT_RISING_EDGE
                   ? GpioEdgeKind::Rising
                   : GpioEdgeKind::Falling;
  edge->monotonicNs = static_cast<std::int64_t>(gpiod_edge_event_get_timestamp_ns(event));
  return 1;
}

// The descriptor remains the request's own: callers must not close it, and it is invalid after
// CloseGpioLine.
int GpioLineFd(const GpioLine &gpio) {
  if (gpio.handle == nullptr || gpio.handle->events == nullptr) {
    return -1;
  }
  return gpiod_line_request_get_fd(gpio.handle->request);
}

std::string GpioChipName(const GpioLine &gpio) {
  return gpio.handle != nullptr ? gpio.handle->chipName : "";
}

// Accepts a closed line and the partly built handle of a failed Request. Edges read but not handed
// out are lost.
void CloseGpioLine(GpioLine &gpio) {
  if (gpio.handle == nullptr) {
    return;
  }
  if (gpio.handle->request != nullptr) {
    gpiod_line_request_release(gpio.handle->request);
  }
  if (gpio.handle->events != nullptr) {
    gpiod_edge_event_buffer_free(gpio.handle->events);
  }
  delete gpio.handle;
  gpio.handle = nullptr;
}

std::string GpioLibrary() {
  return std::string("libgpiod ") + gpiod_api_version();
}
