// Which way a port address is reached: the variables that name a device,
// and the kernel's parports and serial ttys read from a fake /proc and /sys.
#include "platform/linux/port_route.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_files.h"

namespace {

// Builds an environment block like the process's own, ended by a null pointer. The vector is taken
// by value so that the terminator can be appended; the strings stay the caller's and must live
// through the call.
std::vector<NamedPort> Named(std::vector<const char *> entries) {
  entries.push_back(nullptr);
  return NamedPorts(entries.data());
}

TEST(NamedPorts, DevicesAndGpioLinesNamedForPortAddresses) {
  struct Case {
    const char *entry;
    std::uint16_t port;
    PortWay way;
    const char *device;
    unsigned line;
    GpioBias bias;
  };
  const Case cases[] = {
      {"LWCLK_PORT_3FE=/dev/ttyUSB0", 0x3fe, PortWay::Device, "/dev/ttyUSB0", 0, GpioBias::AsIs},
      {"LWCLK_PORT_03fe=/dev/ttyACM0", 0x3fe, PortWay::Device, "/dev/ttyACM0", 0, GpioBias::AsIs},
      {"LWCLK_PORT_279=/dev/parport0", 0x279, PortWay::Device, "/dev/parport0", 0, GpioBias::AsIs},
      {"LWCLK_PORT_279=gpio:gpiochip0:17", 0x279, PortWay::Gpio, "gpiochip0", 17, GpioBias::AsIs},
      {"LWCLK_PORT_FFFF=gpio:/dev/gpiochip1:0:pull-up", 0xffff, PortWay::Gpio, "/dev/gpiochip1", 0,
       GpioBias::PullUp},
      {"LWCLK_PORT_0=gpio:2:5:pull-down", 0, PortWay::Gpio, "2", 5, GpioBias::PullDown},
      {"LWCLK_PORT_279=gpio:pinctrl-bcm2711:4:disable", 0x279, PortWay::Gpio, "pinctrl-bcm2711", 4,
       GpioBias::Disable},
      {"LWCLK_PORT_279=gpio:a:label:3:as-is", 0x279, PortWay::Gpio, "a:label", 3, GpioBias::AsIs},
  };
  for (const Case &c : cases) {
    // An unrelated variable goes first, so exactly one result also proves that it was passed over.
    const std::vector<NamedPort> named = Named({"PATH=/bin", c.entry});
    ASSERT_EQ(named.size(), 1u) << c.entry;
    EXPECT_EQ(named[0].port, c.port) << c.entry;
    EXPECT_EQ(named[0].route.way, c.way) << c.entry;
    EXPECT_EQ(named[0].route.device, c.device) << c.entry;
    EXPECT_EQ(named[0].route.gpioLine, c.line) << c.entry;
    EXPECT_EQ(named[0].route.bias, c.bias) << c.entry;
    EXPECT_EQ(named[0].route.fault, "") << c.entry;
    // The origin is the variable's name as the user wrote it: LWCLK_PORT_03fe keeps its zero and
    // its lower case.
    EXPECT_EQ(named[0].route.origin, std::string(c.entry).substr(0, std::string(c.entry).find('=')))
        << c.entry;
  }
}

TEST(NamedPorts, NamesThatAreNoPortAddressAreNotLookedAt) {
  // Refused in turn: letters that are not hexadecimal, a number above FFFF, no number, another
  // variable's name, an empty value, no equals sign, and a prefix in lower case.
  EXPECT_TRUE(Named({"LWCLK_PORT_COM1=/dev/ttyS0", "LWCLK_PORT_10000=/dev/ttyS0",
                     "LWCLK_PORT_=/dev/ttyS0", "LWCLK_PORTS=/dev/ttyS0",
                     "LWCLK_PORT_3FE=", "LWCLK_PORT_3FE", "lwclk_port_3fe=/dev/ttyS0"})
                  .empty());
}

TEST(NamedPorts, GpioValuesWithoutChipOrLineAreFaults) {
  for (const char *value :
       {"gpio:gpiochip0", "gpio:gpiochip0:", "gpio::3", "gpio:gpiochip0:x", "gpio:gpiochip0:65536",
        "gpio:gpiochip0:3:pull-sideways", "gpio:gpiochip0:-1", "gpio:"}) {
    // Kept in a named string because the block holds only a pointer into it.
    const std::string entry = std::string("LWCLK_PORT_279=") + value;
    const std::vector<NamedPort> named = Named({entry.c_str()});
    // A malformed value still yields an entry, carrying the fault, so that a mistyped variable is
    // reported instead of being ignored.
    ASSERT_EQ(named.size(), 1u) << value;
    EXPECT_EQ(named[0].route.fault,
              "'" + std::string(value) +
                  "' is not gpio:CHIP:LINE or gpio:CHIP:LINE:BIAS (BIAS as-is, disable, "
                  "pull-down or pull-up)")
        << value;
  }
}

TEST(NamedPorts, TwoVariablesForOneAddressAreAFault) {
  const std::vector<NamedPort> named =
      Named({"LWCLK_PORT_3FE=/dev/ttyUSB0", "LWCLK_PORT_2FE=/dev/ttyUSB1",
             "LWCLK_PORT_03fe=/dev/ttyUSB2"});
  // 3FE and 03fe are the same address, so three variables give two entries in order of first
  // appearance. The fault stays with the shared address and leaves 2FE usable.
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].route.fault, "LWCLK_PORT_3FE and LWCLK_PORT_03fe both name this port");
  EXPECT_EQ(named[1].route.fault, "");
}

