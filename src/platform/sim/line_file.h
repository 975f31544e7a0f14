// The receiver line read from a line file, looked up as virtual time runs.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/sim_hooks.h"

struct LineSignal {
  std::vector<std::int64_t> ends; // end of each segment, µs from virtual 0
  std::vector<std::uint8_t> bytes;
  std::size_t cursor = 0; // the segment of the last lookup
};

void StartLineSignal(LineSignal &line, const std::vector<LineSegment> &segments);

// The byte at virtual time `now`. Time only moves forward, so the cursor
// only ever steps on: the whole run costs one step per segment.
std::uint8_t LineByte(LineSignal &line, std::int64_t now);
