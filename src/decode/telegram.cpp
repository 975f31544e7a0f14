#include "decode/telegram.h"

#include <cstddef>
#include <cstdio>

#include "control/settings.h"
#include "output/clock_setting.h"
#include "output/time_report.h"
#include "platform/civil_calendar.h"
#include "platform/platform.h"

DcfTime WorkingTime = {};
DcfTime CommittedTime = {};

const char *const WeekdayNames[8] = {"???", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const ZoneNames[4] = {"?", "MEZ", "MESZ", "?"};

// The entry of `names` for `value`; a value the table does not hold (a field
// that failed holds -1) gets the first entry, the table's name for unknown.
template <std::size_t N>
static const char *NameOf(const char *const (&names)[N], std::int16_t value) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : names[0];
}

static std::int16_t BitBuffer[60];
static bool TelegramChecked = false;

void ResetTelegram() {
  TelegramChecked = false;
}

std::int16_t BitParity(std::int16_t first, std::int16_t last) {
  std::int16_t parity = 0;
  for (std::int16_t i = first; i <= last; ++i) {
    parity = static_cast<std::int16_t>(parity ^ BitBuffer[i]);
  }
  return parity;
}

std::int16_t BcdField(std::int16_t first, std::int16_t last) {
  std::int16_t units = 0;
  std::int16_t weight = 1;
  std::int16_t i = first;
  for (; i <= last && i < first + 4; ++i, weight = static_cast<std::int16_t>(weight * 2)) {
    units = static_cast<std::int16_t>(units + BitBuffer[i] * weight);
  }
  std::int16_t tens = 0;
  weight = 10;
  for (; i <= last; ++i, weight = static_cast<std::int16_t>(weight * 2)) {
    tens = static_cast<std::int16_t>(tens + BitBuffer[i] * weight);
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

static void ParityMessage(std::int16_t second, std::int16_t bit, std::int16_t wanted) {
  if (Settings.Verbosef != 0) {
    std::printf("Second %d : Parity Error! Got:%d Wanted:%d\n", second, bit, wanted);
  }
}

// The field of bits first to last with its even parity bit behind it, into
// *field when the parity holds (else the field keeps its value).
static BitOutcome CheckedField(std::int16_t second, std::int16_t bit, std::int16_t first,
                               std::int16_t high, std::int16_t *field) {
  const std::int16_t parity = BitParity(first, static_cast<std::int16_t>(second - 1));
  if (parity != bit) {
    ParityMessage(second, bit, parity);
    return BitOutcome::Failed;
  }
  *field = WithinRange(BcdField(first, static_cast<std::int16_t>(second - 1)), 0, high);
  return *field == -1 ? BitOutcome::Failed : BitOutcome::Continue;
}

static BitOutcome CheckDate(std::int16_t bit) {
  const std::int16_t parity = BitParity(36, 57);
  if (parity != bit) {
    ParityMessage(58, bit, parity);
    return BitOutcome::Failed;
  }
  DcfTime &t = WorkingTime;
  t.Day = WithinRange(BcdField(36, 41), 1, 31);
  t.Month = WithinRange(BcdField(45, 49), 1, 12);
  t.Year = BcdField(50, 57);
  t.Weekday = BcdField(42, 44);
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
  TelegramChecked = true;
  const bool bad = t.Day == -1 || t.Month == -1 || t.Year == -1 || t.Weekday == -1;
  return bad ? BitOutcome::Failed : BitOutcome::Continue;
}

static BitOutcome MinuteMark(std::int16_t bit) {
  CommittedTime = WorkingTime;
  // Bit 0 of every minute is 0. A 1 means the gap before it was no minute
  // mark (a drop-out longer than SyncTicksL), so this is not second 0.
  if (bit != 0) {
    return BitOutcome::Failed;
  }
  if (!TelegramChecked) {
    return BitOutcome::Continue;
  }
  const DcfTime &t = CommittedTime;
  ShowTimes(t.Hour, t.Minute, 0, t.Day, t.Month, t.Year, NameOf(WeekdayNames, t.Weekday),
            NameOf(ZoneNames, t.Zone));
  if (Settings.SetClockf != 0) {
    // The zone bits go with the time: they settle the hour that comes twice.
    SetClockZone(t.Zone);
    SetPcClock(t.Hour, t.Minute, 0, t.Day, t.Month, t.Year);
  }
  return BitOutcome::Complete;
}

static BitOutcome SecondAction(std::int16_t second, std::int16_t bit) {
  switch (second) {
  case 0:
    return MinuteMark(bit);
  case 18:
    WorkingTime.Zone = static_cast<std::int16_t>(2 * BitBuffer[17] + bit);
    // Exactly one of the two zone bits is set in every minute sent; both or
    // neither means one of them was misread.
    return WorkingTime.Zone == 1 || WorkingTime.Zone == 2 ? BitOutcome::Continue
                                                          : BitOutcome::Failed;
  case 20:
    if (bit == 0) {
      if (Settings.Verbosef != 0) {
        std::printf("Second %d : 1 expected! Retrying ...\n", second);
      }
      return BitOutcome::Failed;
    }
    return BitOutcome::Continue;
  case 28:
    return CheckedField(second, bit, 21, 59, &WorkingTime.Minute);
  case 35:
    return CheckedField(second, bit, 29, 23, &WorkingTime.Hour);
  case 58:
    return CheckDate(bit);
  case 59:
    // Second 59 carries no pulse but in a minute with a leap second, which
    // bit 19 announces. A pulse there means a spike or a split pulse has
    // shifted the bits by one, and the checks above may have passed by chance.
    if (BitBuffer[19] == 0) {
      return BitOutcome::Failed;
    }
    return BitOutcome::Continue;
  default:
    return BitOutcome::Continue;
  }
}

BitOutcome DecodeBit(std::int16_t second, std::int16_t bit, std::int16_t high, std::int16_t low) {
  BitOutcome outcome = BitOutcome::Failed;
  // A second past 59 means the minute mark was missed: the bit has no place
  // in the telegram, and the minute it belongs to cannot be trusted.
  if (second >= 0 && second < 60) {
    BitBuffer[second] = bit;
    outcome = SecondAction(second, bit);
  }
  if (outcome != BitOutcome::Complete && Settings.Verbosef != 0) {
    const DcfTime &t = WorkingTime;
    std::printf("B%d H%02d L%03d %02d:%02d:%02d(-1min) %02d.%02d.%02d %s %s\n", bit, high, low,
                t.Hour, t.Minute, second, t.Day, t.Month, t.Year, NameOf(WeekdayNames, t.Weekday),
                NameOf(ZoneNames, t.Zone));
  }
  return outcome;
}
