#include "platform/linux/raw_port.h"

#include "platform/linux/user_rights.h"

#include <bitset>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define LWCLK_X86_PORTS 1
#endif

namespace {

const char *method = "ioperm";

#ifdef LWCLK_X86_PORTS
std::bitset<65536> granted;
// Asked once: a refusal (no CAP_SYS_RAWIO, a system-call filter) stays, and
// asking again at every sample would cost a system call a tick.
std::bitset<65536> refused;
int grantError = 0;

bool Granted(std::uint16_t port) {
  if (granted.test(port)) {
    return true;
  }
  if (refused.test(port)) {
    return false;
  }
  if (ioperm(port, 1, 1) != 0) {
    grantError = errno;
    refused.set(port);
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

bool ReadRawPort(std::uint16_t port, std::uint8_t *byte, int *reason) {
  if (!RawPortAllowed(port, RaisedRights())) {
    *reason = EPERM;
    return false;
  }
#ifdef LWCLK_X86_PORTS
  if (Granted(port)) {
    *byte = inb(port);
    method = "ioperm";
    return true;
  }
#endif
  if (ReadDevPort(port, byte)) {
    method = "/dev/port";
    return true;
  }
  *reason = devPortError;
#ifdef LWCLK_X86_PORTS
  // A kernel without /dev/port: why ioperm said no tells the user more.
  if (devPortError == ENOENT) {
    *reason = grantError;
  }
#endif
  return false;
}

const char *RawPortMethod() {
  return method;
}
