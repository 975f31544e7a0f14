// The receiver line's port. A port address is reached, in this order,
// through the device named for it in the environment (LWCLK_PORT_<hex>),
// through the parport or serial tty the kernel has at that address, or by
// raw port I/O. Each port is opened once and kept open for the run.
#include "platform/linux/port_input.h"

#include "platform/linux/exit_paths.h"
#include "platform/linux/gpio_line.h"
#include "platform/linux/line_recorder.h"
#include "platform/linux/parallel_status.h"
#include "platform/linux/port_route.h"
#include "platform/linux/raw_port.h"
#include "platform/linux/serial_line.h"
#include "platform/linux/user_rights.h"
#include "platform/platform.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern char **environ;

namespace {

// How a port is read once it is open.
enum class Reader : std::uint8_t { None, Raw, Parallel, Serial, Gpio };

struct Receiver {
  std::uint16_t port = 0;
  PortRoute route;
  Reader reader = Reader::None;
  int fd = -1;
  SerialLine serial;
  GpioLine gpio;
  std::string fault;         // None: why the port cannot be read
  std::string refusedReason; // Raw after the kernel's device refused: its reason
  std::string description;   // the way taken, once read
};

// Fixed storage: the exit paths walk it from a signal handler.
std::array<Receiver, 8> receivers;
volatile std::sig_atomic_t receiverCount = 0;

ModemControl modemControl;
std::string modemControlFault;
bool showWay = false;

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// The device as the error line and the description name it.
std::string DeviceName(const Receiver &r) {
  if (r.route.way == PortWay::Gpio) {
    const std::string chip = GpioChipName(r.gpio);
    return "GPIO line " + std::to_string(r.route.gpioLine) + " of " +
           (chip.empty() ? r.route.device : chip);
  }
  return r.route.device;
}

std::string Description(const Receiver &r) {
  std::string origin;
  if (r.route.way == PortWay::Parallel) {
    origin = ", the parport at " + Hex4(r.route.base) + "h in " + r.route.origin;
  } else if (r.route.way == PortWay::Serial) {
    origin = ", the UART at " + Hex4(r.route.base) + "h in " + r.route.origin;
  } else if (r.route.way != PortWay::Raw) {
    origin = ", named by " + r.route.origin;
  }
  switch (r.reader) {
  case Reader::Parallel:
    return "status register of " + r.route.device + " (ppdev)" + origin;
  case Reader::Serial:
    return "modem lines of " + r.route.device + " (TIOCMGET; DTR " +
           (modemControl.dtr ? "on" : "off") + ", RTS " + (modemControl.rts ? "on" : "off") + ")" +
           origin;
  case Reader::Gpio:
    return DeviceName(r) + ", its level in every bit" + origin;
  case Reader::Raw:
    return std::string("raw port I/O (") + RawPortMethod() + ")" +
           (r.refusedReason.empty() ? "" : "; " + r.route.device + " refused: " + r.refusedReason);
  case Reader::None:
    break;
  }
  return "";
}

// Opens r's device file: a tty (its modem lines) or a ppdev port (its status
// register), as `way` expects; Device takes either. Opened with the user's
// own rights, whatever the program file adds (user_rights.h).
std::string OpenDevice(Receiver &r, PortWay way) {
  const int fd = OpenAsRealUser(r.route.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::strerror(errno);
  }
  std::string fault;
  if (isatty(fd) != 0 && way != PortWay::Parallel) {
    fault = modemControlFault;
    if (fault.empty()) {
      fault = StartSerialLine(fd, modemControl, r.serial);
    }
    if (fault.empty()) {
      r.reader = Reader::Serial;
    } else {
      RestoreSerialLine(r.serial);
    }
  } else if (way == PortWay::Serial) {
    fault = "not a tty";
  } else {
    const int refused = StartParallelPort(fd);
    if (refused == 0) {
      r.reader = Reader::Parallel;
    } else if (refused == ENOTTY || (refused == EINVAL && way == PortWay::Device)) {
      fault = "neither a serial tty nor a parallel port (ppdev)";
    } else {
      fault = std::strerror(refused);
    }
  }
  if (!fault.empty()) {
    close(fd);
    return fault;
  }
  r.fd = fd;
  return "";
}

void Open(Receiver &r) {
  if (!r.route.fault.empty()) {
    r.fault = r.route.fault;
    return;
  }
  switch (r.route.way) {
  case PortWay::Raw:
    // Refused before a byte is read, where the rights are the program file's.
    r.fault = RawPortRefusal(r.port);
    r.reader = r.fault.empty() ? Reader::Raw : Reader::None;
    return;
  case PortWay::Gpio:
    r.fault = OpenGpioLine(r.route.device, r.route.gpioLine, r.route.bias, r.gpio);
    if (r.fault.empty()) {
      r.reader = Reader::Gpio;
    }
    return;
  case PortWay::Device:
    r.fault = OpenDevice(r, PortWay::Device);
    return;
  case PortWay::Parallel:
  case PortWay::Serial: {
    const std::string refused = OpenDevice(r, r.route.way);
    if (!refused.empty()) {
      // The kernel's own device refused (the user is not in its group, say):
      // raw port I/O may still be permitted, as before these devices were used.
      // Where it is not (raised rights at another register, say), the
      // device's refusal is the error, at the first read.
      if (RawPortRefusal(r.port).empty()) {
        r.refusedReason = refused;
        r.reader = Reader::Raw;
      } else {
        r.fault = refused;
      }
    }
    return;
  }
  }
}

Receiver *Add(std::uint16_t port, const PortRoute &route) {
  if (receiverCount >= static_cast<std::sig_atomic_t>(receivers.size())) {
    return nullptr;
  }
  Receiver &r = receivers[static_cast<std::size_t>(receiverCount)];
  r.port = port;
  r.route = route;
  receiverCount = receiverCount + 1; // counted once whole: the exit paths may walk it
  return &r;
}

Receiver *Find(std::uint16_t port) {
  for (std::sig_atomic_t i = 0; i < receiverCount; ++i) {
    if (receivers[static_cast<std::size_t>(i)].port == port) {
      return &receivers[static_cast<std::size_t>(i)];
    }
  }
  return nullptr;
}

[[noreturn]] void Unreadable(const Receiver &r, const std::string &reason) {
  std::string what = "cannot read I/O port " + Hex4(r.port) + "h";
  if (r.route.way != PortWay::Raw) {
    what += " through " + (r.route.fault.empty() ? DeviceName(r) : r.route.origin);
  }
  EndWithError(what + ": " + reason);
}

std::uint8_t ReadOpen(Receiver &r) {
  std::uint8_t byte = 0;
  int reason = 0;
  bool ok = false;
  switch (r.reader) {
  case Reader::Raw:
    ok = ReadRawPort(r.port, &byte, &reason);
    if (!ok && !r.refusedReason.empty()) {
      // Neither way works: the device's refusal is what the user can mend.
      Unreadable(r, r.refusedReason);
    }
    break;
  case Reader::Parallel:
    ok = ReadParallelStatus(r.fd, &byte, &reason);
    break;
  case Reader::Serial:
    ok = ReadSerialLine(r.serial, &byte, &reason);
    break;
  case Reader::Gpio:
    ok = ReadGpioLine(r.gpio, &byte, &reason);
    break;
  case Reader::None:
    Unreadable(r, r.fault);
  }
  if (!ok) {
    Unreadable(r, std::strerror(reason));
  }
  return byte;
}

void AtExit() {
  int reason = 0;
  if (!FinishRecording(&reason)) {
    // Reported like the other failures; the recording is what was asked for.
    std::printf("Error: cannot write the recording %s: %s\n", RecordingPath().c_str(),
                std::strerror(reason));
    std::fflush(stdout);
    CloseReceiverForExit();
    _exit(1);
  }
  CloseReceiverForExit();
}

} // namespace

