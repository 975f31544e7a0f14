// Whole numbers written as text in names and settings (a port's address in
// LWCLK_PORT_3FE, a GPIO line's offset, lwclkd's options): digits only, no
// sign and no white space, refused rather than wrapped when they do not
// fit. Plain arithmetic that reaches no machine, like hex_digit.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/hex_digit.h"

// "3FE", "3fe", "03FE": a port address of at most 16 bits.
inline bool ParseHexPort(std::string_view text, std::uint16_t *port) {
  if (text.empty()) {
    return false;
  }
  unsigned long value = 0;
  for (const char c : text) {
    const int d = HexDigitValue(c);
    if (d < 0) {
      return false;
    }
    value = value * 16 + static_cast<unsigned long>(d);
    if (value > 0xffff) {
      return false;
    }
  }
  *port = static_cast<std::uint16_t>(value);
  return true;
}

// Decimal digits up to `limit`; the value is checked after every digit, so
// that no count of digits can overflow it.
inline bool ParseDecimal(std::string_view text, unsigned long limit, unsigned long *out) {
  if (text.empty()) {
    return false;
  }
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > limit) {
      return false;
    }
  }
  *out = value;
  return true;
}
