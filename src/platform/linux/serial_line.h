// A serial tty's modem lines, read as the UART's modem status register, so
// that a receiver on CTS, DSR, RI or DCD keeps the hook-up it has on DOS.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>

// The modem status register's bits from TIOCMGET's line states: CTS bit 4,
// DSR bit 5, RI bit 6, DCD bit 7. The change bits 0 to 3 read 0: the kernel
// gives the states, not what changed since the last read.
std::uint8_t ModemStatusByte(int modemLines);

// The output lines that power a receiver, as the tty is to hold them.
struct ModemControl {
  bool dtr = true;
  bool rts = true;
};

// The states chosen by LWCLK_DTR and LWCLK_RTS (each 0 or 1; unset or empty
// keeps the line on, as opening the tty leaves it). "" or what is wrong.
std::string ModemControlFrom(const char *dtr, const char *rts, ModemControl &control);

struct SerialLine {
  int fd = -1;
  termios saved{}; // the settings to give back at the end
  bool restoreSaved = false;
};

// Takes over `fd`, an open tty: sets CLOCAL, so a receiver on DCD cannot
// hang the tty up, sets DTR and RTS as `control` asks and reads the lines
// once. "" or why the tty cannot be used (a pseudo-terminal has no modem
// lines: TIOCMGET fails).
std::string StartSerialLine(int fd, const ModemControl &control, SerialLine &line);

// The modem status byte, read afresh. false with the errno value.
bool ReadSerialLine(const SerialLine &line, std::uint8_t *byte, int *reason);

// Gives the tty its settings back. Async-signal-safe.
void RestoreSerialLine(SerialLine &line);
