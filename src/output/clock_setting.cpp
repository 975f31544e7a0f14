/*
 * Writes one time to the DOS clock in binary and to the RTC in packed BCD, going on after a
 * refusal.
 */
#include "output/clock_setting.h"

#include <cstdio>

#include "platform/civil_calendar.h"
#include "platform/platform.h"

std::int16_t ClockSetFailed = 0;

std::uint8_t ToBcd(std::int16_t value) {
  // A single digit is its own BCD; 37 becomes 3 * 16 + 7 = 0x37.
  if (value < 10) {
    return static_cast<std::uint8_t>(value);
  }
  return PackBcd(value);
}

static void Refused(const char *clock) {
  std::printf("Error: Could not set the %s.\n", clock);
}

void SetPcClock(std::int16_t hour, std::int16_t minute, std::int16_t second, std::int16_t day,
                std::int16_t month, std::int16_t year) {
  const int fullYear = FullYear(year);
  if (!SetDosTime(hour, minute, second, 0)) {
    Refused("DOS time");
    ClockSetFailed = 1;
  }
  // An RTC refusal is only printed; ClockSetFailed stays as it was.
  if (!SetRtcTime(ToBcd(hour), ToBcd(minute), ToBcd(second), 0)) {
    Refused("RTC time");
  }
  if (!SetDosDate(static_cast<std::int16_t>(fullYear), month, day)) {
    Refused("DOS date");
    ClockSetFailed = 1;
  }
  // Century and year go in separate bytes: 2024 with year 24 gives 0x20 and 0x24.
  if (!SetRtcDate(ToBcd(static_cast<std::int16_t>(fullYear / 100)), ToBcd(year), ToBcd(month),
                  ToBcd(day))) {
    Refused("RTC date");
  }
}
