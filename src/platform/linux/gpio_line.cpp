/*
 * Opens a GPIO chip through libgpiod, requests one of its lines as an input with the chosen bias,
 * and reads the level as a port byte. OpenGpioLine fills the GpioLine that ReadGpioLine and
 * GpioChipName then use; a failure after the chip is open closes it again and returns the reason
 * as text.
 */
#include "platform/linux/gpio_line.h"

#include "platform/linux/user_rights.h"

#include <cerrno>
#include <cstring>
#include <gpiod.h>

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

// The reason comes in by value, so the caller's errno is taken before gpiod_chip_close can change
// it.
std::string Closed(GpioLine &gpio, int reason) {
  gpiod_chip_close(gpio.chip);
  gpio.chip = nullptr;
  gpio.line = nullptr;
  return std::strerror(reason);
}

} // namespace

std::string OpenGpioLine(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio) {
  {
    // The lookup opens every chip it looks at: all with the user's rights.
    const AsRealUser user;
    // Without the user's rights no lookup is made and EPERM stands as the reason; otherwise errno
    // starts at 0, so an older error is not reported.
    errno = user.Held() ? 0 : EPERM;
    gpio.chip = user.Held() ? gpiod_chip_open_lookup(chip.c_str()) : nullptr;
  }
  if (gpio.chip == nullptr) {
    return std::strerror(errno != 0 ? errno : ENOENT);
  }
  const unsigned lines = gpiod_chip_num_lines(gpio.chip);
  if (offset >= lines) {
    gpiod_chip_close(gpio.chip);
    gpio.chip = nullptr;
    return "the chip has only " + std::to_string(lines) + " lines";
  }
  gpio.line = gpiod_chip_get_line(gpio.chip, offset);
  if (gpio.line == nullptr) {
    return Closed(gpio, errno);
  }
  if (gpiod_line_request_input_flags(gpio.line, kConsumer, BiasFlags(bias)) != 0) {
    return Closed(gpio, errno);
  }
  return "";
}

bool ReadGpioLine(const GpioLine &gpio, std::uint8_t *byte, int *reason) {
  const int value = gpiod_line_get_value(gpio.line);
  if (value < 0) {
    *reason = errno;
    return false;
  }
  *byte = value != 0 ? 0xff : 0x00;
  return true;
}

std::string GpioChipName(const GpioLine &gpio) {
  return gpio.chip != nullptr ? gpiod_chip_name(gpio.chip) : "";
}
