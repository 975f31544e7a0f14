/*
 * Converts between UTC, a zone's local time and German legal time, with the current time passed in
 * by the caller. A zone is first scanned into a table of offsets, which LocalAt then searches
 * without touching the C library. Requests for the DOS clock and the RTC are checked field by
 * field, turned into UTC and from there into a step target or RTC fields; an empty optional
 * carries any refusal back. ZoneNamed changes TZ for the whole process while it scans, so no other
 * thread may use the environment or local time meanwhile.
 */
#include "platform/linux/pc_clock_convert.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <time.h>

namespace {

// The table covers the instants the DOS clock and the RTC can take; before
// and after it the first and the last offset hold.
constexpr std::int64_t kZoneFrom = 0;           // 1970-01-01 00:00 UTC
constexpr std::int64_t kZoneTo = 4'102'444'800; // 2100-01-01 00:00 UTC
constexpr std::int64_t kZoneStep = 7 * 86'400;  // the scan's step

// The library's offset from UTC at `utc`, in its current zone.
std::int32_t LibraryOffset(std::int64_t utc) {
  const std::time_t instant = static_cast<std::time_t>(utc);
  std::tm fields{};
  return localtime_r(&instant, &fields) != nullptr ? static_cast<std::int32_t>(fields.tm_gmtoff)
                                                   : 0;
}

} // namespace

DosZone CurrentZone() {
  DosZone zone;
  std::int32_t offset = LibraryOffset(kZoneFrom);
  zone.changes.push_back({kZoneFrom, offset});
  std::int64_t at = kZoneFrom;
  while (at < kZoneTo) {
    // Cut short at the table's end: without changes, the range is 6783 steps of a week and one of
    // a day.
    const std::int64_t next = std::min(at + kZoneStep, kZoneTo);
    if (LibraryOffset(next) == offset) {
      at = next;
      continue;
    }
    // A change in (at, next]: halved down to its first second, which then
    // starts the next stretch (so a second change in the same week is
    // found as well).
    std::int64_t before = at;
    std::int64_t after = next;
    // `before` always has the old offset and `after` a different one, so they end up on either
    // side of the change. A week of 604800 seconds takes at most 20 halvings.
    while (after - before > 1) {
      const std::int64_t middle = before + (after - before) / 2;
      (LibraryOffset(middle) == offset ? before : after) = middle;
    }
    // Read at the change itself, not at `next`, where a second change might already apply.
    offset = LibraryOffset(after);
    zone.changes.push_back({after, offset});
    at = after;
  }
  return zone;
}

