// The receiver's port on Linux: how each port address is reached.
#pragma once

#include <cstdint>
#include <string>

// At start: the environment's choices (LWCLK_PORT_<hex>, LWCLK_DTR,
// LWCLK_RTS, LWCLK_SHOW_PORT, LWCLK_RECORD), and the devices named there
// opened, so that a receiver powered from a tty has the initial delay to
// settle. A device that fails is reported at the first read of its port.
void StartReceiverPorts();

// ---- For a program that waits for the line to change (lwclkd) ----------

struct SerialLine;
struct GpioLine;

// The ways a port is read once it is open.
enum class PortReading : std::uint8_t { Raw, Parallel, Serial, Gpio, Fifo };

struct PortWatch {
  PortReading reading = PortReading::Raw;
  int fd = -1;                        // Parallel, Serial and Fifo: the open device
  const SerialLine *serial = nullptr; // Serial
  GpioLine *gpio = nullptr;           // Gpio
  std::string description = {};       // the way, as LWCLK_SHOW_PORT names it
};

// At start, in place of StartReceiverPorts: the same devices opened, the
// same LWCLK_DTR and LWCLK_RTS, but nothing recorded (LWCLK_RECORD is
// lwclk.exe's, whose file counts ticks). With `gpioEdges` a GPIO line is
// requested with both its edges detected (OpenGpioEdges), its level still
// read as before.
void StartWatchedPorts(bool gpioEdges = false);

// Opens `port` as the first ReadPortByte would, by the same ways, and reads
// it once into *byte. "" or the text of the error line ("cannot read I/O
// port 03feh through /dev/ttyUSB0: No such file or directory").
std::string WatchPort(std::uint16_t port, PortWatch &watch, std::uint8_t *byte);

// The byte of `port`, opened by WatchPort, read afresh; "" or the error's
// text, as above.
std::string ReadWatchedPort(std::uint16_t port, std::uint8_t *byte);
