// Conversions behind the PC clocks, free of any clock: the DOS clock is the
// local wall clock in the zone the user had before the program replaced TZ;
// the RTC keeps UTC or local time as /etc/adjtime says. The setters compute
// their target here and then make one system call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/civil_calendar.h"

// A zone as the TZ variable gives it: unset (the system's /etc/localtime)
// or set to a value, which may be empty.
struct DosZone {
  bool set = false;
  std::string value;
};

enum class RtcConvention { Utc, Local };

// Local wall-clock fields of `utc` (seconds since 1970) in `zone`.
std::optional<CivilTime> LocalAt(std::int64_t utc, const DosZone &zone);

// The instant at which `zone`'s wall clock shows `local`; whether daylight
// saving applies is the zone's rule.
std::optional<std::int64_t> UtcOfLocal(const CivilTime &local, const DosZone &zone);

// Fields of `utc` in universal time, and back.
CivilTime UtcFields(std::int64_t utc);
std::int64_t ZeroOffsetSeconds(const CivilTime &fields);

// What DOS accepts: hour 0-23, minute and second 0-59, hundredths 0-99;
// years 1980 to 2099 with a day that exists in that month.
bool DosTimeValid(int hour, int minute, int second, int hundredths);
bool DosDateValid(int year, int month, int day);

// The instant to set so that the DOS clock, now at `now`, shows the given
// time of day on its current local date, or the given date at its current
// local time of day. Nothing when the value is refused.
std::optional<std::int64_t> DosTimeTarget(std::int64_t now, const DosZone &zone, int hour,
                                          int minute, int second, int hundredths);
std::optional<std::int64_t> DosDateTarget(std::int64_t now, const DosZone &zone, int year,
                                          int month, int day);

// The RTC time request's values, checked: BCD digits and a time of day.
std::optional<CivilTime> RtcTimeOfDay(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);

// The RTC date request combined with a time of day from RtcTimeOfDay into
// one local date-time; nothing for bad BCD or a day the month lacks.
std::optional<CivilTime> RtcLocalDateTime(const CivilTime &timeOfDay, std::uint8_t century,
                                          std::uint8_t year, std::uint8_t month, std::uint8_t day);

// The third line of /etc/adjtime says "LOCAL" for an RTC in local time;
// anything else, or no such line, means UTC.
RtcConvention RtcConventionFromAdjtime(std::string_view text);

// The fields to write into an RTC of `convention` for the DOS clock's local
// date-time `local` in `zone`.
std::optional<CivilTime> RtcFields(const CivilTime &local, RtcConvention convention,
                                   const DosZone &zone);