// A machine's /proc and /sys as far as the lookup reads them.
class KernelPorts : public ::testing::Test {
protected:
  void Put(const std::string &path, const std::string &text) {
    // Joined as strings on purpose: the path operator / would drop the root when its right side is
    // absolute, and the real /proc or /sys would be addressed.
    std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
    WriteFile(root + path, text);
  }
  // The attribute holds two decimal numbers separated by a tab; the first is the base address that
  // the expected routes are built on.
  void Parport(const std::string &name, const std::string &baseAddr) {
    Put("/proc/sys/dev/parport/" + name + "/base-addr", baseAddr);
  }
  // Unlike the parport's decimal text, the port is written in hexadecimal with 0x. A type of 0
  // means no UART, and in these tests an io_type of 0 stands for port I/O.
  void Tty(const std::string &name, const std::string &port, const std::string &type,
           const std::string &ioType) {
    Put("/sys/class/tty/" + name + "/port", port);
    Put("/sys/class/tty/" + name + "/type", type);
    Put("/sys/class/tty/" + name + "/io_type", ioType);
  }

  ScratchDir scratch;
  // Initialized from scratch, so it must stay declared after it: members are built in the order of
  // declaration.
  const std::string root = scratch.path;
};

TEST_F(KernelPorts, StatusRegistersOfParportsAndModemStatusRegistersOfUarts) {
  // A directory beside the parports that has no base-addr; the lookup must pass over it.
  Put("/proc/sys/dev/parport/default/timeslice", "200\n");
  // 888 is 378h. The status register lies one above the base, so port 379h must lead to this
  // device.
  Parport("parport0", "888\t1912\n");
  Parport("parport1", "632\t1656\n");
  Parport("parport10", "53264\t53272\n"); // a card at d010h
  Tty("ttyS0", "0x3F8\n", "4\n", "0\n");
  Tty("ttyS1", "0x2F8\n", "0\n", "0\n"); // no UART there
  Tty("ttyS2", "0x3E8\n", "4\n", "2\n"); // memory-mapped
  // The modem status register is the seventh, base plus 6: 2E8h + 6 = 2EEh.
  Tty("ttyS3", "0x2E8\n", "4\n", "0\n");
  Put("/sys/class/tty/tty0/dev", "4:0\n"); // a console: no port attribute
  struct Case {
    std::uint16_t port;
    PortWay way;
    const char *device;
    std::uint16_t base;
    const char *origin;
  };
  // A route other than Raw names the device, its base and the attribute it was found in; a Raw one
  // leaves all three empty or zero.
  const Case cases[] = {
      {0x379, PortWay::Parallel, "/dev/parport0", 0x378,
       "/proc/sys/dev/parport/parport0/base-addr"},
      {0x279, PortWay::Parallel, "/dev/parport1", 0x278,
       "/proc/sys/dev/parport/parport1/base-addr"},
      {0xd011, PortWay::Parallel, "/dev/parport10", 0xd010,
       "/proc/sys/dev/parport/parport10/base-addr"},
      {0x3fe, PortWay::Serial, "/dev/ttyS0", 0x3f8, "/sys/class/tty/ttyS0/port"},
      {0x2ee, PortWay::Serial, "/dev/ttyS3", 0x2e8, "/sys/class/tty/ttyS3/port"},
      // Other registers, a tty without a UART, a memory-mapped UART: raw.
      {0x378, PortWay::Raw, "", 0, ""},
      {0x37a, PortWay::Raw, "", 0, ""},
      {0x3fd, PortWay::Raw, "", 0, ""},
      {0x2fe, PortWay::Raw, "", 0, ""},
      {0x3ee, PortWay::Raw, "", 0, ""},
      {0x0000, PortWay::Raw, "", 0, ""},
  };
  for (const Case &c : cases) {
    const PortRoute route = KernelPortRoute(c.port, root);
    EXPECT_EQ(route.way, c.way) << std::hex << c.port;
    EXPECT_EQ(route.device, c.device) << std::hex << c.port;
    EXPECT_EQ(route.base, c.base) << std::hex << c.port;
    // The origin is given without the test's root in front, as the path would read on a real
    // machine.
    EXPECT_EQ(route.origin, c.origin) << std::hex << c.port;
  }
}

TEST_F(KernelPorts, AMachineWithoutParportsOrSerialPortsHasOnlyRawIo) {
  EXPECT_EQ(KernelPortRoute(0x279, root).way, PortWay::Raw);
  EXPECT_EQ(KernelPortRoute(0x3fe, root).way, PortWay::Raw);
  // Unreadable or empty attribute files are no port.
  Tty("ttyS0", "", "4\n", "0\n");
  // An empty text taken as base 0 would put a status register at port 1, which is why address 1 is
  // asked for below.
  Parport("parport0", "");
  EXPECT_EQ(KernelPortRoute(0x3fe, root).way, PortWay::Raw);
  EXPECT_EQ(KernelPortRoute(0x1, root).way, PortWay::Raw);
}

} // namespace
