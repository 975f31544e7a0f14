// What DCF77 sends in a given minute, for the time search: the German
// legal time and zone of a UTC minute, the changes to and from summer time
// and the announcement bit (A1) in the hour before each, and the bits of
// each field. The telegram sent during a minute names the next one: its
// "named" minute begins at the mark that ends it.
#pragma once

#include <cstdint>

// Minutes since 1970-01-01 00:00 UTC, as UtcMinuteOf counts them.

// The two-digit year's century: 00 to 79 are 2000 to 2079, 80 to 99 are
// 1980 to 1999, as lwclk.exe reads them.
inline constexpr std::int32_t kFirstYear = 1980;
inline constexpr std::int32_t kLastYear = 2079;

enum class ZoneStep : std::int16_t { ToSummer, ToWinter };

// The UTC minute at which the clocks change to summer (or back to winter)
// time in `year` by the German rule (01:00 UTC; the last Sunday of March,
// of September to 1995 and of October from 1996; 6 April and 28 September
// in 1980). The minute named `changeAt` is the first of the new zone.
std::int32_t ZoneChangeAt(std::int32_t year, ZoneStep which);

// The fields of one telegram as the search compares them.
struct TelegramFields {
  std::int16_t minute = 0;                                // 0..59
  std::int16_t hour = 0;                                  // 0..23
  std::int16_t day = 1, weekday = 1, month = 1, year = 0; // year: two digits
  std::int16_t zone = 0;                                  // 0 CET, 1 CEST
  std::int16_t announce = 0;                              // A1, bit 16
};

// How a hypothesis says the zone runs over its minutes.
struct ZoneCourse {
  std::int16_t zone = 0;     // the zone of every minute, or after the change
  bool changes = false;      // the zone changes at `changeAt` by the rule
  std::int32_t changeAt = 0; // the first minute named in the new zone
};

// The telegram naming UTC minute `named` under `course`.
TelegramFields FieldsOf(std::int32_t named, const ZoneCourse &course);

// The bits of a field's BCD value, lowest first (with the field's width).
inline std::int16_t Bcd(std::int16_t value) {
  return static_cast<std::int16_t>((value / 10) * 16 + value % 10);
}
inline std::int16_t ParityOf(std::int32_t bits) {
  std::int16_t p = 0;
  while (bits != 0) {
    p = static_cast<std::int16_t>(p ^ (bits & 1));
    bits >>= 1;
  }
  return p;
}

// The bit the telegram `f` has at `second`: 0 or 1, or -1 where nothing is
// predicted (the weather and call bits 1 to 15, the leap second's bit 19,
// second 59). Second 0 is 0, second 20 is 1.
std::int16_t BitOf(const TelegramFields &f, int second);
