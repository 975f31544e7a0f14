/*
 * Predicts the bits a DCF77 telegram carries for a given UTC minute. ZoneChangeAt gives the UTC
 * minute of a year's clock change, FieldsOf turns a minute and its zone course into local calendar
 * fields, and BitOf reads single seconds out of those fields. Nothing is kept between calls.
 */
#include "lwclkd/telegram_prediction.h"

#include "platform/civil_calendar.h"

namespace {

std::int32_t LastSunday(std::int32_t year, std::int32_t month) {
  std::int32_t day = DaysInMonth(year, month);
  while (WeekdayOfDate(year, month, day) != 7) {
    --day;
  }
  return DaysFromCivil(year, month, day);
}

} // namespace

std::int32_t ZoneChangeAt(std::int32_t year, ZoneStep which) {
  std::int32_t days = 0;
  // Every year up to 1980 gets the 1980 dates, which are not last Sundays of March and September.
  if (year <= 1980) {
    days = which == ZoneStep::ToSummer ? DaysFromCivil(1980, 4, 6) : DaysFromCivil(1980, 9, 28);
  } else if (which == ZoneStep::ToSummer) {
    days = LastSunday(year, 3);
  } else {
    days = LastSunday(year, year <= 1995 ? 9 : 10);
  }
  // Both changes fall at 01:00 UTC, counted in minutes.
  return days * 1440 + 60;
}

TelegramFields FieldsOf(std::int32_t named, const ZoneCourse &course) {
  TelegramFields f;
  std::int16_t zone = course.zone;
  // course.zone holds from changeAt on; earlier minutes take the other of 0 and 1.
  if (course.changes && named < course.changeAt) {
    zone = static_cast<std::int16_t>(1 - zone);
  }
  // A1 is sent during the hour before the change: in the telegrams that
  // name its last 59 minutes and the first minute of the new zone.
  f.announce = course.changes && named >= course.changeAt - 59 && named <= course.changeAt ? 1 : 0;
  f.zone = zone;
  // Zone 0 is UTC+1 and zone 1 UTC+2. At a change to summer, 00:59 UTC gives 01:59 and 01:00 UTC
  // gives 03:00.
  const std::int32_t local = named + 60 * (1 + zone);
  // Rounding down keeps ofDay within 0 to 1439 for negative minutes too.
  const std::int32_t days = FloorDiv(local, std::int32_t{1440});
  const std::int32_t ofDay = local - days * 1440;
  const CivilTime date = CivilFromDays(days);
  f.minute = static_cast<std::int16_t>(ofDay % 60);
  f.hour = static_cast<std::int16_t>(ofDay / 60);
  f.day = static_cast<std::int16_t>(date.day);
  f.month = static_cast<std::int16_t>(date.month);
  f.year = static_cast<std::int16_t>(date.year % 100);
  f.weekday = static_cast<std::int16_t>(WeekdayOfDays(days));
  return f;
}

std::int16_t BitOf(const TelegramFields &f, int second) {
  auto bcdBit = [](std::int16_t value, int bit) {
    return static_cast<std::int16_t>((Bcd(value) >> bit) & 1);
  };
  if (second == 0) {
    return 0;
  }
  if (second == 20) {
    return 1;
  }
  if (second == 16) {
    return f.announce;
  }
  if (second == 17) {
    return f.zone == 1 ? 1 : 0;
  }
  if (second == 18) {
    return f.zone == 1 ? 0 : 1;
  }
  if (second >= 21 && second <= 27) {
    // Lowest bit first: minute 47 is BCD 100 0111, so seconds 21 to 27 carry 1, 1, 1, 0, 0, 0, 1.
    return bcdBit(f.minute, second - 21);
  }
  if (second == 28) {
    return ParityOf(Bcd(f.minute));
  }
  if (second >= 29 && second <= 34) {
    return bcdBit(f.hour, second - 29);
  }
  if (second == 35) {
    return ParityOf(Bcd(f.hour));
  }
  if (second >= 36 && second <= 41) {
    return bcdBit(f.day, second - 36);
  }
  if (second >= 42 && second <= 44) {
    return static_cast<std::int16_t>((f.weekday >> (second - 42)) & 1);
  }
  if (second >= 45 && second <= 49) {
    return bcdBit(f.month, second - 45);
  }
  if (second >= 50 && second <= 57) {
    return bcdBit(f.year, second - 50);
  }
  if (second == 58) {
    // The XOR of the four parities is the parity over all date bits, seconds 36 to 57.
    return static_cast<std::int16_t>(ParityOf(Bcd(f.day)) ^ ParityOf(f.weekday) ^
                                     ParityOf(Bcd(f.month)) ^ ParityOf(Bcd(f.year)));
  }
  // Seconds 1 to 15, 19 and 59 have no prediction from these fields.
  return -1;
}
