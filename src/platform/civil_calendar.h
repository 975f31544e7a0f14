// The civil calendar (proleptic Gregorian, no time zone) in plain integer
// arithmetic: leap years, month lengths, weekdays, dates to and from a
// count of days and of seconds since 1970-01-01, and packed BCD. It reaches no machine and
// needs no library, so the program's logic and every platform, the 16-bit
// one included, share this one copy. Everything is constexpr in this
// header: nothing to link, nothing run before main.
#pragma once

#include <cstdint>

// A date and a time of day: the year in full, the month 1 to 12.
struct CivilTime {
  std::int32_t year = 1970;
  std::int32_t month = 1; // 1..12
  std::int32_t day = 1;   // 1..31
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t micros = 0; // 0..999999
};

// Division and remainder rounding towards minus infinity (b > 0), so that a
// count before 1970 falls into the right day. Both operands of one type:
// day counts are 32-bit; a platform that counts in 64 bits divides in 64.
template <class Int> constexpr Int FloorDiv(Int a, Int b) {
  const Int q = static_cast<Int>(a / b);
  return (a % b != 0 && (a < 0) != (b < 0)) ? static_cast<Int>(q - 1) : q;
}

template <class Int> constexpr Int FloorMod(Int a, Int b) {
  return static_cast<Int>(a - FloorDiv(a, b) * b);
}

constexpr bool IsLeapYear(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 28 to 31, and 0 for a month outside 1..12, so that no day of it exists.
constexpr std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
  if (month < 1 || month > 12) {
    return 0;
  }
  if (month == 2) {
    return IsLeapYear(year) ? 29 : 28;
  }
  // 31 and 30 alternate from January, and again from August.
  return 30 + ((month + month / 8) & 1);
}

constexpr bool DateExists(std::int32_t year, std::int32_t month, std::int32_t day) {
  return day >= 1 && day <= DaysInMonth(year, month);
}

constexpr bool TimeOfDayExists(std::int32_t hour, std::int32_t minute, std::int32_t second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Days from 1970-01-01 to the given date (negative before it). Exact for
// the years of 32-bit day counts, far beyond 1 to 9999.
constexpr std::int32_t DaysFromCivil(std::int32_t year, std::int32_t month, std::int32_t day) {
  // Count the year from March, so that the leap day is the last day of the
  // counted year and the month lengths from March on follow one formula.
  std::int32_t y = year;
  std::int32_t m = month;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  const std::int32_t daysBeforeYear = 365 * y + FloorDiv(y, std::int32_t{4}) -
                                      FloorDiv(y, std::int32_t{100}) +
                                      FloorDiv(y, std::int32_t{400});
  // Days from 1 March to the first of month m (m = 3..14): 0, 31, 61, 92, ...
  const std::int32_t daysBeforeMonth = (153 * (m - 3) + 2) / 5;
  // The same sum for 1970-01-01 (month 13 of the year counted as 1969).
  constexpr std::int32_t kEpoch = 719468;
  return daysBeforeYear + daysBeforeMonth + (day - 1) - kEpoch;
}

// The date of a day count as above; the time of day is left at 0.
constexpr CivilTime CivilFromDays(std::int32_t days) {
  // A first guess of the year by whole 400-year cycles of 146097 days and
  // the mean year length within the cycle (the product stays below 2^26),
  // then corrected by whole years: a step or two at most.
  const std::int32_t cycles = FloorDiv(days, std::int32_t{146097});
  const std::int32_t intoCycle = days - cycles * 146097;
  std::int32_t year = 1970 + cycles * 400 + intoCycle * 400 / 146097;
  while (DaysFromCivil(year, 1, 1) > days) {
    --year;
  }
  while (DaysFromCivil(year + 1, 1, 1) <= days) {
    ++year;
  }
  std::int32_t dayOfYear = days - DaysFromCivil(year, 1, 1);
  std::int32_t month = 1;
  while (dayOfYear >= DaysInMonth(year, month)) {
    dayOfYear -= DaysInMonth(year, month);
    ++month;
  }
  CivilTime t;
  t.year = year;
  t.month = month;
  t.day = dayOfYear + 1;
  return t;
}

// 1 Monday to 7 Sunday, as the DCF77 telegram numbers them.
constexpr std::int32_t WeekdayOfDays(std::int32_t days) {
  // 1970-01-01 was a Thursday.
  return FloorMod(days + 3, std::int32_t{7}) + 1;
}

constexpr std::int32_t WeekdayOfDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  return WeekdayOfDays(DaysFromCivil(year, month, day));
}

// Seconds in a day: no leap second is counted, as in POSIX time.
constexpr std::int32_t kSecondsPerDay = 86400;

// The day an instant falls into, as days since 1970-01-01: `seconds` counts
// from 1970-01-01 00:00:00 as the fields read as UTC, in the integer type the
// platform counts in (see CivilSeconds).
template <class Int> constexpr std::int32_t DaysOfSeconds(Int seconds) {
  return static_cast<std::int32_t>(FloorDiv(seconds, static_cast<Int>(kSecondsPerDay)));
}

// Seconds since 1970-01-01 00:00:00 of the fields read as UTC (no zone; the
// microseconds are left out). In `Int`: std::int64_t on the hosts; the DOS
// build counts in std::uint32_t, which holds 1970 to 2106, every date DOS
// keeps, in 32-bit arithmetic (its freestanding code has no library for
// 64-bit division). A date before 1970 wraps there.
template <class Int = std::int64_t> constexpr Int CivilSeconds(const CivilTime &t) {
  const auto days = static_cast<Int>(DaysFromCivil(t.year, t.month, t.day));
  const auto ofDay = static_cast<Int>(t.hour * 3600 + t.minute * 60 + t.second);
  return static_cast<Int>(days * static_cast<Int>(kSecondsPerDay) + ofDay);
}

// And back; the microseconds stay 0.
template <class Int> constexpr CivilTime CivilOfSeconds(Int seconds) {
  const std::int32_t days = DaysOfSeconds(seconds);
  const auto ofDay = static_cast<std::int32_t>(
      seconds - static_cast<Int>(static_cast<Int>(days) * static_cast<Int>(kSecondsPerDay)));
  CivilTime t = CivilFromDays(days);
  t.hour = ofDay / 3600;
  t.minute = ofDay / 60 % 60;
  t.second = ofDay % 60;
  return t;
}

// Packed BCD of 0 to 99: the tens digit in the high four bits.
constexpr std::uint8_t PackBcd(std::int32_t value) {
  return static_cast<std::uint8_t>((value / 10) * 16 + value % 10);
}

// The number a packed BCD byte holds, or -1 when a digit is above 9.
constexpr std::int32_t UnpackBcd(std::uint8_t bcd) {
  const std::int32_t tens = bcd >> 4;
  const std::int32_t units = bcd & 0x0F;
  return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}
