/*
 * Writes a line's bytes at absolute deadlines and works out the German legal minute a telegram
 * carries. PlayLine changes its calling thread's scheduling, so it belongs on a thread of its own;
 * it shares `play` with the caller, whose latestNs is not atomic and is read after the join.
 * LegalMinute ignores the machine's time zone.
 */
#include "line_player.h"

#include "real_clock.h"

#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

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
      // A deadline 250 ms off is slept in steps of 100, 100 and 50 ms.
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
    // Counted from the deadline, not from the write, so one late write doesn't delay the rest.
    at += s.micros * 1000;
  }
}

DcfMinute LegalMinute(std::int64_t u) {
  const time_t seconds = static_cast<time_t>(u * 60);
  tm utc{};
  gmtime_r(&seconds, &utc);
  const int year = utc.tm_year + 1900;
  auto lastSunday = [year](int month) {
    int day = 31;
    // Sunday is 7; March and October both have 31 days.
    while (WeekdayOf(year, month, day) != 7) {
      --day;
    }
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 1;
    return static_cast<std::int64_t>(timegm(&t)) / 60;
  };
  // The March change minute is already summer, October's already winter.
  const bool summer = u >= lastSunday(3) && u < lastSunday(10);
  const time_t legal = seconds + (summer ? 7200 : 3600);
  tm l{};
  gmtime_r(&legal, &l);
  DcfMinute m = At(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min);
  m.summer = summer;
  return m;
}