void StartReceiverPorts() {
  const char *recording = std::getenv("LWCLK_RECORD");
  StartRecorder(recording, recording != nullptr && *recording != '\0' ? ReadPcClock() : 0);
  modemControlFault =
      ModemControlFrom(std::getenv("LWCLK_DTR"), std::getenv("LWCLK_RTS"), modemControl);
  const char *show = std::getenv("LWCLK_SHOW_PORT");
  showWay = show != nullptr && *show != '\0' && std::strcmp(show, "0") != 0;
  std::atexit(AtExit);
  for (const NamedPort &named : NamedPorts(environ)) {
    Receiver *r = Add(named.port, named.route);
    if (r == nullptr) {
      break; // more than any machine has receivers: reading the rest is an error
    }
    Open(*r);
  }
}

// Named devices are opened at the start (StartReceiverPorts), a port found
// through its address at the first sample.
void PrepareReceiverPort(std::uint16_t) {}

std::uint8_t ReadPortByte(std::uint16_t port) {
  Receiver *r = Find(port);
  if (r == nullptr) {
    r = Add(port, KernelPortRoute(port, ""));
    if (r == nullptr) {
      EndWithError("cannot read I/O port " + Hex4(port) + "h: too many ports");
    }
    Open(*r);
  }
  const std::uint8_t byte = ReadOpen(*r);
  if (r->description.empty()) {
    r->description = Description(*r);
    if (showWay) {
      std::fprintf(stderr, "lwclk: I/O port %04xh: %s\n", static_cast<unsigned>(port),
                   r->description.c_str());
    }
  }
  const std::string unwritten = RecordSample(port, byte, r->description);
  if (!unwritten.empty()) {
    EndWithError("cannot write the recording " + RecordingPath() + ": " + unwritten);
  }
  return byte;
}

void CloseReceiverForExit() {
  int reason = 0;
  FinishRecording(&reason);
  for (std::sig_atomic_t i = 0; i < receiverCount; ++i) {
    RestoreSerialLine(receivers[static_cast<std::size_t>(i)].serial);
  }
}
