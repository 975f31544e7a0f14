// The DOS clock: CLOCK_REALTIME seen through the zone the user had before
// the program replaced TZ.
#include "platform/linux/dos_zone.h"
#include "platform/linux/pc_clock_convert.h"
#include "platform/platform.h"

#include <time.h>

namespace {

std::int16_t SetRealtime(std::int64_t seconds, long nanoseconds) {
  timespec target{};
  target.tv_sec = static_cast<time_t>(seconds);
  target.tv_nsec = nanoseconds;
  return clock_settime(CLOCK_REALTIME, &target) == 0 ? 1 : 0;
}

} // namespace

std::int64_t ReadPcClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::optional<CivilTime> local = LocalAt(now.tv_sec, SavedDosZone());
  return local ? ZeroOffsetSeconds(*local) : static_cast<std::int64_t>(now.tv_sec);
}

std::int16_t SetDosTime(std::int16_t hour, std::int16_t minute, std::int16_t second,
                        std::int16_t hundredths) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return 0;
  }
  const std::optional<std::int64_t> target =
      DosTimeTarget(now.tv_sec, SavedDosZone(), hour, minute, second, hundredths);
  if (!target) {
    return 0;
  }
  return SetRealtime(*target, static_cast<long>(hundredths) * 10000000L);
}

std::int16_t SetDosDate(std::int16_t year, std::int16_t month, std::int16_t day) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return 0;
  }
  const std::optional<std::int64_t> target =
      DosDateTarget(now.tv_sec, SavedDosZone(), year, month, day);
  if (!target) {
    return 0;
  }
  return SetRealtime(*target, now.tv_nsec); // the time of day stays as it runs
}
