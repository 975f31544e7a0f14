#include "platform/sim/civil_time.h"

std::int64_t MicrosFromCivil(const CivilTime &t) {
  return std::int64_t{DaysFromCivil(t.year, t.month, t.day)} * kMicrosPerDay +
         t.hour * kMicrosPerHour + t.minute * kMicrosPerMinute + t.second * kMicrosPerSecond +
         t.micros;
}

CivilTime CivilFromMicros(std::int64_t micros) {
  // Day counts of the years the simulated PC accepts fit 32 bits.
  CivilTime t = CivilFromDays(static_cast<std::int32_t>(FloorDiv(micros, kMicrosPerDay)));
  std::int64_t rest = FloorMod(micros, kMicrosPerDay);
  t.hour = static_cast<std::int32_t>(rest / kMicrosPerHour);
  rest %= kMicrosPerHour;
  t.minute = static_cast<std::int32_t>(rest / kMicrosPerMinute);
  rest %= kMicrosPerMinute;
  t.second = static_cast<std::int32_t>(rest / kMicrosPerSecond);
  t.micros = static_cast<std::int32_t>(rest % kMicrosPerSecond);
  return t;
}

bool IsValidCivil(const CivilTime &t) {
  return t.year >= 1 && t.year <= 9999 && DateExists(t.year, t.month, t.day) &&
         TimeOfDayExists(t.hour, t.minute, t.second) && t.micros >= 0 && t.micros <= 999999;
}
