#include "legacy_lwclkd/minute_lock.h"

#include "decode/minute_agreement.h"

namespace legacy {

namespace {

// The smoothing of the anchor's position and of the edges' distance from it.
constexpr std::int64_t kPhaseGain = 4;   // a quarter of each edge's distance
constexpr std::int64_t kJitterGain = 16; // a sixteenth
// The window of accepted edges: five times their mean distance from where
// they were expected, never below 10 ms or above 50 ms.
constexpr std::int64_t kWindowFactor = 5;
constexpr std::int64_t kNarrowestWindowNs = 10 * kNsPerMs;
constexpr std::int64_t kWidestWindowNs = 50 * kNsPerMs;
// The rate of the raw clock is measured once the lock has counted this
// many seconds, and believed within a thousandth: a clock worse than that is
// broken.
constexpr std::int64_t kRateBaselineSeconds = 120;
constexpr std::int64_t kRateLimitNs = kNsPerSecond / 1000;

std::int64_t RoundDiv(std::int64_t a, std::int64_t b) {
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// `s` moved on by `n` seconds (back when negative) over minutes of their
// own length.
UtcSecond Advance(const MinuteLock &lock, UtcSecond s, std::int64_t n) {
  while (n > 0) {
    const std::int64_t left = MinuteLength(lock, s.minute) - s.second;
    if (n < left) {
      s.second = static_cast<std::int16_t>(s.second + n);
      return s;
    }
    n -= left;
    ++s.minute;
    s.second = 0;
  }
  while (n < 0) {
    if (s.second + n >= 0) {
      s.second = static_cast<std::int16_t>(s.second + n);
      return s;
    }
    n += s.second + 1;
    --s.minute;
    s.second = static_cast<std::int16_t>(MinuteLength(lock, s.minute) - 1);
  }
  return s;
}

bool Before(const UtcSecond &a, const UtcSecond &b) {
  return a.minute < b.minute || (a.minute == b.minute && a.second < b.second);
}

// Seconds from `from` to `to`, negative when `to` comes first (at most a few
// hours apart).
std::int64_t SecondsBetween(const MinuteLock &lock, UtcSecond from, const UtcSecond &to) {
  if (Before(to, from)) {
    return -SecondsBetween(lock, to, from);
  }
  std::int64_t n = 0;
  while (from.minute < to.minute) {
    n += MinuteLength(lock, from.minute) - from.second;
    ++from.minute;
    from.second = 0;
  }
  return n + to.second - from.second;
}

// The label of raw time `raw` by whole seconds from the anchor, and how far
// `raw` lies from that second's expected edge.
UtcSecond Nearest(const MinuteLock &lock, std::int64_t raw, std::int64_t *n, std::int64_t *off) {
  *n = RoundDiv(raw - lock.anchorRaw, lock.periodNs);
  *off = raw - lock.anchorRaw - *n * lock.periodNs;
  return Advance(lock, lock.anchor, *n);
}

// The second 0 of the minute a telegram was received in: the minute before
// the one it names.
UtcSecond StartOfReceipt(const ReceivedMinute &m) {
  return UtcSecond{UtcMinuteOf(m.time) - 1, 0};
}

bool Consecutive(const ReceivedMinute &first, const ReceivedMinute &next) {
  const std::int64_t seconds = RoundDiv(next.secondZero.raw - first.secondZero.raw, kNsPerSecond);
  return seconds == first.pulses + 1;
}

void Note(MinuteLock &lock, const ReceivedMinute &m) {
  const std::int32_t named = UtcMinuteOf(m.time);
  NoteVerifiedTelegram(lock.leap, named, m.bits[19]);
  if (m.pulses == kTelegramBits) {
    lock.observedLeap = named - 1; // received in a minute of 61 seconds
  }
}

void StartLock(MinuteLock &lock, const ReceivedMinute firstMinute, const ReceivedMinute &second) {
  const ReceivedMinute &first = firstMinute; // a copy: it may be the lock's own held minute
  const LeapWatch leap = lock.leap;
  const std::int32_t disagreements = lock.disagreements;
  lock = MinuteLock{};
  lock.leap = leap;
  lock.disagreements = disagreements;
  lock.locked = true;
  lock.anchorRaw = second.secondZero.raw;
  lock.anchor = StartOfReceipt(second);
  lock.baseRaw = second.secondZero.raw;
  lock.lastAcceptedRaw = second.secondZero.raw;
  // Until measured, the raw clock is taken to run true; the anchor follows
  // the edges, so a rate error of a few hundred parts in a million only
  // lags it by a millisecond or two.
  lock.periodNs = kNsPerSecond;
  lock.meanOffNs = kWidestWindowNs / kWindowFactor;
  Note(lock, first);
  Note(lock, second);
  lock.haveHeld = true;
  lock.held = second;
}

// A month-end minute lies between the anchor and `label`: was it counted
// right? Where the announcement was unsure, or the pulse of second 59 came
// or stayed away against it, the samples wait for a minute that confirms.
void CheckLeapCount(MinuteLock &lock, const UtcSecond &label) {
  for (std::int32_t m = lock.anchor.minute; m < label.minute; ++m) {
    if (!IsMonthEndMinute(m) || m == lock.observedLeap) {
      continue;
    }
    const LeapVerdict verdict = LeapAt(lock.leap, m);
    const bool pulse59 = lock.pulse59Minute == m;
    if (verdict == LeapVerdict::Unsure || pulse59 != (verdict == LeapVerdict::Insert)) {
      lock.hold = true;
    }
  }
}

void Accept(MinuteLock &lock, const UtcSecond &label, std::int64_t n, std::int64_t off,
            std::int64_t raw) {
  lock.anchorRaw += n * lock.periodNs + off / kPhaseGain;
  lock.anchor = label;
  lock.anchorCount += n;
  lock.lastAcceptedRaw = raw;
  const std::int64_t distance = off < 0 ? -off : off;
  lock.meanOffNs += (distance - lock.meanOffNs) / kJitterGain;
  if (lock.anchorCount >= kRateBaselineSeconds) {
    std::int64_t period = (lock.anchorRaw - lock.baseRaw) / lock.anchorCount;
    if (period > kNsPerSecond + kRateLimitNs) {
      period = kNsPerSecond + kRateLimitNs;
    } else if (period < kNsPerSecond - kRateLimitNs) {
      period = kNsPerSecond - kRateLimitNs;
    }
    lock.periodNs = period;
  }
}

} // namespace

std::int16_t MinuteLength(const MinuteLock &lock, std::int32_t minute) {
  if (minute == lock.observedLeap) {
    return 61;
  }
  return IsMonthEndMinute(minute) && LeapAt(lock.leap, minute) == LeapVerdict::Insert ? 61 : 60;
}

bool IsPulseSecond(const MinuteLock &lock, const UtcSecond &s) {
  return s.second < 59 || (s.second == 59 && MinuteLength(lock, s.minute) == 61);
}

std::int64_t EdgeWindowNs(const MinuteLock &lock) {
  const std::int64_t window = kWindowFactor * lock.meanOffNs;
  return window < kNarrowestWindowNs ? kNarrowestWindowNs
         : window > kWidestWindowNs  ? kWidestWindowNs
                                     : window;
}

bool LabelAt(const MinuteLock &lock, std::int64_t raw, UtcSecond *label) {
  if (!lock.locked) {
    return false;
  }
  std::int64_t n = 0;
  std::int64_t off = 0;
  *label = Nearest(lock, raw, &n, &off);
  return true;
}

std::int64_t ExpectedRaw(const MinuteLock &lock, const UtcSecond &second) {
  return lock.anchorRaw + SecondsBetween(lock, lock.anchor, second) * lock.periodNs;
}

MinuteVerdict VerifyMinute(MinuteLock &lock, const ReceivedMinute &minute) {
  if (minute.fault != MinuteFault::None) {
    lock.haveHeld = false;
    return MinuteVerdict::Failed;
  }
  const bool pairs = lock.haveHeld && Consecutive(lock.held, minute) &&
                     MinutesAgree(lock.held.time, minute.time) != 0;
  if (lock.locked) {
    UtcSecond label;
    LabelAt(lock, minute.secondZero.raw, &label);
    if (label == StartOfReceipt(minute)) {
      Note(lock, minute);
      lock.hold = false;
      lock.haveHeld = true;
      lock.held = minute;
      return MinuteVerdict::Verified;
    }
    ++lock.disagreements; // one a minute at most: 4000 years to overflow
    if (pairs) {
      StartLock(lock, lock.held, minute);
      return MinuteVerdict::Locked;
    }
    lock.haveHeld = true;
    lock.held = minute;
    return MinuteVerdict::Disagrees;
  }
  if (pairs) {
    StartLock(lock, lock.held, minute);
    return MinuteVerdict::Locked;
  }
  lock.haveHeld = true;
  lock.held = minute;
  return MinuteVerdict::Unconfirmed;
}

EdgeLabel LabelPulse(MinuteLock &lock, const Pulse &pulse) {
  EdgeLabel result;
  if (!lock.locked) {
    return result;
  }
  std::int64_t n = 0;
  std::int64_t off = 0;
  const UtcSecond label = Nearest(lock, pulse.start.raw, &n, &off);
  result.labelled = true;
  result.label = label;
  result.offNs = off;
  const std::int32_t monthEnd = NextMonthEnd(label.minute);
  result.leap = InsertionAnnounced(lock.leap, monthEnd) ? 1 : 0;
  const std::int64_t window = EdgeWindowNs(lock);
  if (off > window || off < -window) {
    result.notSent = "too far from where the lock expects a second";
    return result;
  }
  if (label.second == 59 && IsMonthEndMinute(label.minute)) {
    lock.pulse59Minute = label.minute; // the pulse of a leap second's minute, or not
  }
  if (!IsPulseSecond(lock, label)) {
    result.notSent = label.second == 59 ? "second 59 has no pulse" : "a leap second has no pulse";
    return result;
  }
  if (n == 0) {
    result.notSent = "a second pulse in this second"; // the anchor's own second
    return result;
  }
  CheckLeapCount(lock, label);
  Accept(lock, label, n, off, pulse.start.raw);
  if (lock.hold) {
    result.notSent = "held after a leap second until a minute confirms the count";
    return result;
  }
  result.sent = true;
  return result;
}

bool ExpireLock(MinuteLock &lock, std::int64_t raw) {
  if (lock.locked && raw - lock.lastAcceptedRaw > kLockLifeNs) {
    lock.locked = false;
    return true;
  }
  return false;
}

void DropLock(MinuteLock &lock) {
  const std::int32_t disagreements = lock.disagreements;
  lock = MinuteLock{};
  lock.disagreements = disagreements;
}

} // namespace legacy
