// The DOS clock and the RTC of the simulated PC. The DOS clock runs with
// virtual time; the RTC only keeps what it was last given.
#include "platform/sim/event_log.h"
#include "platform/sim/sim_state.h"

namespace {

// The clock is stored as a reading and the virtual time it was taken at, and runs by the
// difference: set to 10'000'000 at virtual time 3'000'000, it reads 12'000'000 at 5'000'000.
std::int64_t ClockNow(const SimState &s) {
  return s.clockBase + (s.now - s.clockSince);
}

// Both fields change together: a new base with the old clockSince would count the time since the
// previous setting a second time.
void SetClock(SimState &s, std::int64_t fields) {
  s.clockBase = fields;
  s.clockSince = s.now;
}

} // namespace

std::int64_t ReadPcClock() {
  const SimState &s = EnterOperation();
  // The fraction is dropped towards the earlier second, so the result is never ahead of the
  // running clock.
  return FloorDiv(ClockNow(s), kMicrosPerSecond);
}

// The simulated DOS clock keeps German legal time as it is given; the zone
// is only logged.
void SetClockZone(std::int16_t zoneBits) {
  const SimState &s = EnterOperation();
  ReportClockEvent(s.now, "SetClockZone %d", zoneBits);
}

std::int16_t SetDosTime(std::int16_t hour, std::int16_t minute, std::int16_t second,
                        std::int16_t hundredths) {
  SimState &s = EnterOperation();
  // Logged before the checks, so a refused request leaves two lines: what was asked, then the
  // refusal.
  ReportClockEvent(s.now, "SetDosTime %d %d %d %d", hour, minute, second, hundredths);
  const bool valid = TimeOfDayExists(hour, minute, second) && hundredths >= 0 && hundredths <= 99;
  if (!valid || (s.settings.refuse & kRefuseDosTime) != 0) {
    ReportClockEvent(s.now, "Refused dostime");
    return 0;
  }
  // Only the time of day is replaced; the date is the one the running clock has reached.
  CivilTime t = CivilFromMicros(ClockNow(s));
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  // Hundredths become microseconds: 99 gives 990'000, still within the second.
  t.micros = hundredths * 10'000;
  SetClock(s, MicrosFromCivil(t));
  return 1;
}

std::int16_t SetDosDate(std::int16_t year, std::int16_t month, std::int16_t day) {
  SimState &s = EnterOperation();
  ReportClockEvent(s.now, "SetDosDate %d %d %d", year, month, day);
  // DOS keeps the years 1980 to 2099 only.
  const bool valid = year >= 1980 && year <= 2099 && DateExists(year, month, day);
  if (!valid || (s.settings.refuse & kRefuseDosDate) != 0) {
    ReportClockEvent(s.now, "Refused dosdate");
    return 0;
  }
  // The time of day is taken from the running clock, fraction included. If it passed midnight
  // since the time was set, the time after midnight is kept and gets the new date.
  CivilTime t = CivilFromMicros(ClockNow(s));
  t.year = year;
  t.month = month;
  t.day = day;
  SetClock(s, MicrosFromCivil(t));
  return 1;
}

std::int16_t SetRtcTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                        std::uint8_t daylightSaving) {
  SimState &s = EnterOperation();
  ReportClockEvent(s.now, "SetRtcTime %02x %02x %02x %02x", hour, minute, second, daylightSaving);
  // The packed BCD bytes are not checked for range; only the refuse setting turns the request
  // down, and the RTC then keeps its old fields.
  if ((s.settings.refuse & kRefuseRtcTime) != 0) {
    ReportClockEvent(s.now, "Refused rtctime");
    return 0;
  }
  s.rtc.timeSet = true;
  s.rtc.hour = hour;
  s.rtc.minute = minute;
  s.rtc.second = second;
  s.rtc.daylightSaving = daylightSaving;
  return 1;
}

std::int16_t SetRtcDate(std::uint8_t century, std::uint8_t year, std::uint8_t month,
                        std::uint8_t day) {
  SimState &s = EnterOperation();
  ReportClockEvent(s.now, "SetRtcDate %02x %02x %02x %02x", century, year, month, day);
  if ((s.settings.refuse & kRefuseRtcDate) != 0) {
    ReportClockEvent(s.now, "Refused rtcdate");
    return 0;
  }
  // Marked apart from timeSet, so that a date taken after a refused time can be told from a full
  // setting.
  s.rtc.dateSet = true;
  s.rtc.century = century;
  s.rtc.year = year;
  s.rtc.month = month;
  s.rtc.day = day;
  return 1;
}
