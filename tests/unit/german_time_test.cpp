// German legal time against the EU rule, worked out by hand: the instants
// of the changes to the second, both passes of the repeated hour, the
// skipped hour, and the zone bits as the telegram numbers them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/german_time.h"

namespace {

// Seconds since 1970 of a UTC date-time, computed without the code under test.
std::int64_t Utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / month / day};
  return date.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

bool Same(const CivilTime &a, const CivilTime &b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

TEST(GermanTime, ZoneBits) {
  EXPECT_EQ(GermanZoneFromBits(1), GermanZone::Cet);  // Z2 alone: "MEZ"
  EXPECT_EQ(GermanZoneFromBits(2), GermanZone::Cest); // Z1 alone: "MESZ"
  EXPECT_EQ(GermanZoneFromBits(0), GermanZone::Unknown);
  EXPECT_EQ(GermanZoneFromBits(3), GermanZone::Unknown);
}

TEST(GermanTime, SummerTimeBeginsAndEndsAt0100Utc) {
  // 2025: 30 March and 26 October; 2024: 31 March and 27 October.
  EXPECT_FALSE(GermanSummerTimeAt(Utc(2025, 3, 30, 0, 59, 59)));
  EXPECT_TRUE(GermanSummerTimeAt(Utc(2025, 3, 30, 1, 0, 0)));
  EXPECT_TRUE(GermanSummerTimeAt(Utc(2025, 10, 26, 0, 59, 59)));
  EXPECT_FALSE(GermanSummerTimeAt(Utc(2025, 10, 26, 1, 0, 0)));
  EXPECT_FALSE(GermanSummerTimeAt(Utc(2024, 3, 31, 0, 59, 59)));
  EXPECT_TRUE(GermanSummerTimeAt(Utc(2024, 3, 31, 1, 0, 0)));
  EXPECT_FALSE(GermanSummerTimeAt(Utc(2024, 12, 31, 23, 0, 0)));
}

TEST(GermanTime, ThatInstantShownInGermany) {
  struct Case {
    std::int64_t utc;
    CivilTime legal;
    GermanZone zone;
  };
  const Case cases[] = {
      {Utc(2025, 3, 30, 0, 59, 59), {2025, 3, 30, 1, 59, 59}, GermanZone::Cet},
      {Utc(2025, 3, 30, 1, 0, 0), {2025, 3, 30, 3, 0, 0}, GermanZone::Cest},
      {Utc(2025, 10, 26, 0, 30, 0), {2025, 10, 26, 2, 30, 0}, GermanZone::Cest},
      {Utc(2025, 10, 26, 1, 30, 0), {2025, 10, 26, 2, 30, 0}, GermanZone::Cet},
      {Utc(2024, 12, 31, 23, 0, 0), {2025, 1, 1, 0, 0, 0}, GermanZone::Cet},
  };
  for (const Case &c : cases) {
    GermanZone zone = GermanZone::Unknown;
    EXPECT_TRUE(Same(GermanTimeAt(c.utc, &zone), c.legal)) << c.utc;
    EXPECT_EQ(zone, c.zone) << c.utc;
  }
}

TEST(GermanTime, TheInstantOfAGermanTime) {
  struct Case {
    CivilTime legal;
    GermanZone inRepeatedHour;
    bool exists;
    std::int64_t utc;
  };
  const Case cases[] = {
      {{2025, 1, 1, 0, 0, 0}, GermanZone::Unknown, true, Utc(2024, 12, 31, 23, 0, 0)},
      {{2025, 3, 30, 1, 59, 59}, GermanZone::Unknown, true, Utc(2025, 3, 30, 0, 59, 59)},
      {{2025, 3, 30, 2, 0, 0}, GermanZone::Cest, false, 0}, // skipped
      {{2025, 3, 30, 2, 59, 59}, GermanZone::Cet, false, 0},
      {{2025, 3, 30, 3, 0, 0}, GermanZone::Unknown, true, Utc(2025, 3, 30, 1, 0, 0)},
      {{2025, 10, 26, 1, 59, 59}, GermanZone::Unknown, true, Utc(2025, 10, 25, 23, 59, 59)},
      {{2025, 10, 26, 2, 0, 0}, GermanZone::Cest, true, Utc(2025, 10, 26, 0, 0, 0)},
      {{2025, 10, 26, 2, 59, 59}, GermanZone::Cet, true, Utc(2025, 10, 26, 1, 59, 59)},
      {{2025, 10, 26, 2, 30, 0}, GermanZone::Unknown, false, 0},
      {{2025, 10, 26, 3, 0, 0}, GermanZone::Cest, true, Utc(2025, 10, 26, 2, 0, 0)},
      // Outside the repeated hour the rule decides, whatever is asked.
      {{2025, 7, 14, 10, 15, 0}, GermanZone::Cet, true, Utc(2025, 7, 14, 8, 15, 0)},
  };
  for (const Case &c : cases) {
    std::int64_t utc = -1;
    EXPECT_EQ(UtcOfGermanTime(c.legal, c.inRepeatedHour, utc), c.exists)
        << c.legal.hour << ":" << c.legal.minute;
    if (c.exists) {
      EXPECT_EQ(utc, c.utc) << c.legal.month << "-" << c.legal.day << " " << c.legal.hour;
    }
  }
}

} // namespace
