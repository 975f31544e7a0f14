// The civil calendar against dates worked out by hand and against itself
// over many centuries: every day count maps to the next date of the one
// before it, and back.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "platform/civil_calendar.h"

namespace {

// The years cover each branch of the leap rule: 2024 divides by 4, 1900 and 2100 by 100 but not by
// 400, 2000 by 400.
TEST(CivilCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_FALSE(IsLeapYear(2023));
  const std::int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (std::int32_t month = 1; month <= 12; ++month) {
    EXPECT_EQ(DaysInMonth(2023, month), lengths[month - 1]) << month;
  }
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  // A month that does not exist has no days, so no date in it exists.
  EXPECT_EQ(DaysInMonth(2024, 0), 0);
  EXPECT_EQ(DaysInMonth(2024, 13), 0);
  EXPECT_EQ(DaysInMonth(2024, -1), 0);
  EXPECT_FALSE(DateExists(2023, 2, 29));
  EXPECT_TRUE(DateExists(2024, 2, 29));
  EXPECT_FALSE(DateExists(2024, 4, 31));
  EXPECT_FALSE(DateExists(2024, 1, 0));
  EXPECT_TRUE(TimeOfDayExists(23, 59, 59));
  EXPECT_FALSE(TimeOfDayExists(24, 0, 0));
  EXPECT_FALSE(TimeOfDayExists(0, 60, 0));
  EXPECT_FALSE(TimeOfDayExists(0, 0, -1));
}

TEST(CivilCalendar, KnownDayCountsAndWeekdays) {
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
  // 30 years of 365 days are 10950, and the seven leap days from 1972 to 1996 make 10957.
  EXPECT_EQ(DaysFromCivil(2000, 1, 1), 10957);
  EXPECT_EQ(DaysFromCivil(2024, 2, 29), 19782);
  // 1969 years of 365 days are 718685; 492 - 19 + 4 leap days bring that to 719162, negative
  // because the date lies before 1970.
  EXPECT_EQ(DaysFromCivil(1, 1, 1), -719162);
  EXPECT_EQ(WeekdayOfDays(0), 4);            // a Thursday
  EXPECT_EQ(WeekdayOfDate(2026, 12, 22), 2); // a Tuesday
  EXPECT_EQ(WeekdayOfDate(2025, 3, 30), 7);  // a Sunday
  EXPECT_EQ(WeekdayOfDate(1993, 12, 3), 5);  // a Friday
  // This is day -3. Counting back from Thursday, 4, gives 1, which a remainder that keeps the
  // negative sign would miss.
  EXPECT_EQ(WeekdayOfDate(1969, 12, 29), 1); // a Monday, before 1970
  const CivilTime d = CivilFromDays(-1);
  EXPECT_EQ(d.year, 1969);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.hour, 0);
}

