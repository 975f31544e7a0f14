// The instants of one change of the receiver line, on the three clocks
// lwclkd reads at once, in nanoseconds.
#pragma once

#include <cstdint>

struct EdgeTime {
  // CLOCK_MONOTONIC_RAW: the lock counts seconds on it, since no time daemon
  // steps it or changes its rate.
  std::int64_t raw = 0;
  // CLOCK_REALTIME: the system time the sample holds up against the second.
  std::int64_t real = 0;
  // CLOCK_BOOTTIME: it runs on through a suspend, during which the raw
  // clock stands still.
  std::int64_t boot = 0;
};

// The line became active (a pulse: the carrier is reduced) or idle.
struct LineEdge {
  bool active = false;
  EdgeTime at;
  // How far apart the two readings lie between which the change happened:
  // 0 where the edge carries its own time (a kernel timestamp, a wake on
  // the change), the time between two reads where it is polled and dated
  // midway between them.
  std::int64_t spanNs = 0;
};

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
