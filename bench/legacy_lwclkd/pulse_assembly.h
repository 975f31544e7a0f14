// The line's edges into second pulses: a level counts once it has held for
// a moment (a spike in a gap and a drop-out in a pulse are not edges), and
// a pulse is known, with its length and bit, once the line has settled idle
// again after it. The pulse's start is its first edge: the second begins
// where the carrier reduction begins.
#pragma once

#include <cstdint>

#include "legacy_lwclkd/edge_time.h"

namespace legacy {

// A level that lasts less than this is a spike or a drop-out.
inline constexpr std::int64_t kSettleNs = 30 * kNsPerMs;
// The pulse lengths a second mark can have: 100 ms for a 0 bit, 200 ms for
// a 1 bit, with a receiver's own stretching or shortening; a 1 bit above
// kBitOneNs.
inline constexpr std::int64_t kShortestPulseNs = 65 * kNsPerMs;
inline constexpr std::int64_t kLongestPulseNs = 290 * kNsPerMs;
inline constexpr std::int64_t kBitOneNs = 150 * kNsPerMs;

struct Pulse {
  EdgeTime start;
  std::int64_t lengthNs = 0;
  std::int16_t bit = 0;
  bool valid = false; // a length a second mark can have
};

struct PulseAssembly {
  bool level = false;    // the settled level
  bool raw = false;      // the level of the last edge
  bool changing = false; // an edge away from `level` has not settled yet
  EdgeTime changeAt;     // that edge
  EdgeTime pulseStart;   // while `level` is active: where the pulse began
  bool pulseStarted = false;
};

// One edge of the line. *pulse is set, returning true, when the edge shows
// that a pulse has ended (the idle level before it has settled).
bool FeedLineEdge(PulseAssembly &a, const LineEdge &edge, Pulse *pulse);

// Time has come to `raw` without an edge: a pending level may have settled.
bool AdvancePulses(PulseAssembly &a, std::int64_t raw, Pulse *pulse);

// When AdvancePulses next has something to do, or -1.
std::int64_t PulseDeadline(const PulseAssembly &a);

// Starts over with the line at `active`, as it reads when watching begins
// or after a suspend: a pulse under way then is not whole, and not given.
void StartPulses(PulseAssembly &a, bool active);

} // namespace legacy
