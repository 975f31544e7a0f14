/*
 * Reads a tty's modem inputs as one status byte and sets its two output lines. ModemControlFrom
 * settles the levels, StartSerialLine applies them and keeps the old settings in the SerialLine,
 * and RestoreSerialLine puts those back. The descriptor is borrowed and never closed here, so it
 * must stay open until the restore.
 */
#include "platform/linux/serial_line.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

// CTS and DCD on together give 0x10 | 0x80 = 0x90.
std::uint8_t ModemStatusByte(int modemLines) {
  std::uint8_t byte = 0;
  if ((modemLines & TIOCM_CTS) != 0) {
    byte |= 0x10;
  }
  if ((modemLines & TIOCM_DSR) != 0) {
    byte |= 0x20;
  }
  if ((modemLines & TIOCM_RNG) != 0) {
    byte |= 0x40;
  }
  if ((modemLines & TIOCM_CAR) != 0) {
    byte |= 0x80;
  }
  return byte;
}

namespace {

std::string LineState(const char *name, const char *value, bool &state) {
  if (value == nullptr || *value == '\0') {
    return "";
  }
  // Any other text leaves state as the caller set it.
  if (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0) {
    state = *value == '1';
    return "";
  }
  return std::string(name) + " is '" + value + "', not 0 or 1";
}

} // namespace

std::string ModemControlFrom(const char *dtr, const char *rts, ModemControl &control) {
  std::string fault = LineState("LWCLK_DTR", dtr, control.dtr);
  if (fault.empty()) {
    fault = LineState("LWCLK_RTS", rts, control.rts);
  }
  return fault;
}

std::string StartSerialLine(int fd, const ModemControl &control, SerialLine &line) {
  line.fd = fd;
  // First the read, so that a tty without modem lines is left untouched.
  std::uint8_t byte = 0;
  int reason = 0;
  if (!ReadSerialLine(line, &byte, &reason)) {
    return std::strerror(reason);
  }
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    return std::strerror(errno);
  }
  if ((settings.c_cflag & CLOCAL) == 0) {
    line.saved = settings;
    settings.c_cflag |= CLOCAL;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
      return std::strerror(errno);
    }
    // Set only once the change has taken effect. A failure further down leaves it set, so the
    // caller must restore before closing fd.
    line.restoreSaved = true;
  }
  // Each line goes into one mask: DTR on and RTS off give on = TIOCM_DTR, off = TIOCM_RTS. An
  // empty mask needs no call.
  int on = 0;
  int off = 0;
  (control.dtr ? on : off) |= TIOCM_DTR;
  (control.rts ? on : off) |= TIOCM_RTS;
  if ((on != 0 && ioctl(fd, TIOCMBIS, &on) != 0) || (off != 0 && ioctl(fd, TIOCMBIC, &off) != 0)) {
    return std::strerror(errno);
  }
  return "";
}

bool ReadSerialLine(const SerialLine &line, std::uint8_t *byte, int *reason) {
  int lines = 0;
  if (ioctl(line.fd, TIOCMGET, &lines) != 0) {
    *reason = errno;
    return false;
  }
  *byte = ModemStatusByte(lines);
  return true;
}

void RestoreSerialLine(SerialLine &line) {
  // A line never changed or already restored is left alone, so repeated calls do no harm.
  if (line.restoreSaved) {
    tcsetattr(line.fd, TCSANOW, &line.saved);
    line.restoreSaved = false;
  }
}
