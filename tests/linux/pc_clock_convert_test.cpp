// The DOS clock's and the RTC's conversions, fed through the seam: no clock
// of this machine is read or set here.
#include "platform/linux/pc_clock_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Zones are loaded once, before the first test runs. This one comes from the zone database, so
// tests that use it belong to the fixture that skips when the file is missing.
const DosZone kBerlin = ZoneNamed("Europe/Berlin");
// POSIX rule for the same zone: the sign counts west of UTC, so -1 lies one hour east. Summer time
// runs from the last Sunday of March, at the default 02:00, to the last Sunday of October at 03:00
// local time.
const DosZone kBerlinRule = ZoneNamed("CET-1CEST,M3.5.0,M10.5.0/3");
// Three hours east of UTC with no summer time, so the offset stays the same in January and June.
const DosZone kPlus3 = ZoneNamed("XYZ-3");

// Seconds since 1970 of a UTC date-time, computed without the code under test.
std::int64_t Utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / month / day};
  // Plain arithmetic without range checks: 2 January 1970, 01:00:00 gives 1 * 86400 + 3600 =
  // 90000.
  return date.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

// Turns a result into text so that a refused conversion compares equal to the word "nothing" and a
// failure prints readable dates.
std::string Show(const std::optional<CivilTime> &t) {
  if (!t) {
    return "nothing";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day,
                t->hour, t->minute, t->second);
  return text;
}

// Europe/Berlin and Europe/London come from the system's time-zone database.
class PcClockConvert : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip issued in SetUp also keeps the test body from running, so a machine without the zone
    // files reports a skip, not wrong times.
    for (const char *zone : {"Europe/Berlin", "Europe/London"}) {
      if (access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no " << zone << " in /usr/share/zoneinfo";
      }
    }
  }
};
using RtcConvert = PcClockConvert;

struct ZoneCase {
  const char *name;
  // A reference, so the zone must outlive the table; the three zones above are constants at
  // namespace scope and do.
  const DosZone &zone;
  std::int64_t utc;
  CivilTime local;
};

// Both directions where a local time names exactly one instant.
const ZoneCase kZoneCases[] = {
    {"Berlin", kBerlin, Utc(1993, 12, 3, 6, 45, 0), {1993, 12, 3, 7, 45, 0}},
    {"Berlin",
     kBerlin,
     Utc(2024, 3, 31, 0, 59, 59),
     {2024, 3, 31, 1, 59, 59}},                                             // last second of CET
    {"Berlin", kBerlin, Utc(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0}}, // first of CEST
    {"Berlin",
     kBerlin,
     Utc(2024, 10, 27, 2, 0, 0),
     {2024, 10, 27, 3, 0, 0}}, // after the doubled hour
    {"Berlin", kBerlin, Utc(2024, 6, 1, 23, 30, 0), {2024, 6, 2, 1, 30, 0}}, // local date ahead
    {"rule", kBerlinRule, Utc(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0}},
    {"rule", kBerlinRule, Utc(2024, 10, 27, 2, 0, 0), {2024, 10, 27, 3, 0, 0}},
    {"XYZ-3", kPlus3, Utc(2024, 6, 1, 22, 0, 0), {2024, 6, 2, 1, 0, 0}},
    {"XYZ-3", kPlus3, Utc(2024, 1, 1, 0, 0, 0), {2024, 1, 1, 3, 0, 0}},
};

// 01:00 UTC on the last Sunday of a month, from the standard library's
// calendar.
std::int64_t LastSundayOneUtc(int year, unsigned month) {
  using namespace std::chrono;
  // Sunday[last] picks the month's last Sunday: 31 March and 27 October in 2024. The 3600 below
  // adds the hour to 01:00 UTC, the instant of both the spring and the autumn change.
  const sys_days day{std::chrono::year{year} / std::chrono::month{month} / Sunday[last]};
  return day.time_since_epoch().count() * 86400LL + 3600;
}