DosZone ZoneNamed(const char *tz) {
  const char *current = std::getenv("TZ");
  const bool hadCurrent = current != nullptr;
  // Copied because setenv and unsetenv may invalidate the pointer getenv gave.
  const std::string keep = hadCurrent ? current : "";
  if (tz != nullptr) {
    setenv("TZ", tz, 1);
  } else {
    unsetenv("TZ");
  }
  // localtime_r need not look at TZ again by itself, so the scan would otherwise risk using the
  // old zone.
  tzset();
  DosZone zone = CurrentZone();
  if (hadCurrent) {
    setenv("TZ", keep.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  return zone;
}

std::optional<CivilTime> LocalAt(std::int64_t utc, const DosZone &zone) {
  if (zone.changes.empty()) {
    return std::nullopt;
  }
  // The last change at or before the instant; before the first, the first.
  auto change =
      std::upper_bound(zone.changes.begin(), zone.changes.end(), utc,
                       [](std::int64_t instant, const ZoneChange &c) { return instant < c.from; });
  // upper_bound finds the first entry that begins after the instant, so the one before it applies.
  // With entries from 0 and 1000, instant 999 uses the first and 1000 the second.
  if (change != zone.changes.begin()) {
    --change;
  }
  return CivilOfSeconds(utc + change->offset);
}

bool DosTimeValid(int hour, int minute, int second, int hundredths) {
  return TimeOfDayExists(hour, minute, second) && hundredths >= 0 && hundredths <= 99;
}

bool DosDateValid(int year, int month, int day) {
  return year >= 1980 && year <= 2099 && DateExists(year, month, day);
}

std::optional<std::int64_t> DosStepTarget(const std::optional<DosTimeRequest> &time,
                                          std::int64_t sinceTimeNs, std::int64_t nowNs, int year,
                                          int month, int day, GermanZone zone) {
  if (!DosDateValid(year, month, day)) {
    return std::nullopt;
  }
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nowSeconds = FloorDiv(nowNs, kNanosPerSecond);
  CivilTime legal;
  std::int64_t fraction = 0;
  if (time) {
    legal.hour = time->hour;
    legal.minute = time->minute;
    legal.second = time->second;
    // May exceed a second: 99 hundredths asked for 30 ms ago give 1,020,000,000 ns. The sum at the
    // end carries this over, past midnight too, because it is added to UTC and not to the fields.
    fraction = std::int64_t{time->hundredths} * 10'000'000 + sinceTimeNs;
  } else {
    // The date alone: the German time of day runs on, in the zone it is in.
    legal = GermanTimeAt(nowSeconds, &zone);
    fraction = nowNs - nowSeconds * kNanosPerSecond;
  }
  // The requested date replaces whatever date GermanTimeAt filled in; only the time of day is
  // kept.
  legal.year = year;
  legal.month = month;
  legal.day = day;
  std::int64_t utc = 0;
  if (!UtcOfGermanTime(legal, zone, utc)) {
    return std::nullopt;
  }
  return utc * kNanosPerSecond + fraction;
}

std::optional<CivilTime> RtcTimeOfDay(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  const int h = UnpackBcd(hour);
  const int m = UnpackBcd(minute);
  const int s = UnpackBcd(second);
  if (h < 0 || m < 0 || s < 0 || !TimeOfDayExists(h, m, s)) {
    return std::nullopt;
  }
  CivilTime time;
  time.hour = h;
  time.minute = m;
  time.second = s;
  return time;
}

std::optional<CivilTime> RtcDateTime(const CivilTime &timeOfDay, std::uint8_t century,
                                     std::uint8_t year, std::uint8_t month, std::uint8_t day) {
  const int c = UnpackBcd(century);
  const int y = UnpackBcd(year);
  const int m = UnpackBcd(month);
  const int d = UnpackBcd(day);
  // Each part is checked before they are joined: with a century of 20, a year of -1 would
  // otherwise pass as 1999.
  if (c < 0 || y < 0 || m < 0 || d < 0 || !DateExists(c * 100 + y, m, d)) {
    return std::nullopt;
  }
  CivilTime combined = timeOfDay;
  combined.year = c * 100 + y;
  combined.month = m;
  combined.day = d;
  return combined;
}

RtcConvention RtcConventionFromAdjtime(std::string_view text) {
  // Drops the first two lines; text that ends before a third one means UTC.
  for (int line = 1; line < 3; ++line) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return RtcConvention::Utc;
    }
    text.remove_prefix(end + 1);
  }
  // Without a further line break find gives npos and substr keeps the rest, so the third line need
  // not be terminated.
  text = text.substr(0, text.find('\n'));
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return RtcConvention::Utc;
  }
  text.remove_prefix(first);
  text = text.substr(0, text.find_last_not_of(" \t\r") + 1);
  return text == "LOCAL" ? RtcConvention::Local : RtcConvention::Utc;
}

std::optional<CivilTime> RtcFields(const CivilTime &legal, GermanZone zone,
                                   RtcConvention convention, const DosZone &system) {
  std::int64_t utc = 0;
  if (!UtcOfGermanTime(legal, zone, utc)) {
    return std::nullopt;
  }
  // Both conventions start from the same UTC instant; `system` matters only for an RTC in local
  // time.
  if (convention == RtcConvention::Local) {
    return LocalAt(utc, system);
  }
  return CivilOfSeconds(utc);
}
