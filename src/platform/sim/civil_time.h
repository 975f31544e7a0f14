// Calendar arithmetic on the proleptic Gregorian calendar, with no time
// zone: a date and time of day maps to a count of microseconds since
// 1970-01-01 00:00:00 and back. The simulated clocks and the built-in
// transmitter keep their time this way, independent of the host's zone.
#pragma once

#include <cstdint>

struct CivilTime {
  std::int32_t year = 1970;
  std::int32_t month = 1; // 1..12
  std::int32_t day = 1;   // 1..31
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t micros = 0; // 0..999999
};

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr std::int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr std::int64_t kMicrosPerDay = 24 * kMicrosPerHour;

// Division and remainder rounding towards minus infinity, so that instants
// before 1970 fall into the right day, minute and second.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b);
std::int64_t FloorMod(std::int64_t a, std::int64_t b);

bool IsLeapYear(std::int32_t year);
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month);

// Days from 1970-01-01 to the given date (negative before it).
std::int64_t DaysFromCivil(std::int32_t year, std::int32_t month, std::int32_t day);

// 1 = Monday .. 7 = Sunday, for a day count as above.
std::int32_t WeekdayOfDays(std::int64_t days);

std::int64_t MicrosFromCivil(const CivilTime &t);
CivilTime CivilFromMicros(std::int64_t micros);

// Checks that the fields name a real date and time of day (year 1..9999).
bool IsValidCivil(const CivilTime &t);
