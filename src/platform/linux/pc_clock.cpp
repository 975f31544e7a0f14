// The DOS clock: CLOCK_REALTIME. It reads as the local time of the zone the
// user had before the program replaced TZ; it is set to German legal time,
// the time DCF77 sends, so that it ends at the true UTC whatever that zone.
// The time request only keeps its values; the date request that follows
// steps the clock once with both, so that the clock never passes through a
// wrong day (23:59:59 on 31 December set to 00:00 on 1 January) and a
// refused step leaves it as it was.
#include "platform/linux/clock_rights.h"
#include "platform/linux/clock_zone.h"
#include "platform/linux/dos_zone.h"
#include "platform/linux/pc_clock_convert.h"
#include "platform/platform.h"

#include <time.h>

namespace {

std::optional<DosTimeRequest> pendingTime;
timespec pendingSince{}; // CLOCK_MONOTONIC at the time request

std::int64_t Nanos(const timespec &t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

} // namespace

std::int64_t ReadPcClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::optional<CivilTime> local = LocalAt(now.tv_sec, SavedDosZone());
  return local ? CivilSeconds(*local) : static_cast<std::int64_t>(now.tv_sec);
}

// Refused at once, as DOS would refuse it, for a value DOS does not take and
// for a process that may not set the clock; the clock is set at the date.
std::int16_t SetDosTime(std::int16_t hour, std::int16_t minute, std::int16_t second,
                        std::int16_t hundredths) {
  pendingTime.reset();
  if (!DosTimeValid(hour, minute, second, hundredths) || !MaySetClocks() ||
      clock_gettime(CLOCK_MONOTONIC, &pendingSince) != 0) {
    return 0;
  }
  pendingTime = DosTimeRequest{hour, minute, second, hundredths};
  return 1;
}

std::int16_t SetDosDate(std::int16_t year, std::int16_t month, std::int16_t day) {
  const std::optional<DosTimeRequest> time = pendingTime;
  pendingTime.reset();
  timespec now{};
  timespec monotonic{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0) {
    return 0;
  }
  const std::optional<std::int64_t> target = DosStepTarget(
      time, Nanos(monotonic) - Nanos(pendingSince), Nanos(now), year, month, day, RequestedZone());
  if (!target) {
    return 0;
  }
  timespec step{};
  step.tv_sec = static_cast<time_t>(*target / 1'000'000'000);
  step.tv_nsec = static_cast<long>(*target % 1'000'000'000);
  return clock_settime(CLOCK_REALTIME, &step) == 0 ? 1 : 0;
}
