// One GPIO line, read through its chip's character device with libgpiod.
// Its level appears in every bit of the port byte (FFh high, 00h low), so
// any -b reads it and -i chooses which level is the pulse.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/port_route.h"

struct gpiod_chip;
struct gpiod_line;

struct GpioLine {
  gpiod_chip *chip = nullptr;
  gpiod_line *line = nullptr;
};

// Opens `chip` (a name such as gpiochip0, a path, a number or a label) and
// requests line `offset` as an input with `bias`. "" or why not.
std::string OpenGpioLine(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio);

// The line's level as the port byte, read afresh. false with the errno value.
bool ReadGpioLine(const GpioLine &gpio, std::uint8_t *byte, int *reason);

// The chip's kernel name (gpiochip0) once opened.
std::string GpioChipName(const GpioLine &gpio);
