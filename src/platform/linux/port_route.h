// How this machine reaches an I/O port address: the device a person named
// for it in the environment, the parport or serial tty that the kernel has
// at that address, or, last, raw port I/O.
//
// A program that reads a receiver through these routes (lwclk.exe's
// port_input.cpp, lwclkd) keeps to the rule of user_rights.h: a route's
// device file is opened with OpenAsRealUser, a GPIO line with
// gpio_line.h (which does so itself), and raw port I/O goes through
// ReadRawPort, which with raised rights reads only the receiver registers
// (RawPortRefusal gives the user the reason, before any read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PortWay : std::uint8_t {
  Raw,      // x86 port input through ioperm, or /dev/port
  Parallel, // a parport's status register (base + 1) through ppdev
  Serial,   // a tty's modem lines (TIOCMGET) as the UART's modem status register (base + 6)
  Device,   // a device file named in the environment: serial or parallel, as it answers
  Gpio,     // one GPIO line through its chip's character device
};

// The line's bias as a GPIO line request asks for it.
enum class GpioBias : std::uint8_t { AsIs, Disable, PullDown, PullUp };

struct PortRoute {
  PortWay way = PortWay::Raw;
  std::string device = {}; // the device file, or the GPIO chip as named
  std::uint16_t base = 0;  // Parallel and Serial: the kernel's base address of the port
  unsigned gpioLine = 0;   // Gpio: the line's offset on its chip
  GpioBias bias = GpioBias::AsIs;
  std::string origin = {}; // what chose this way: the variable, or the kernel's file
  std::string fault = {};  // not empty: the variable's value cannot be used, and why
};

// The prefix of the variables that name a device for a port address:
// LWCLK_PORT_3FE=/dev/ttyUSB0 (any case, leading zeros allowed).
inline constexpr char kPortVariablePrefix[] = "LWCLK_PORT_";

// Every port address named in `environment` ("NAME=value" entries, ending
// in nullptr), with the route its value asks for. Variables with an empty
// value are taken as unset; two for one address give a route with a fault.
struct NamedPort {
  std::uint16_t port = 0;
  PortRoute route;
};
std::vector<NamedPort> NamedPorts(const char *const *environment);

// The kernel's way to `port`, looked up under `root` ("" on a live system;
// tests pass a fake tree): a parport with base `port` - 1 in
// proc/sys/dev/parport/parportN/base-addr, else a serial tty with a UART at
// I/O base `port` - 6 in sys/class/tty/NAME/{port,type,io_type}. Raw when
// neither exists.
PortRoute KernelPortRoute(std::uint16_t port, const std::string &root);