TEST(CivilCalendar, EveryDayFollowsTheOneBefore) {
  // From 1 March 1 to 31 December 9999, stepping the date by hand.
  std::int32_t year = 1;
  std::int32_t month = 3;
  std::int32_t day = 1;
  // The first weekday comes from the code under test, so this test proves the sequence; the known
  // dates above fix its starting point.
  std::int32_t weekday = WeekdayOfDate(1, 3, 1);
  for (std::int32_t days = DaysFromCivil(1, 3, 1); days <= DaysFromCivil(9999, 12, 31); ++days) {
    const CivilTime t = CivilFromDays(days);
    // ASSERT ends the test at the first wrong day, where EXPECT could repeat the failure for over
    // three million days.
    ASSERT_TRUE(t.year == year && t.month == month && t.day == day)
        << days << ": " << t.year << "-" << t.month << "-" << t.day;
    ASSERT_EQ(DaysFromCivil(year, month, day), days);
    ASSERT_EQ(WeekdayOfDays(days), weekday);
    // Sunday, 7, wraps to 1, and 6 goes on to 7.
    weekday = weekday % 7 + 1;
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

TEST(CivilCalendar, FloorDivisionRoundsDown) {
  // Built-in division would give 0 with remainder -1. Rounding down gives -1 with remainder 86399,
  // the last second of the day before.
  EXPECT_EQ(FloorDiv(std::int32_t{-1}, std::int32_t{86400}), -1);
  EXPECT_EQ(FloorMod(std::int32_t{-1}, std::int32_t{86400}), 86399);
  EXPECT_EQ(FloorDiv(std::int32_t{86400}, std::int32_t{86400}), 1);
  // An exact multiple leaves 0, not 86400, also below zero.
  EXPECT_EQ(FloorMod(std::int64_t{-86400}, std::int64_t{86400}), 0);
  EXPECT_EQ(FloorDiv(std::int64_t{-86401}, std::int64_t{86400}), -2);
}

// Seconds since 1970 against the host's C library (its gmtime_r), from 1 AD
// to 9999, and the DOS build's unsigned 32-bit count against the 64-bit one
// over all of its range, 2038 and 2106 included.
TEST(CivilCalendar, SecondsSince1970) {
  // A failed ASSERT leaves just this lambda, so the loops below go on with their next value.
  const auto check = [](std::int64_t seconds) {
    const std::time_t asTime = static_cast<std::time_t>(seconds);
    std::tm expected{};
    ASSERT_NE(gmtime_r(&asTime, &expected), nullptr) << seconds;
    const CivilTime t = CivilOfSeconds(seconds);
    // The C library counts years from 1900 and months from 0, hence the two corrections.
    ASSERT_TRUE(t.year == expected.tm_year + 1900 && t.month == expected.tm_mon + 1 &&
                t.day == expected.tm_mday && t.hour == expected.tm_hour &&
                t.minute == expected.tm_min && t.second == expected.tm_sec && t.micros == 0)
        << seconds << ": " << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
        << t.minute << ":" << t.second;
    ASSERT_EQ(CivilSeconds(t), seconds);
    ASSERT_EQ(DaysOfSeconds(seconds), DaysFromCivil(t.year, t.month, t.day)) << seconds;
  };
  const std::int64_t first = CivilSeconds(CivilTime{1, 1, 1, 0, 0, 0});
  const std::int64_t last = CivilSeconds(CivilTime{9999, 12, 31, 23, 59, 59});
  // Each step is 11 days, 13:46:23. The roughly 315,500 steps are more than the 86400 seconds of a
  // day, so the time of day runs through all its values.
  for (std::int64_t s = first; s <= last; s += 999'983) { // a prime: every second of the day
    check(s);
  }
  // The stepping may pass over these edges: both ends of the range, and the seconds around the
  // midnights before and at the start of 1970.
  for (const std::int64_t s : {first, last, std::int64_t{-86401}, std::int64_t{-86400},
                               std::int64_t{-1}, std::int64_t{0}, std::int64_t{86399}}) {
    check(s);
  }

  const auto checkUnsigned = [](std::uint32_t seconds) {
    const CivilTime wide = CivilOfSeconds(std::int64_t{seconds});
    // The type of the argument selects the 32-bit calculation here and the 64-bit one in the line
    // above.
    const CivilTime narrow = CivilOfSeconds(seconds);
    ASSERT_TRUE(narrow.year == wide.year && narrow.month == wide.month && narrow.day == wide.day &&
                narrow.hour == wide.hour && narrow.minute == wide.minute &&
                narrow.second == wide.second)
        << seconds;
    ASSERT_EQ(CivilSeconds<std::uint32_t>(narrow), seconds);
    ASSERT_EQ(DaysOfSeconds(seconds), DaysOfSeconds(std::int64_t{seconds}));
  };
  // The counter has 64 bits because a 32-bit one would wrap to 0 and never exceed UINT32_MAX.
  for (std::uint64_t s = 0; s <= UINT32_MAX; s += 65'521) {
    checkUnsigned(static_cast<std::uint32_t>(s));
  }
  // The second and third values lie on either side of the signed 32-bit limit, the fourth is the
  // last second of 2099, and the fifth is the largest count.
  for (const std::uint32_t s : {0u, 2147483647u, 2147483648u, 4102444799u, 4294967295u}) {
    checkUnsigned(s);
  }
  // 4294967295 is 49710 days and 23295 seconds, and 23295 seconds are 06:28:15.
  const CivilTime end = CivilOfSeconds(std::uint32_t{4294967295u});
  EXPECT_TRUE(end.year == 2106 && end.month == 2 && end.day == 7 && end.hour == 6 &&
              end.minute == 28 && end.second == 15);
}

TEST(CivilCalendar, PackedBcd) {
  struct Case {
    std::uint8_t bcd;
    int value;
  };
  // The valid bytes read as their hex digits, 0x59 as 59. 0x0A has a bad low digit, 0xA0 a bad
  // high one and 0xFF two, and each must give -1.
  for (const Case c : {Case{0x00, 0}, Case{0x09, 9}, Case{0x10, 10}, Case{0x59, 59}, Case{0x99, 99},
                       Case{0x0A, -1}, Case{0xA0, -1}, Case{0xFF, -1}}) {
    // The cast to int makes the message show a number, as a uint8_t would print as a character.
    EXPECT_EQ(UnpackBcd(c.bcd), c.value) << std::hex << int{c.bcd};
  }
  for (int value = 0; value <= 99; ++value) {
    EXPECT_EQ(UnpackBcd(PackBcd(value)), value);
  }
  // The round trip would also pass if both functions shared a wrong layout, so two packed bytes
  // are checked directly.
  EXPECT_EQ(PackBcd(19), 0x19);
  EXPECT_EQ(PackBcd(7), 0x07);
}

} // namespace
