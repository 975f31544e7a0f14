/*
 * Reduces two telegrams' fields to UTC minute counts, -1 standing for unusable fields, and
 * compares the counts.
 */
#include "decode/minute_agreement.h"

#include "platform/civil_calendar.h"

std::int32_t UtcMinuteOf(const DcfTime &t) {
  if (t.Zone != 1 && t.Zone != 2) {
    return -1;
  }
  // A failed field's -1 would otherwise slip into the sum: hour 12, minute -1 would count as
  // 11:59.
  if (t.Year < 0 || t.Month < 1 || t.Day < 1 || t.Hour < 0 || t.Minute < 0) {
    return -1;
  }
  const std::int32_t days = DaysFromCivil(FullYear(t.Year), t.Month, t.Day);
  // CET is UTC + 1 h, CEST UTC + 2 h: zone 1 and 2 are also the hours.
  return days * 1440 + std::int32_t{t.Hour} * 60 + t.Minute - std::int32_t{t.Zone} * 60;
}

std::int16_t MinutesAgree(const DcfTime &held, const DcfTime &next) {
  const std::int32_t first = UtcMinuteOf(held);
  const std::int32_t second = UtcMinuteOf(next);
  // Into summer time, 01:59 CET gives 119 - 60 = 59 and 03:00 CEST 180 - 120 = 60: they agree.
  return first >= 0 && second >= 0 && second == first + 1 ? 1 : 0;
}
