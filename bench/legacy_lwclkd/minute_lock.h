// The verifier and the labelling of the edges. A minute counts only when
// it passed every check of its telegram; two consecutive such minutes that
// agree (the second names the minute after the first, in UTC) make the
// lock, and from then on every edge takes its second from the lock: from
// the time elapsed on the raw clock since the last edge the lock accepted,
// in whole seconds, never from the telegram it is part of. A minute that
// names anything else is counted and moves nothing; two consecutive minutes
// that agree with each other but not with the lock make a new lock. An edge
// too far from where the lock expects a second is not sent; second 59 has
// no pulse (but in the minute of a leap second) and no sample.
#pragma once

#include <cstdint>

#include "legacy_lwclkd/edge_time.h"
#include "legacy_lwclkd/leap_second.h"
#include "legacy_lwclkd/minute_assembly.h"
#include "legacy_lwclkd/pulse_assembly.h"
#include "lwclkd/utc_second.h"

namespace legacy {

// The labels are lwclkd's own.
using ::PosixSecondOf;
using ::UtcSecond;

// The lock ends when no edge has come where it expects one for this long:
// by then the raw clock's rate error, a few parts in a million once the lock
// has measured it, could have moved the expected edges out of the window.
inline constexpr std::int64_t kLockLifeNs = 600 * kNsPerSecond;

enum class MinuteVerdict : std::uint8_t {
  Failed,      // a check failed, or the minute was not whole
  Unconfirmed, // passed every check; without a lock, the next minute decides
  Locked,      // agrees with the minute before: a lock begins (or replaces the old one)
  Verified,    // agrees with the lock
  Disagrees,   // passed every check but names another minute than the lock expects
};

struct MinuteLock {
  bool locked = false;
  // Where the lock expects the seconds: the anchor is the last accepted
  // edge, its position smoothed over the edges before it.
  std::int64_t anchorRaw = 0;
  UtcSecond anchor;
  std::int64_t anchorCount = 0; // seconds counted since the lock began
  std::int64_t baseRaw = 0;     // the lock's first edge, for the raw clock's rate
  std::int64_t periodNs = kNsPerSecond;
  std::int64_t meanOffNs = 0; // mean distance of accepted edges from where they were expected
  std::int64_t lastAcceptedRaw = 0;
  // Leap seconds.
  LeapWatch leap;
  std::int32_t observedLeap = -1;  // the receipt minute of a verified 61-second telegram
  std::int32_t pulse59Minute = -1; // a month-end minute in which an edge came at second 59
  bool hold = false;               // after an unsure leap second, until a minute confirms
  // Verification.
  bool haveHeld = false;
  ReceivedMinute held; // the last minute that passed every check
  std::int32_t disagreements = 0;
};

// One minute that has ended.
MinuteVerdict VerifyMinute(MinuteLock &lock, const ReceivedMinute &minute);

struct EdgeLabel {
  bool labelled = false; // the lock named the pulse's second
  UtcSecond label;
  std::int64_t offNs = 0; // from where the lock expected it
  bool sent = false;
  const char *notSent = ""; // why not, when labelled
  std::int16_t leap = 0;    // 1: a leap second is to be inserted at the end of this month's day
};

// One valid pulse.
EdgeLabel LabelPulse(MinuteLock &lock, const Pulse &pulse);

// The second the lock gives raw time `raw`, nearest; false without a lock.
bool LabelAt(const MinuteLock &lock, std::int64_t raw, UtcSecond *label);

// Where the lock expects the edge of `second`.
std::int64_t ExpectedRaw(const MinuteLock &lock, const UtcSecond &second);

// How far from the expected position an edge may come and still be sent.
std::int64_t EdgeWindowNs(const MinuteLock &lock);

// 60, or 61 for a minute that ends with a leap second.
std::int16_t MinuteLength(const MinuteLock &lock, std::int32_t minute);

// Whether a second of the labelling carries a pulse: 0 to 58, and 59 in a
// minute with a leap second.
bool IsPulseSecond(const MinuteLock &lock, const UtcSecond &s);

// Ends the lock when no edge has been accepted for kLockLifeNs. Returns
// true when it ended it.
bool ExpireLock(MinuteLock &lock, std::int64_t raw);

// Drops the lock and the held minute (after a suspend).
void DropLock(MinuteLock &lock);

} // namespace legacy
