// German legal time, which DCF77 sends: CET (UTC+1), and CEST (UTC+2) from
// 01:00 UTC on the last Sunday of March to 01:00 UTC on the last Sunday of
// October. Integer arithmetic on the civil calendar, in seconds since 1970,
// shared by the real clock setting and the simulated transmitter.
#pragma once

#include <cstdint>

#include "platform/civil_calendar.h"

// Which of the two a German time is in, as the telegram's zone bits tell
// (Zone = 2 * Z1 + Z2: 1 is CET, 2 is CEST; 0 and 3 tell nothing).
enum class GermanZone { Unknown, Cet, Cest };

constexpr GermanZone GermanZoneFromBits(std::int32_t zoneBits) {
  return zoneBits == 1 ? GermanZone::Cet : zoneBits == 2 ? GermanZone::Cest : GermanZone::Unknown;
}

// 01:00 UTC on the last Sunday of `month`.
constexpr std::int64_t ZoneChangeSeconds(std::int32_t year, std::int32_t month) {
  const std::int32_t lastDay = DaysFromCivil(year, month, DaysInMonth(year, month));
  // Weekday 7 (Sunday) goes back 0 days, Monday 1 day, and so on.
  return std::int64_t{lastDay - WeekdayOfDays(lastDay) % 7} * kSecondsPerDay + 3600;
}

constexpr bool GermanSummerTimeAt(std::int64_t utcSeconds) {
  const std::int32_t year = CivilFromDays(DaysOfSeconds(utcSeconds)).year;
  return utcSeconds >= ZoneChangeSeconds(year, 3) && utcSeconds < ZoneChangeSeconds(year, 10);
}

// The German legal time at a UTC instant.
constexpr CivilTime GermanTimeAt(std::int64_t utcSeconds, GermanZone *zone = nullptr) {
  const bool summer = GermanSummerTimeAt(utcSeconds);
  if (zone != nullptr) {
    *zone = summer ? GermanZone::Cest : GermanZone::Cet;
  }
  return CivilOfSeconds(utcSeconds + (summer ? 7200 : 3600));
}

// The UTC instant at which German legal time shows `legal` (its seconds
// included). Only in the hour that comes twice in October is there a
// choice, and `inRepeatedHour` makes it; false when it is Unknown there, and
// for a time in the hour skipped in March, which never shows.
constexpr bool UtcOfGermanTime(const CivilTime &legal, GermanZone inRepeatedHour,
                               std::int64_t &utcSeconds) {
  const std::int64_t fields = CivilSeconds(legal);
  const bool asCest = GermanSummerTimeAt(fields - 7200);
  const bool asCet = !GermanSummerTimeAt(fields - 3600);
  if (asCest && asCet) {
    if (inRepeatedHour == GermanZone::Unknown) {
      return false;
    }
    utcSeconds = fields - (inRepeatedHour == GermanZone::Cest ? 7200 : 3600);
    return true;
  }
  if (asCest || asCet) {
    utcSeconds = fields - (asCest ? 7200 : 3600);
    return true;
  }
  return false;
}