// The table holds the zone's changes far from now too: where the zone file
// lists them (Germany's first summer time since 1949, in 1980) and where
// the rule at its end makes them (2090).
TEST_F(PcClockConvert, ChangesOfTheZoneKeptFrom1970To2100) {
  for (const int year : {1980, 2024, 2090}) {
    SCOPED_TRACE(year);
    // In 1980 the changes fell on 6 April and 28 September. The first is no last Sunday of March,
    // so that year's dates are written out.
    const std::int64_t spring = year == 1980 ? Utc(1980, 4, 6, 1, 0, 0) : LastSundayOneUtc(year, 3);
    const std::int64_t autumn =
        year == 1980 ? Utc(1980, 9, 28, 1, 0, 0) : LastSundayOneUtc(year, 10);
    for (const DosZone *zone : {&kBerlin, &kBerlinRule}) {
      if (year == 1980 && zone == &kBerlinRule) {
        continue; // the rule is today's
      }
      // One second before the change is 00:59:59 UTC, 01:59:59 CET; the next second is 03:00:00
      // CEST, so hour 2 never shows.
      EXPECT_EQ(LocalAt(spring - 1, *zone)->hour, 1);
      EXPECT_EQ(LocalAt(spring, *zone)->hour, 3);
      EXPECT_EQ(LocalAt(autumn - 1, *zone)->hour, 2);
      EXPECT_EQ(LocalAt(autumn, *zone)->hour, 2);
      // The hour is 2 on both sides of the autumn change, so the minute shows the step back:
      // 02:59:59 CEST is followed by 02:00:00 CET.
      EXPECT_EQ(LocalAt(autumn, *zone)->minute, 0);
    }
  }
  // The ends of the range: the epoch is already 01:00 in Berlin, and 23:00 UTC on the last day of
  // 2099 is the first second of 2100 there. A local year past the last DOS year must still come
  // out.
  EXPECT_EQ(Show(LocalAt(0, kBerlin)), "1970-01-01 01:00:00");
  EXPECT_EQ(Show(LocalAt(Utc(2099, 12, 31, 23, 0, 0), kBerlin)), "2100-01-01 00:00:00");
}

TEST_F(PcClockConvert, LocalWallClockOfAnInstant) {
  for (const ZoneCase &c : kZoneCases) {
    EXPECT_EQ(Show(LocalAt(c.utc, c.zone)), Show(c.local)) << c.name << " " << c.utc;
  }
  // 02:30 shows twice on 27 October.
  for (const DosZone &zone : {kBerlin, kBerlinRule}) {
    // 00:30 UTC is still CEST (+2) and 01:30 UTC already CET (+1). Two instants an hour apart
    // therefore give one wall-clock text, which is why the reverse direction needs zone bits.
    EXPECT_EQ(Show(LocalAt(Utc(2024, 10, 27, 0, 30, 0), zone)), "2024-10-27 02:30:00");
    EXPECT_EQ(Show(LocalAt(Utc(2024, 10, 27, 1, 30, 0), zone)), "2024-10-27 02:30:00");
  }
}

constexpr std::int64_t kNs = 1'000'000'000;

