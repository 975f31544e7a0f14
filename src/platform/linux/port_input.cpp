// The receiver line's port: x86 port input once ioperm has granted the
// port, else a byte of /dev/port at the port's offset.
#include "platform/linux/exit_paths.h"
#include "platform/platform.h"

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define LWCLK_X86_PORTS 1
#endif

namespace {

[[noreturn]] void PortUnreadable(std::uint16_t port, int reason) {
  // The line feed ends whatever progress line the attempt has open, so the
  // error stands on a line of its own.
  std::printf("\nError: cannot read I/O port %04xh: %s\n", static_cast<unsigned>(port),
              std::strerror(reason));
  std::fflush(stdout); // the line before the cursor's bytes, which bypass stdio
  RestoreCursorForExit();
  EndWinCriticalForExit();
  std::exit(1);
}

#ifdef LWCLK_X86_PORTS
std::bitset<65536> granted;
int grantError = 0;

bool Granted(std::uint16_t port) {
  if (granted.test(port)) {
    return true;
  }
  if (ioperm(port, 1, 1) != 0) {
    grantError = errno;
    return false;
  }
  granted.set(port);
  return true;
}
#endif

int devPort = -1;
int devPortError = 0;

bool ReadDevPort(std::uint16_t port, std::uint8_t *byte) {
  if (devPort < 0 && devPortError == 0) {
    devPort = open("/dev/port", O_RDONLY | O_CLOEXEC);
    if (devPort < 0) {
      devPortError = errno;
    }
  }
  if (devPort < 0) {
    return false;
  }
  const ssize_t got = pread(devPort, byte, 1, port);
  if (got == 1) {
    return true;
  }
  devPortError = got < 0 ? errno : EIO;
  return false;
}

} // namespace

std::uint8_t ReadPortByte(std::uint16_t port) {
#ifdef LWCLK_X86_PORTS
  if (Granted(port)) {
    return inb(port);
  }
#endif
  std::uint8_t byte = 0;
  if (ReadDevPort(port, &byte)) {
    return byte;
  }
#ifdef LWCLK_X86_PORTS
  // A kernel without /dev/port: why ioperm said no tells the user more.
  if (devPortError == ENOENT) {
    PortUnreadable(port, grantError);
  }
#endif
  PortUnreadable(port, devPortError);
}
