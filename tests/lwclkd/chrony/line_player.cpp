/*
 * Replays line segments into a descriptor by the system clock, sleeping until each is due, writing
 * its byte and noting the greatest lateness in the LinePlay shared with the caller.
 */
#include "line_player.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace {

std::int64_t RealNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

} // namespace

void PlayLine(int fd, const std::vector<LineSegment> &segments, std::int64_t startRealNs,
              LinePlay &play) {
  sched_param lowest{};
  lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest); // refused: ordinary scheduling
  std::int64_t at = startRealNs;
  for (const LineSegment &s : segments) {
    // Waits in short steps, so that a stop ends the play promptly.
    while (!play.stop) {
      const std::int64_t now = RealNow();
      if (now >= at) {
        break;
      }
      // Sleeps 100 ms at most: with 250 ms left it wakes at 100, 200 and 250 ms.
      const std::int64_t until = at - now > 100'000'000 ? now + 100'000'000 : at;
      const timespec t{static_cast<time_t>(until / 1'000'000'000),
                       static_cast<long>(until % 1'000'000'000)};
      clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr);
    }
    if (play.stop) {
      return;
    }
    const std::uint8_t byte = s.byte;
    (void)!write(fd, &byte, 1);
    const std::int64_t late = RealNow() - at;
    if (late > play.latestNs) {
      play.latestNs = late;
    }
    // Counts from the deadline, not from the write, so lateness doesn't add up.
    at += s.micros * 1000;
  }
}
