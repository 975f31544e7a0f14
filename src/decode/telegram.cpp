#include "decode/telegram.h"

#include <cstddef>
#include <cstdio>

#include "control/settings.h"
#include "decode/minute_confirmation.h"
#include "output/clock_setting.h"
#include "output/time_report.h"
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

static std::int16_t BitBuffer[kTelegramBits];
static bool TelegramChecked = false;

void ResetTelegram() {
  TelegramChecked = false;
  DropHeldMinute();
}

std::int16_t BitParity(std::int16_t first, std::int16_t last) {
  return ParityOfBits(BitBuffer, first, last);
}

std::int16_t BcdField(std::int16_t first, std::int16_t last) {
  return BcdOfBits(BitBuffer, first, last);
}

// The report of the minute that has just ended, when all its checks passed
// (and, where asked for, the minute before agrees with it).
static BitOutcome MinuteMark() {
  const DcfTime &t = CommittedTime;
  if (MinuteConfirmed(t) == 0) {
    // Held. The next minute must pass every check of its own: a minute mark
    // that a dropout fakes inside it must find nothing to report.
    TelegramChecked = false;
    return BitOutcome::Continue;
  }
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
  if (second == 0) {
    CommittedTime = WorkingTime;
  }
  const SecondCheck check = CheckSecond(BitBuffer, second, WorkingTime);
  if (check.dateStored) {
    TelegramChecked = true;
  }
  if (Settings.Verbosef != 0) {
    if (check.fault == CheckFault::StartBit) {
      std::printf("Second %d : 1 expected! Retrying ...\n", second);
    } else if (check.fault == CheckFault::Parity) {
      std::printf("Second %d : Parity Error! Got:%d Wanted:%d\n", second, bit, check.parityWanted);
    }
  }
  if (check.outcome == BitOutcome::Failed) {
    return BitOutcome::Failed;
  }
  return second == 0 && TelegramChecked ? MinuteMark() : BitOutcome::Continue;
}

BitOutcome DecodeBit(std::int16_t second, std::int16_t bit, std::int16_t high, std::int16_t low) {
  BitOutcome outcome = BitOutcome::Failed;
  // A second past 59 means the minute mark was missed: the bit has no place
  // in the telegram, and the minute it belongs to cannot be trusted.
  if (second >= 0 && second < kTelegramBits) {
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
