#include "platform/sim/civil_time.h"

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  return a - FloorDiv(a, b) * b;
}

bool IsLeapYear(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  static const std::int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) {
    return 29;
  }
  return kLengths[month - 1];
}

std::int64_t DaysFromCivil(std::int32_t year, std::int32_t month, std::int32_t day) {
  // Count the year from March, so that the leap day is the last day of the
  // counted year and the month lengths from March on follow one formula.
  std::int64_t y = year;
  std::int64_t m = month;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  const std::int64_t daysBeforeYear =
      365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
  // Days from 1 March to the first of month m (m = 3..14): 0, 31, 61, 92, ...
  const std::int64_t daysBeforeMonth = (153 * (m - 3) + 2) / 5;
  // The same sum for 1970-01-01 (month 13 of the year counted as 1969).
  constexpr std::int64_t kEpoch = 719468;
  return daysBeforeYear + daysBeforeMonth + (day - 1) - kEpoch;
}

std::int32_t WeekdayOfDays(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<std::int32_t>(FloorMod(days + 3, 7)) + 1;
}

std::int64_t MicrosFromCivil(const CivilTime &t) {
  return DaysFromCivil(t.year, t.month, t.day) * kMicrosPerDay + t.hour * kMicrosPerHour +
         t.minute * kMicrosPerMinute + t.second * kMicrosPerSecond + t.micros;
}

CivilTime CivilFromMicros(std::int64_t micros) {
  const std::int64_t days = FloorDiv(micros, kMicrosPerDay);
  std::int64_t rest = FloorMod(micros, kMicrosPerDay);
  CivilTime t;
  // A first guess of the year from the mean year length, then corrected by
  // whole years; only a step or two is ever needed.
  std::int32_t year = static_cast<std::int32_t>(1970 + FloorDiv(days * 400, 146097));
  while (DaysFromCivil(year, 1, 1) > days) {
    --year;
  }
  while (DaysFromCivil(year + 1, 1, 1) <= days) {
    ++year;
  }
  std::int64_t dayOfYear = days - DaysFromCivil(year, 1, 1);
  std::int32_t month = 1;
  while (dayOfYear >= DaysInMonth(year, month)) {
    dayOfYear -= DaysInMonth(year, month);
    ++month;
  }
  t.year = year;
  t.month = month;
  t.day = static_cast<std::int32_t>(dayOfYear) + 1;
  t.hour = static_cast<std::int32_t>(rest / kMicrosPerHour);
  rest %= kMicrosPerHour;
  t.minute = static_cast<std::int32_t>(rest / kMicrosPerMinute);
  rest %= kMicrosPerMinute;
  t.second = static_cast<std::int32_t>(rest / kMicrosPerSecond);
  t.micros = static_cast<std::int32_t>(rest % kMicrosPerSecond);
  return t;
}

bool IsValidCivil(const CivilTime &t) {
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.micros >= 0 && t.micros <= 999999;
}
