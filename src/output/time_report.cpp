#include "output/time_report.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

void ShowTimes(std::int16_t hour, std::int16_t minute, std::int16_t second, std::int16_t day,
               std::int16_t month, std::int16_t year, const char *weekdayName,
               const char *zoneName) {
  // Read before anything is printed, so the line shows the clock as it was
  // at the minute mark. The calendar time carries no zone offset, so its
  // universal breakdown gives back the clock's own fields.
  const std::time_t now = static_cast<std::time_t>(ReadPcClock());
  std::tm clock = {};
  if (const std::tm *broken = std::gmtime(&now)) {
    clock = *broken;
  }
  std::printf("\nDCF-77-Time:  %02d:%02d:%02d %02d.%02d.%02d %s %s\n", hour, minute, second, day,
              month, year, weekdayName, zoneName);
  // Two digits of the year, like the decoded line, so the columns stay aligned.
  std::printf("Local Time:   %02d:%02d:%02d %02d.%02d.%02d\n", clock.tm_hour, clock.tm_min,
              clock.tm_sec, clock.tm_mday, clock.tm_mon + 1, clock.tm_year % 100);
}
