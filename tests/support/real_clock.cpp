/*
 * Reads the system clock and sleeps on it, both in nanoseconds since 1970.
 */
#include "real_clock.h"

#include <time.h>

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

} // namespace

std::int64_t RealNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t{t.tv_sec} * kNsPerSecond + t.tv_nsec;
}

void SleepUntilReal(std::int64_t ns) {
  const timespec at{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  // The target is absolute, so a sleep restarted after a signal still ends on time.
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}
