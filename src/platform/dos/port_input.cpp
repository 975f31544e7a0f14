#include "platform/platform.h"

// Real mode: nothing stands between the program and the port.
std::uint8_t ReadPortByte(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
