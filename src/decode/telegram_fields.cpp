#include "decode/telegram_fields.h"

#include "platform/civil_calendar.h"

int FullYear(std::int16_t twoDigitYear) {
  return twoDigitYear < 80 ? 2000 + twoDigitYear : 1900 + twoDigitYear;
}

std::int16_t ParityOfBits(const std::int16_t *bits, std::int16_t first, std::int16_t last) {
  std::int16_t parity = 0;
  for (std::int16_t i = first; i <= last; ++i) {
    parity = static_cast<std::int16_t>(parity ^ bits[i]);
  }
  return parity;
}

std::int16_t BcdOfBits(const std::int16_t *bits, std::int16_t first, std::int16_t last) {
  std::int16_t units = 0;
  std::int16_t weight = 1;
  std::int16_t i = first;
  for (; i <= last && i < first + 4; ++i, weight = static_cast<std::int16_t>(weight * 2)) {
    units = static_cast<std::int16_t>(units + bits[i] * weight);
  }
  std::int16_t tens = 0;
  weight = 10;
  for (; i <= last; ++i, weight = static_cast<std::int16_t>(weight * 2)) {
    tens = static_cast<std::int16_t>(tens + bits[i] * weight);
  }
  if (units > 9 || units + tens > 99) {
    return -1;
  }
  return static_cast<std::int16_t>(units + tens);
}

// A value that no clock can hold is as bad as a bad digit.
static std::int16_t WithinRange(std::int16_t value, std::int16_t low, std::int16_t high) {
  return value >= low && value <= high ? value : std::int16_t{-1};
}

static SecondCheck Failed(CheckFault fault) {
  SecondCheck check;
  check.outcome = BitOutcome::Failed;
  check.fault = fault;
  return check;
}

// The field of bits first to `second` - 1 with its even parity bit at
// `second`, into *field when the parity holds (else the field keeps its value).
static SecondCheck CheckedField(const std::int16_t *bits, std::int16_t second, std::int16_t first,
                                std::int16_t high, std::int16_t *field) {
  const auto last = static_cast<std::int16_t>(second - 1);
  const std::int16_t parity = ParityOfBits(bits, first, last);
  if (parity != bits[second]) {
    SecondCheck check = Failed(CheckFault::Parity);
    check.parityWanted = parity;
    return check;
  }
  *field = WithinRange(BcdOfBits(bits, first, last), 0, high);
  return *field == -1 ? Failed(CheckFault::Field) : SecondCheck{};
}

static SecondCheck CheckDate(const std::int16_t *bits, DcfTime &t) {
  const std::int16_t parity = ParityOfBits(bits, 36, 57);
  if (parity != bits[58]) {
    SecondCheck check = Failed(CheckFault::Parity);
    check.parityWanted = parity;
    return check;
  }
  t.Day = WithinRange(BcdOfBits(bits, 36, 41), 1, 31);
  t.Month = WithinRange(BcdOfBits(bits, 45, 49), 1, 12);
  t.Year = BcdOfBits(bits, 50, 57);
  t.Weekday = BcdOfBits(bits, 42, 44);
  if (t.Day != -1 && t.Month != -1 && t.Year != -1 &&
      t.Day > DaysInMonth(FullYear(t.Year), t.Month)) {
    t.Day = -1;
  }
  // Every minute sent carries the weekday of its date: a mismatch means an
  // even number of bits under the date's single parity bit were misread.
  if (t.Day != -1 && t.Month != -1 && t.Year != -1 &&
      t.Weekday != WeekdayOfDate(FullYear(t.Year), t.Month, t.Day)) {
    t.Weekday = -1;
  }
  const bool bad = t.Day == -1 || t.Month == -1 || t.Year == -1 || t.Weekday == -1;
  SecondCheck check = bad ? Failed(CheckFault::Field) : SecondCheck{};
  check.dateStored = true;
  return check;
}

SecondCheck CheckSecond(const std::int16_t *bits, std::int16_t second, DcfTime &time) {
  switch (second) {
  case 0:
    // Bit 0 of every minute is 0. A 1 means the gap before it was no minute
    // mark (a drop-out longer than the mark's threshold).
    return bits[0] != 0 ? Failed(CheckFault::Bit0) : SecondCheck{};
  case 18:
    time.Zone = static_cast<std::int16_t>(2 * bits[17] + bits[18]);
    // Exactly one of the two zone bits is set in every minute sent; both or
    // neither means one of them was misread.
    return time.Zone == 1 || time.Zone == 2 ? SecondCheck{} : Failed(CheckFault::Zone);
  case 20:
    return bits[20] == 0 ? Failed(CheckFault::StartBit) : SecondCheck{};
  case 28:
    return CheckedField(bits, second, 21, 59, &time.Minute);
  case 35:
    return CheckedField(bits, second, 29, 23, &time.Hour);
  case 58:
    return CheckDate(bits, time);
  case 59:
    // Second 59 carries no pulse but in a minute with a leap second, which
    // bit 19 announces. A pulse there means a spike or a split pulse has
    // shifted the bits by one, and the checks above may have passed by chance.
    return bits[19] == 0 ? Failed(CheckFault::Pulse59) : SecondCheck{};
  default:
    return second < 0 || second >= kTelegramBits ? Failed(CheckFault::Beyond) : SecondCheck{};
  }
}

SecondCheck CheckMinute(const std::int16_t *bits, std::int16_t pulses, DcfTime &time) {
  if (pulses < kTelegramBits - 1 || pulses > kTelegramBits) {
    return Failed(CheckFault::Pulses);
  }
  for (std::int16_t s = 0; s < pulses; ++s) {
    SecondCheck check = CheckSecond(bits, s, time);
    if (check.outcome == BitOutcome::Failed) {
      check.second = s;
      return check;
    }
  }
  return SecondCheck{};
}
