// A receiver powered from a serial port's DTR and RTS. When the port that
// the receiver is read at is a UART's modem status register (base + 6 of a
// port in the BIOS's table of serial ports at 0040:0000h), LWCLK_DTR and
// LWCLK_RTS (0 or 1) hold the two lines so in its modem control register
// (base + 4, bits 0 and 1) for the run; every way out puts them back as
// they were. A variable that is not set leaves its line as it is: nothing
// in DOS raises the lines for a program, as opening a tty does on Linux.
#include <cstdio>
#include <cstdlib>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

constexpr std::uint8_t Dtr = 0x01;
constexpr std::uint8_t Rts = 0x02;

// The modem control register while the run holds its lines, else 0; the
// two bits as they were before.
static std::uint16_t ControlPort = 0;
static std::uint8_t LinesBefore = 0;

static std::uint8_t InByte(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

static void OutByte(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

// Bits 0 and 1 of the register set to `lines`, the others as they are
// (OUT2 gates a serial driver's interrupt, for one).
static void SetLines(std::uint16_t port, std::uint8_t lines) {
  OutByte(port, static_cast<std::uint8_t>((InByte(port) & ~(Dtr | Rts)) | lines));
}

void PrepareReceiverPort(std::uint16_t port) {
  for (int com = 1; com <= 4; ++com) {
    const std::uint16_t base = PeekWord(0x0040, static_cast<std::uint16_t>(2 * (com - 1)));
    if (base == 0 || static_cast<std::uint16_t>(base + 6) != port) {
      continue;
    }
    const auto control = static_cast<std::uint16_t>(base + 4);
    const auto before = static_cast<std::uint8_t>(InByte(control) & (Dtr | Rts));
    std::uint8_t lines = before;
    // DTR is bit 0, RTS bit 1.
    static const char *const Names[2] = {"LWCLK_DTR", "LWCLK_RTS"};
    for (std::uint8_t i = 0; i < 2; ++i) {
      const char *value = EnvironmentValue(Names[i]);
      const auto bit = static_cast<std::uint8_t>(i + 1);
      if (value == nullptr || *value == '\0') {
        continue;
      }
      if ((value[0] == '0' || value[0] == '1') && value[1] == '\0') {
        lines = static_cast<std::uint8_t>(value[0] == '1' ? lines | bit : lines & ~bit);
        continue;
      }
      // As a port that cannot be read ends the run elsewhere.
      std::printf("Error: cannot read I/O port %04xh through COM%d: %s is '%s', not 0 or 1\n", port,
                  com, Names[i], value);
      std::exit(1);
    }
    if (lines != before) {
      LinesBefore = before;
      ControlPort = control;
      SetLines(control, lines);
    }
    return;
  }
}

void ReleaseReceiverPort() {
  if (ControlPort == 0) {
    return;
  }
  SetLines(ControlPort, LinesBefore);
  ControlPort = 0;
}
