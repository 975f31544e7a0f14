// gmtime of the DOS runtime. time_t is 32 bits wide here; it is read as
// unsigned, so that it reaches from 1970 to 2106 and holds every date DOS
// can keep (1980 to 2099).
#include <ctime>

#include "platform/civil_calendar.h"

static std::tm Broken;

extern "C" std::tm *gmtime(const std::time_t *calendar) noexcept {
  const auto seconds = static_cast<std::uint32_t>(*calendar);
  const CivilTime t = CivilOfSeconds(seconds);
  const std::int32_t days = DaysOfSeconds(seconds);
  Broken = std::tm{};
  Broken.tm_year = t.year - 1900;
  Broken.tm_mon = t.month - 1;
  Broken.tm_mday = t.day;
  Broken.tm_hour = t.hour;
  Broken.tm_min = t.minute;
  Broken.tm_sec = t.second;
  Broken.tm_wday = WeekdayOfDays(days) % 7; // the calendar's 7 (Sunday) is 0 here
  Broken.tm_yday = days - DaysFromCivil(t.year, 1, 1);
  return &Broken;
}
