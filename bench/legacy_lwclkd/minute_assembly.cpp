#include "legacy_lwclkd/minute_assembly.h"

#include "decode/minute_agreement.h"
#include "platform/civil_calendar.h"

namespace legacy {

namespace {

void StartMinute(MinuteAssembly &a, const Pulse &pulse) {
  a.framed = true;
  a.second = 0;
  a.minute = ReceivedMinute{};
  a.minute.secondZero = pulse.start;
  a.minute.bits[0] = pulse.bit;
}

// Only a minute at the end of a UTC month (23:59 on its last day) can end
// with a leap second, and its telegram names 00:00 UTC on the first.
bool NamesAMonthsFirstMidnight(const DcfTime &t) {
  const std::int32_t minute = UtcMinuteOf(t);
  if (minute < 0 || minute % 1440 != 0) {
    return false;
  }
  const std::int32_t day = minute / 1440;
  return CivilFromDays(day).day == 1;
}

// The minute numbered since its mark ends at a mark; `whole` when its last
// pulse was second 58, or 59 in a minute with a leap second.
void EndMinute(MinuteAssembly &a, ReceivedMinute *ended) {
  ReceivedMinute &m = a.minute;
  m.pulses = static_cast<std::int16_t>(a.second + 1);
  if (m.pulses != kTelegramBits - 1 && m.pulses != kTelegramBits) {
    m.fault = MinuteFault::Broken;
  } else {
    m.check = CheckMinute(m.bits, m.pulses, m.time);
    if (m.check.outcome == BitOutcome::Failed) {
      m.fault = MinuteFault::Checks;
    } else if (m.pulses == kTelegramBits && !NamesAMonthsFirstMidnight(m.time)) {
      m.fault = MinuteFault::NoLeap;
    } else {
      m.fault = MinuteFault::None;
    }
  }
  *ended = m;
}

} // namespace

std::int16_t FramePulse(MinuteAssembly &a, const Pulse &pulse, ReceivedMinute *ended,
                        bool *didEnd) {
  *didEnd = false;
  if (!a.havePulse) {
    a.havePulse = true;
    a.last = pulse.start;
    return -1;
  }
  const std::int64_t since = pulse.start.raw - a.last.raw;
  const std::int64_t k = (since + kNsPerSecond / 2) / kNsPerSecond;
  const std::int64_t off = since - k * kNsPerSecond;
  if (k < 1 || off > kGridNs || off < -kGridNs) {
    // Not a second mark after the last one: noise, or the last one was. Two
    // in a row make this pulse the new reference.
    if (++a.offGrid < 2) {
      return -1;
    }
    a.offGrid = 0;
    a.last = pulse.start;
    a.framed = false;
    return -1;
  }
  a.offGrid = 0;
  a.last = pulse.start;
  if (!a.framed) {
    // One second without a pulse: the minute mark, and this is second 0.
    if (k == 2) {
      StartMinute(a, pulse);
      return 0;
    }
    return -1;
  }
  if (k == 1) {
    if (a.second >= kTelegramBits - 1) {
      // A pulse where the mark must have been: the count has slipped.
      a.framed = false;
      EndMinute(a, ended);
      ended->fault = MinuteFault::Broken;
      *didEnd = true;
      return -1;
    }
    ++a.second;
    a.minute.bits[a.second] = pulse.bit;
    return a.second;
  }
  // A second or more without a pulse ends the minute, whole or not. After
  // exactly one (the mark) this pulse is second 0; after more, the pulse of
  // second 0 was lost too, or the mark is not where it seems, and nothing
  // is numbered until the next mark. A minute ended by a longer silence is
  // not judged: it is no longer the minute before the one now beginning.
  EndMinute(a, ended);
  if (k > 3) {
    ended->fault = MinuteFault::Broken;
  }
  *didEnd = true;
  if (k == 2) {
    StartMinute(a, pulse);
    return 0;
  }
  a.framed = false;
  return -1;
}

void ResetFraming(MinuteAssembly &a) {
  a = MinuteAssembly{};
}

const char *MinuteFaultText(const ReceivedMinute &m) {
  switch (m.fault) {
  case MinuteFault::None:
    return "";
  case MinuteFault::Broken:
    return "a pulse lost or one too many";
  case MinuteFault::NoLeap:
    return "a pulse at second 59 where no leap second can be";
  case MinuteFault::Checks:
    break;
  }
  switch (m.check.fault) {
  case CheckFault::Bit0:
    return "bit 0 set";
  case CheckFault::Zone:
    return "the zone bits";
  case CheckFault::StartBit:
    return "the start bit clear";
  case CheckFault::Parity:
    return m.check.second == 28   ? "the minute's parity"
           : m.check.second == 35 ? "the hour's parity"
                                  : "the date's parity";
  case CheckFault::Field:
    return m.check.second == 28   ? "the minute out of range"
           : m.check.second == 35 ? "the hour out of range"
                                  : "the date out of range or not of its weekday";
  case CheckFault::Pulse59:
    return "a pulse at second 59 without a leap second announced";
  case CheckFault::Beyond:
  case CheckFault::Pulses:
  case CheckFault::None:
    break;
  }
  return "a pulse lost or one too many";
}

} // namespace legacy
