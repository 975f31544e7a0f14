/*
 * Splits the fraction of a second off a microsecond count and leaves the calendar work to the
 * shared civil-calendar functions.
 */
#include "platform/sim/civil_time.h"

std::int64_t MicrosFromCivil(const CivilTime &t) {
  return CivilSeconds(t) * kMicrosPerSecond + t.micros;
}

CivilTime CivilFromMicros(std::int64_t micros) {
  // Floored, not truncated, so micros stays in 0..999999 before 1970 too: -1 gives second -1 and
  // micros 999999.
  CivilTime t = CivilOfSeconds(FloorDiv(micros, kMicrosPerSecond));
  t.micros = static_cast<std::int32_t>(FloorMod(micros, kMicrosPerSecond));
  return t;
}

bool IsValidCivil(const CivilTime &t) {
  return t.year >= 1 && t.year <= 9999 && DateExists(t.year, t.month, t.day) &&
         TimeOfDayExists(t.hour, t.minute, t.second) && t.micros >= 0 && t.micros <= 999999;
}
