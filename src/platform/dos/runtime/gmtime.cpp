// gmtime of the DOS runtime. time_t is 32 bits wide here; it is read as
// unsigned, so that it reaches from 1970 to 2106 and holds every date DOS
// can keep (1980 to 2099).
#include <ctime>

#include "platform/civil_calendar.h"

static std::tm Broken;

extern "C" std::tm *gmtime(const std::time_t *calendar) noexcept {
  const auto seconds = static_cast<std::uint32_t>(*calendar);
  const auto days = static_cast<std::int32_t>(seconds / 86400u);
  const auto ofDay = static_cast<std::int32_t>(seconds % 86400u);
  const CivilTime date = CivilFromDays(days);
  Broken = std::tm{};
  Broken.tm_year = date.year - 1900;
  Broken.tm_mon = date.month - 1;
  Broken.tm_mday = date.day;
  Broken.tm_hour = ofDay / 3600;
  Broken.tm_min = ofDay / 60 % 60;
  Broken.tm_sec = ofDay % 60;
  Broken.tm_wday = WeekdayOfDays(days) % 7; // the calendar's 7 (Sunday) is 0 here
  Broken.tm_yday = days - DaysFromCivil(date.year, 1, 1);
  return &Broken;
}