// The step combines the date with the time request, in German legal time,
// whatever the zone of the machine: the clock reads as if it had been set
// at the time request.
TEST(DosStep, DateAndTimeRequestTogetherInGermanLegalTime) {
  struct Case {
    const char *what;
    DosTimeRequest time;
    // Nanoseconds passed since the time request. They are added to the target, so the 1234 of the
    // new year case reappears at its end.
    std::int64_t since;
    int year, month, day;
    GermanZone zone;
    // Empty where the German date and time name no instant or two, or where the date itself is
    // invalid.
    std::optional<std::int64_t> target;
  };
  // Targets are worked out by hand: 10:15 is 09:15 UTC under CET and 08:15 UTC under CEST. A
  // hundredth is 10 ms, so 45 of them make 450,000,000 ns.
  const Case cases[] = {
      {"winter", {10, 15, 0, 0}, 0, 2025, 1, 13, GermanZone::Cet, Utc(2025, 1, 13, 9, 15, 0) * kNs},
      {"summer",
       {10, 15, 0, 0},
       0,
       2025,
       7,
       14,
       GermanZone::Cest,
       Utc(2025, 7, 14, 8, 15, 0) * kNs},
      {"new year, the time request 1234 ns ago",
       {0, 0, 0, 0},
       1234,
       2025,
       1,
       1,
       GermanZone::Cet,
       Utc(2024, 12, 31, 23, 0, 0) * kNs + 1234},
      {"hundredths",
       {7, 45, 0, 45},
       0,
       1993,
       12,
       3,
       GermanZone::Cet,
       Utc(1993, 12, 3, 6, 45, 0) * kNs + 450'000'000},
      {"the first minute of summer time",
       {3, 0, 0, 0},
       0,
       2025,
       3,
       30,
       GermanZone::Cest,
       Utc(2025, 3, 30, 1, 0, 0) * kNs},
      {"the hour skipped in March", {2, 30, 0, 0}, 0, 2025, 3, 30, GermanZone::Cest, std::nullopt},
      {"the repeated hour, first pass",
       {2, 30, 0, 0},
       0,
       2025,
       10,
       26,
       GermanZone::Cest,
       Utc(2025, 10, 26, 0, 30, 0) * kNs},
      {"the repeated hour, second pass",
       {2, 30, 0, 0},
       0,
       2025,
       10,
       26,
       GermanZone::Cet,
       Utc(2025, 10, 26, 1, 30, 0) * kNs},
      {"the repeated hour without zone bits",
       {2, 30, 0, 0},
       0,
       2025,
       10,
       26,
       GermanZone::Unknown,
       std::nullopt},
      {"zone bits against the rule: the rule holds",
       {10, 15, 0, 0},
       0,
       2025,
       1,
       13,
       GermanZone::Cest,
       Utc(2025, 1, 13, 9, 15, 0) * kNs},
      {"a date DOS refuses", {10, 15, 0, 0}, 0, 2025, 2, 29, GermanZone::Cet, std::nullopt},
  };
  for (const Case &c : cases) {
    // The present clock passed here reads 04:05:06 UTC in 2001. A step that took its time of day
    // from the clock and not from the request would miss the expected targets.
    EXPECT_EQ(DosStepTarget(c.time, c.since, Utc(2001, 2, 3, 4, 5, 6) * kNs, c.year, c.month, c.day,
                            c.zone),
              c.target)
        << c.what;
  }
}

// With no time request, the time of day comes from the present clock, converted to German time and
// back with the new date's offset; the fraction of a second is carried over. Unknown zone bits
// suffice because neither result falls into the repeated hour.
TEST(DosStep, DateAloneKeepsTheGermanTimeOfDay) {
  // 11:20:30.25 CET on 15 January stays 11:20:30.25 on a summer date, now CEST.
  EXPECT_EQ(DosStepTarget(std::nullopt, 0, Utc(2024, 1, 15, 10, 20, 30) * kNs + 250'000'000, 2024,
                          7, 1, GermanZone::Unknown),
            Utc(2024, 7, 1, 9, 20, 30) * kNs + 250'000'000);
  // 00:30 German time on 2 June (UTC still 1 June) moved to Christmas Eve.
  EXPECT_EQ(DosStepTarget(std::nullopt, 0, Utc(2024, 6, 1, 22, 30, 0) * kNs, 2024, 12, 24,
                          GermanZone::Unknown),
            Utc(2024, 12, 23, 23, 30, 0) * kNs);
}

