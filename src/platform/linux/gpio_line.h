// One GPIO line through its chip's character device, with libgpiod. Debian
// 12 ships libgpiod 1.6 and Debian 13 and current Raspberry Pi systems 2.x,
// whose API differs: gpio_line_v1.cpp and gpio_line_v2.cpp implement this
// header for each, and CMake builds the one that pkg-config's version of
// libgpiod fits. Chips are opened with the user's own rights
// (user_rights.h), and the consumer is "lwclk".
//
// A line is requested one of two ways:
// - OpenGpioLine: as an input whose level is read afresh (lwclk.exe's port
//   byte: FFh high, 00h low, so any -b reads it and -i chooses which level
//   is the pulse);
// - OpenGpioEdges: as an input with both edges detected, each timestamped
//   by the kernel (for a receiver timed at its edges, as lwclkd is).
//
// For lwclkd:
// - edge times are CLOCK_MONOTONIC in ns on both versions. libgpiod 2 asks
//   for that clock by name; the v1 interface stamps CLOCK_MONOTONIC from
//   kernel 5.7 on and CLOCK_REALTIME before, which gpio_line_v1.cpp tells
//   apart by the stamp's size and converts. CLOCK_MONOTONIC runs at the
//   rate NTP gives the system clock but is never stepped, so an edge keeps
//   its place across chronyd's first step; to send an edge as system time,
//   add CLOCK_REALTIME - CLOCK_MONOTONIC read right after its event (the
//   two differ only by steps);
// - the kernel queues the edges of a line (16 or more) until they are
//   read; reading them about once a second loses none;
// - WaitGpioEdge blocks on the line's descriptor; a signal ends the wait
//   with EINTR. To wait in poll(2) beside other descriptors (GpioLineFd),
//   first take edges with a timeout of 0 until none is left: libgpiod 2
//   reads several from the descriptor at once, and those no longer make it
//   readable;
// - the level can be read on a line requested for edges too;
// - a line is used by one thread at a time; opening takes the user's rights
//   for the opening thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/port_route.h"

struct GpioHandle; // the library's objects, as each version has them

struct GpioLine {
  GpioHandle *handle = nullptr; // nullptr while not open
};

// Opens `chip` (a name such as gpiochip0, a path, a number or a label) and
// requests line `offset` as an input with `bias`. "" or why not; on
// failure `gpio` stays closed.
std::string OpenGpioLine(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio);

// The same, with both edges detected.
std::string OpenGpioEdges(const std::string &chip, unsigned offset, GpioBias bias, GpioLine &gpio);

// The line's level as the port byte, read afresh. false with the errno value.
bool ReadGpioLine(const GpioLine &gpio, std::uint8_t *byte, int *reason);

enum class GpioEdgeKind : std::uint8_t { Rising, Falling };

struct GpioEdge {
  GpioEdgeKind kind = GpioEdgeKind::Rising;
  std::int64_t monotonicNs = 0; // the kernel's time of the edge, CLOCK_MONOTONIC
};

// The next edge of a line opened by OpenGpioEdges, waiting at most
// `timeoutNs` for it (below 0: no limit). 1 with `edge` filled, 0 when none
// came in time, -1 with the errno value (EINTR: a signal came).
int WaitGpioEdge(GpioLine &gpio, std::int64_t timeoutNs, GpioEdge *edge, int *reason);

// The descriptor that becomes readable when an edge is queued; -1 when the
// line is not open for edges.
int GpioLineFd(const GpioLine &gpio);

// The chip's kernel name (gpiochip0) once opened; "" before.
std::string GpioChipName(const GpioLine &gpio);

// Releases the line and closes its chip; harmless when not open.
void CloseGpioLine(GpioLine &gpio);

// The library as it runs: "libgpiod 1.6.3".
std::string GpioLibrary();
