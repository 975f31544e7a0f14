// A line file played in real time into a FIFO named for a port: each
// segment's byte written when the segment begins, at absolute CLOCK_REALTIME
// deadlines, so that the line's edges fall at the system times a test
// chooses.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "dcf77_signal.h"
#include "platform/sim/sim_hooks.h"

struct LinePlay {
  std::atomic<bool> stop{false};
  std::int64_t latestNs = 0; // the latest any write came after its deadline
};

// Plays `segments` into `fd` from system time `startRealNs` (ns since
// 1970) until they end or play.stop is set; raises its thread to the lowest
// real-time priority where allowed, so that writes come on time beside busy
// builds.
void PlayLine(int fd, const std::vector<LineSegment> &segments, std::int64_t startRealNs,
              LinePlay &play);

// German legal time of UTC minute `u` (minutes since 1970), CET or CEST by
// the EU rule, from the tests' own arithmetic: the minute a live line
// sends during the minute before it.
DcfMinute LegalMinute(std::int64_t u);
