// Conversions behind the PC clocks, free of any clock. The DOS clock reads
// as the local wall clock in the zone the user had before the program
// replaced TZ; what is set on it is German legal time, the time DCF77 sends,
// whatever that zone. The RTC keeps UTC, or the user's local time where
// /etc/adjtime says LOCAL. The setters compute their target here and then
// make one system call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/civil_calendar.h"
#include "platform/german_time.h"

// A zone as its offsets from UTC, each from the instant it begins on, in
// seconds since 1970. It is made once, from the C library's own rules for
// the zone (a zone file or a TZ rule), so that converting with it later
// opens no zone file and leaves the library's zone alone.
struct ZoneChange {
  std::int64_t from = 0;
  std::int32_t offset = 0; // local time minus UTC, in seconds
};
struct DosZone {
  std::vector<ZoneChange> changes; // by `from`; the first holds for all before it
};

// The zone the C library has now (as tzset(3) last read it: TZ, else
// /etc/localtime), from 1970 to 2100; the last offset holds beyond. Made by
// a scan of the library's offsets a week apart, each change found to the
// second: today's time-zone database has no two changes within a week in
// those years (a scan every six hours finds the same). A few milliseconds.
DosZone CurrentZone();

// The zone `tz` names as TZ would (nullptr: as with TZ unset); the
// library's zone is put back as it was.
DosZone ZoneNamed(const char *tz);

enum class RtcConvention { Utc, Local };

// Local wall-clock fields of `utc` (seconds since 1970) in `zone`.
std::optional<CivilTime> LocalAt(std::int64_t utc, const DosZone &zone);

// What DOS accepts: hour 0-23, minute and second 0-59, hundredths 0-99;
// years 1980 to 2099 with a day that exists in that month.
bool DosTimeValid(int hour, int minute, int second, int hundredths);
bool DosDateValid(int year, int month, int day);

// A DOS time request, kept for the date request that follows it.
struct DosTimeRequest {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// The instant, in ns since 1970, to step CLOCK_REALTIME to for the German
// legal date `year-month-day` at the time of day of `time`, which was asked
// for `sinceTimeNs` ago (the step allows for it), or, without a time
// request, at the German time of day of `nowNs`. `zone` settles the hour
// that comes twice. Nothing when DOS refuses the date, or when German legal
// time never shows that instant (the hour skipped in March, the repeated
// hour in an unknown zone).
std::optional<std::int64_t> DosStepTarget(const std::optional<DosTimeRequest> &time,
                                          std::int64_t sinceTimeNs, std::int64_t nowNs, int year,
                                          int month, int day, GermanZone zone);

// The RTC time request's values, checked: BCD digits and a time of day.
std::optional<CivilTime> RtcTimeOfDay(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);

// The RTC date request combined with a time of day from RtcTimeOfDay into
// one date-time; nothing for bad BCD or a day the month lacks.
std::optional<CivilTime> RtcDateTime(const CivilTime &timeOfDay, std::uint8_t century,
                                     std::uint8_t year, std::uint8_t month, std::uint8_t day);

// The third line of /etc/adjtime says "LOCAL" for an RTC in local time;
// anything else, or no such line, means UTC.
RtcConvention RtcConventionFromAdjtime(std::string_view text);

// The fields to write into an RTC of `convention` for German legal time
// `legal` (`zone` as for DosStepTarget): UTC, or the local time of `system`.
std::optional<CivilTime> RtcFields(const CivilTime &legal, GermanZone zone,
                                   RtcConvention convention, const DosZone &system);