TEST(DosStep, RefusesWhatDosRefuses) {
  struct Time {
    int hour, minute, second, hundredths;
  };
  // One field at a time lies just outside its range, above or below, so a missing check on a
  // single field shows up.
  for (const Time c : {Time{24, 0, 0, 0}, Time{-1, 0, 0, 0}, Time{0, 60, 0, 0}, Time{0, 0, 60, 0},
                       Time{0, 0, 0, 100}, Time{0, 0, 0, -1}}) {
    EXPECT_FALSE(DosTimeValid(c.hour, c.minute, c.second, c.hundredths))
        << c.hour << ":" << c.minute << ":" << c.second << "." << c.hundredths;
  }
  // The largest value of all four fields together, the counterpart to the refusals just above.
  EXPECT_TRUE(DosTimeValid(23, 59, 59, 99));
  struct Date {
    int year, month, day;
    bool taken;
  };
  // Valid years run from 1980 to 2099, tested on both sides of each end. 29 February exists in
  // 2000, a multiple of 400, but not in 1993.
  const Date dates[] = {
      {1980, 1, 1, true},    {2099, 12, 31, true}, {2024, 2, 29, true},  {2000, 2, 29, true},
      {1979, 12, 31, false}, {2100, 1, 1, false},  {1993, 2, 29, false}, {1900, 2, 29, false},
      {2024, 4, 31, false},  {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},
  };
  for (const Date &c : dates) {
    EXPECT_EQ(DosDateValid(c.year, c.month, c.day), c.taken)
        << c.year << "-" << c.month << "-" << c.day;
    // The same table through the step itself: a refused date must give no target. Noon occurs
    // exactly once a day, and the accepted dates all lie in winter, matching CET, so only the date
    // can decide.
    EXPECT_EQ(
        DosStepTarget(DosTimeRequest{12, 0, 0, 0}, 0, 0, c.year, c.month, c.day, GermanZone::Cet)
            .has_value(),
        c.taken)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(RtcConvert, TimeAndDateRequestsCombineIntoOneDateTime) {
  // The bytes are binary-coded decimal: 0x45 means 45 minutes, not 69.
  const std::optional<CivilTime> time = RtcTimeOfDay(0x07, 0x45, 0x00);
  ASSERT_TRUE(time);
  // Century and year arrive as separate bytes, 0x19 and 0x93 for 1993. The time of day from the
  // earlier request is used again for both dates.
  EXPECT_EQ(Show(RtcDateTime(*time, 0x19, 0x93, 0x12, 0x03)), "1993-12-03 07:45:00");
  EXPECT_EQ(Show(RtcDateTime(*time, 0x20, 0x24, 0x02, 0x29)), "2024-02-29 07:45:00");

  EXPECT_TRUE(RtcTimeOfDay(0x23, 0x59, 0x59));
  // One byte per row is wrong: hour 24, minute 60, second 60, and 0x1A, whose low digit is not
  // decimal.
  for (const auto &bad :
       {std::array<std::uint8_t, 3>{0x24, 0, 0}, {0, 0x60, 0}, {0, 0, 0x60}, {0x1A, 0, 0}}) {
    EXPECT_FALSE(RtcTimeOfDay(bad[0], bad[1], bad[2])) << std::hex << int{bad[0]};
  }
  // Refused in turn: 29 February outside a leap year, 30 February, month 13, month 0, day 0, and a
  // year byte with a digit that is not decimal.
  for (const auto &bad : {std::array<std::uint8_t, 4>{0x19, 0x93, 0x02, 0x29},
                          {0x20, 0x24, 0x02, 0x30},
                          {0x20, 0x24, 0x13, 0x01},
                          {0x20, 0x24, 0x00, 0x01},
                          {0x20, 0x24, 0x01, 0x00},
                          {0x20, 0x2F, 0x01, 0x01}}) {
    EXPECT_FALSE(RtcDateTime(*time, bad[0], bad[1], bad[2], bad[3]))
        << std::hex << int{bad[1]} << "-" << int{bad[2]} << "-" << int{bad[3]};
  }
}

TEST_F(RtcConvert, ConventionFromTheThirdLineOfAdjtime) {
  struct Case {
    const char *text;
    RtcConvention convention;
  };
  // Only an exact LOCAL on the third line selects local time; carriage returns and a missing final
  // line feed do no harm. An empty file, a short one or lower case all fall back to UTC.
  const Case cases[] = {
      {"0.000000 1700000000 0.000000\n1700000000\nLOCAL\n", RtcConvention::Local},
      {"0.000000 1700000000 0.000000\n1700000000\nUTC\n", RtcConvention::Utc},
      {"0.0 0 0.0\n0\nLOCAL", RtcConvention::Local}, // no final line feed
      {"0.0 0 0.0\r\n0\r\nLOCAL\r\n", RtcConvention::Local},
      {"LOCAL\n0\nUTC\n", RtcConvention::Utc}, // only the third line counts
      {"0.0 0 0.0\n0\n", RtcConvention::Utc},  // no third line
      {"0.0 0 0.0\n0\nlocal\n", RtcConvention::Utc},
      {"", RtcConvention::Utc},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RtcConventionFromAdjtime(c.text), c.convention) << c.text;
  }
}

TEST_F(RtcConvert, FieldsInTheRtcsConvention) {
  struct Case {
    CivilTime legal; // German legal time
    GermanZone zone;
    RtcConvention convention;
    // The machine's zone matters only under the Local convention; the legal time is German
    // whatever this says.
    DosZone system;
    const char *rtc;
  };
  // Loaded inside the test, after SetUp has checked that the zone file can be read.
  const DosZone london = ZoneNamed("Europe/London");
  // Legal time becomes an instant first, then RTC fields. 12:00 CEST is 10:00 UTC, which a
  // local-time RTC shows as 12:00 in Berlin, 11:00 in London and 13:00 in XYZ-3. A repeated hour
  // without zone bits and the skipped hour give nothing.
  const Case cases[] = {
      {{1993, 12, 3, 7, 45, 0},
       GermanZone::Cet,
       RtcConvention::Utc,
       kBerlin,
       "1993-12-03 06:45:00"},
      {{2024, 7, 1, 12, 0, 0}, GermanZone::Cest, RtcConvention::Utc, london, "2024-07-01 10:00:00"},
      {{2024, 1, 1, 0, 30, 0}, GermanZone::Cet, RtcConvention::Utc, kPlus3, "2023-12-31 23:30:00"},
      {{2024, 7, 1, 12, 0, 0},
       GermanZone::Cest,
       RtcConvention::Local,
       kBerlin,
       "2024-07-01 12:00:00"},
      {{2024, 7, 1, 12, 0, 0},
       GermanZone::Cest,
       RtcConvention::Local,
       london,
       "2024-07-01 11:00:00"},
      {{2024, 7, 1, 12, 0, 0},
       GermanZone::Cest,
       RtcConvention::Local,
       kPlus3,
       "2024-07-01 13:00:00"},
      {{2025, 10, 26, 2, 30, 0},
       GermanZone::Cet,
       RtcConvention::Utc,
       kBerlin,
       "2025-10-26 01:30:00"},
      {{2025, 10, 26, 2, 30, 0}, GermanZone::Unknown, RtcConvention::Utc, kBerlin, "nothing"},
      {{2025, 3, 30, 2, 30, 0}, GermanZone::Cest, RtcConvention::Local, kBerlin, "nothing"},
  };
  for (const Case &c : cases) {
    // The zone is identified in the message by its number of changes, since the table holds no
    // name for it.
    EXPECT_EQ(Show(RtcFields(c.legal, c.zone, c.convention, c.system)), c.rtc)
        << Show(c.legal) << " " << c.system.changes.size();
  }
}

} // namespace
