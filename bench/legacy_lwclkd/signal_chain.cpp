#include "legacy_lwclkd/signal_chain.h"

#include <algorithm>

#include "decode/minute_agreement.h"

namespace legacy {

namespace {

// A minute of the lock is logged once its last edge can no longer come:
// this long after the expected edge of the next minute's second 0 (the
// window, the longest pulse and the time to settle).
constexpr std::int64_t kMinuteGraceNs = 500 * kNsPerMs;
// Without a lock, a line at least this often, telegram or not.
constexpr std::int64_t kUnlockedLineNs = 63 * kNsPerSecond;
// The raw clock stood still while the boot clock ran on: a suspend. Time
// daemons slew the boot clock against the raw one by a tenth at most.
constexpr std::int64_t kSuspendNs = 100 * kNsPerMs;

// The pulse seconds of lock minute `minute` whose edges are due by `raw`.
std::int16_t PulseSecondsDue(const MinuteLock &lock, std::int32_t minute, std::int64_t raw) {
  std::int16_t due = 0;
  const std::int16_t length = MinuteLength(lock, minute);
  for (std::int16_t s = 0; s < length; ++s) {
    const UtcSecond second{minute, s};
    if (IsPulseSecond(lock, second) && ExpectedRaw(lock, second) <= raw) {
      ++due;
    }
  }
  return due;
}

// `due`: the pulse seconds of the logged minute by now, where the lock that
// counted them is already gone; -1 to count them by the lock.
void EndLogMinute(SignalChain &c, std::int64_t raw, ChainOutput &out, const char *note = "",
                  std::int16_t due = -1) {
  MinuteReport &r = c.report;
  r.locked = c.logLocked;
  r.minute = c.logMinute;
  r.note = note;
  r.held = c.lock.hold;
  if (c.logLocked && due < 0 && c.lock.locked) {
    due = PulseSecondsDue(c.lock, c.logMinute, raw);
  }
  if (c.logLocked && due >= 0) {
    r.missed = static_cast<std::int16_t>(due > r.sent ? due - r.sent : 0);
  }
  if (r.samples > 0) {
    std::int64_t *first = c.offsets;
    std::int64_t *end = c.offsets + r.samples;
    std::sort(first, end);
    r.medianNs = r.samples % 2 != 0 ? first[r.samples / 2]
                                    : (first[r.samples / 2 - 1] + first[r.samples / 2]) / 2;
    r.spreadNs = end[-1] - first[0];
  }
  out.minutes.push_back(r);
  c.report = MinuteReport{};
  c.logSinceRaw = raw;
}

void HandlePulse(SignalChain &c, const Pulse &pulse, ChainOutput &out) {
  SecondReport second;
  second.pulse = pulse;
  if (!pulse.valid) {
    out.seconds.push_back(second);
    return;
  }
  ReceivedMinute ended;
  bool didEnd = false;
  second.second = FramePulse(c.framing, pulse, &ended, &didEnd);
  if (didEnd) {
    const bool wasLocked = c.lock.locked;
    std::int32_t expected = -1;
    UtcSecond label;
    if (LabelAt(c.lock, ended.secondZero.raw, &label)) {
      expected = label.minute + 1;
    }
    const std::int16_t due =
        c.logLocked && wasLocked ? PulseSecondsDue(c.lock, c.logMinute, pulse.start.raw) : -1;
    const MinuteVerdict verdict = VerifyMinute(c.lock, ended);
    c.report.haveTelegram = true;
    c.report.telegram = ended;
    c.report.verdict = verdict;
    c.report.expected = expected;
    if (!wasLocked || verdict == MinuteVerdict::Locked) {
      // Without a lock a line follows each telegram; a new lock starts
      // counting its own minutes with the one beginning at this pulse.
      EndLogMinute(c, pulse.start.raw, out, "", due);
    }
    if (verdict == MinuteVerdict::Locked) {
      c.logLocked = true;
      c.logMinute = UtcMinuteOf(ended.time);
    }
  }
  second.label = LabelPulse(c.lock, pulse);
  // A pulse of the lock's next minute ends the one logged.
  while (c.logLocked && second.label.labelled && second.label.label.minute > c.logMinute) {
    EndLogMinute(c, pulse.start.raw, out);
    ++c.logMinute;
  }
  if (second.label.sent) {
    Sample s;
    s.edge = pulse.start;
    s.label = second.label.label;
    s.leap = second.label.leap;
    s.offsetNs = PosixSecondOf(s.label) * kNsPerSecond - pulse.start.real;
    out.samples.push_back(s);
    if (c.report.samples < 61) {
      c.offsets[c.report.samples] = s.offsetNs;
      ++c.report.samples;
    }
    ++c.report.sent;
  }
  out.seconds.push_back(second);
}

std::int64_t MinuteDeadline(const SignalChain &c) {
  if (c.logLocked && c.lock.locked) {
    return ExpectedRaw(c.lock, UtcSecond{c.logMinute + 1, 0}) + kMinuteGraceNs;
  }
  return c.logSinceRaw + kUnlockedLineNs;
}

void Advance(SignalChain &c, const EdgeTime &now, ChainOutput &out) {
  Pulse pulse;
  if (AdvancePulses(c.pulses, now.raw, &pulse)) {
    HandlePulse(c, pulse, out);
  }
  if (ExpireLock(c.lock, now.raw)) {
    EndLogMinute(c, now.raw, out, "lock lost: no pulse where it expects one for 10 minutes");
    c.logLocked = false;
  }
  while (now.raw >= MinuteDeadline(c)) {
    const std::int64_t raw = c.logLocked ? MinuteDeadline(c) : now.raw;
    EndLogMinute(c, raw, out);
    if (c.logLocked) {
      ++c.logMinute;
    }
  }
}

// The boot clock ran ahead of the raw clock by more than a time daemon's
// slewing explains.
bool Suspended(const EdgeTime &before, const EdgeTime &now) {
  const std::int64_t apart = (now.boot - now.raw) - (before.boot - before.raw);
  return apart > kSuspendNs + (now.raw - before.raw) / 10;
}

void Restart(SignalChain &c, const EdgeTime &now, ChainOutput &out) {
  EndLogMinute(c, now.raw, out, "the machine was suspended: lock and numbering start over");
  StartPulses(c.pulses, c.pulses.raw);
  ResetFraming(c.framing);
  DropLock(c.lock);
  c.logLocked = false;
}

} // namespace

void StartChain(SignalChain &chain, bool active, const EdgeTime &at) {
  chain = SignalChain{};
  StartPulses(chain.pulses, active);
  chain.started = true;
  chain.last = at;
  chain.logSinceRaw = at.raw;
}

void FeedEdge(SignalChain &chain, const LineEdge &edge, ChainOutput &out) {
  if (Suspended(chain.last, edge.at)) {
    Restart(chain, edge.at, out);
  } else {
    Advance(chain, edge.at, out);
  }
  chain.last = edge.at;
  Pulse pulse;
  if (FeedLineEdge(chain.pulses, edge, &pulse)) {
    HandlePulse(chain, pulse, out);
  }
}

void AdvanceChain(SignalChain &chain, const EdgeTime &now, ChainOutput &out) {
  if (Suspended(chain.last, now)) {
    Restart(chain, now, out);
  } else {
    Advance(chain, now, out);
  }
  chain.last = now;
}

std::int64_t ChainDeadline(const SignalChain &chain) {
  std::int64_t deadline = MinuteDeadline(chain);
  const std::int64_t settle = PulseDeadline(chain.pulses);
  if (settle >= 0 && settle < deadline) {
    deadline = settle;
  }
  if (chain.lock.locked && chain.lock.lastAcceptedRaw + kLockLifeNs + 1 < deadline) {
    deadline = chain.lock.lastAcceptedRaw + kLockLifeNs + 1;
  }
  return deadline;
}

std::int64_t NextExpectedEdge(const SignalChain &chain, std::int64_t raw) {
  UtcSecond s;
  if (!LabelAt(chain.lock, raw, &s)) {
    return -1;
  }
  // The second nearest now, or the ones after it while they have no pulse
  // or their edge lies behind.
  for (int i = 0; i < 3; ++i) {
    const std::int64_t at = ExpectedRaw(chain.lock, s);
    if (IsPulseSecond(chain.lock, s) && at >= raw - EdgeWindowNs(chain.lock)) {
      return at;
    }
    s = s.second + 1 < MinuteLength(chain.lock, s.minute)
            ? UtcSecond{s.minute, static_cast<std::int16_t>(s.second + 1)}
            : UtcSecond{s.minute + 1, 0};
  }
  return -1;
}

} // namespace legacy
