// The simulated clocks and the built-in transmitter keep their time as a
// count of microseconds since 1970-01-01 00:00:00, with no time zone: the
// civil calendar's fields to such a count and back.
#pragma once

#include <cstdint>

#include "platform/civil_calendar.h"

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr std::int64_t kMicrosPerHour = 60 * kMicrosPerMinute;

std::int64_t MicrosFromCivil(const CivilTime &t);
CivilTime CivilFromMicros(std::int64_t micros);

// Checks that the fields name a real date and time of day (year 1..9999).
bool IsValidCivil(const CivilTime &t);
