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

const DosZone kBerlin{true, "Europe/Berlin"};
const DosZone kBerlinRule{true, "CET-1CEST,M3.5.0,M10.5.0/3"};
const DosZone kPlus3{true, "XYZ-3"};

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

std::string Show(const std::optional<CivilTime> &t) {
  if (!t) {
    return "nothing";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day,
                t->hour, t->minute, t->second);
  return text;
}

// Europe/Berlin comes from the system's time-zone database.
class PcClockConvert : public ::testing::Test {
protected:
  void SetUp() override {
    if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
      GTEST_SKIP() << "no Europe/Berlin in /usr/share/zoneinfo";
    }
  }
};
using RtcConvert = PcClockConvert;

struct ZoneCase {
  DosZone zone;
  std::int64_t utc;
  CivilTime local;
};

// Both directions where a local time names exactly one instant.
const ZoneCase kZoneCases[] = {
    {kBerlin, Utc(1993, 12, 3, 6, 45, 0), {1993, 12, 3, 7, 45, 0}},
    {kBerlin, Utc(2024, 3, 31, 0, 59, 59), {2024, 3, 31, 1, 59, 59}}, // last second of CET
    {kBerlin, Utc(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0}},     // first of CEST
    {kBerlin, Utc(2024, 10, 27, 2, 0, 0), {2024, 10, 27, 3, 0, 0}},   // after the doubled hour
    {kBerlin, Utc(2024, 6, 1, 23, 30, 0), {2024, 6, 2, 1, 30, 0}},    // local date ahead
    {kBerlinRule, Utc(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0}},
    {kBerlinRule, Utc(2024, 10, 27, 2, 0, 0), {2024, 10, 27, 3, 0, 0}},
    {kPlus3, Utc(2024, 6, 1, 22, 0, 0), {2024, 6, 2, 1, 0, 0}},
    {kPlus3, Utc(2024, 1, 1, 0, 0, 0), {2024, 1, 1, 3, 0, 0}},
};

TEST_F(PcClockConvert, LocalWallClockAndUtcBothWays) {
  for (const ZoneCase &c : kZoneCases) {
    EXPECT_EQ(Show(LocalAt(c.utc, c.zone)), Show(c.local)) << c.zone.value << " " << c.utc;
    EXPECT_EQ(UtcOfLocal(c.local, c.zone), c.utc) << c.zone.value << " " << Show(c.local);
  }
}

TEST_F(PcClockConvert, DoubledAndSkippedLocalHoursGiveOneOfTheirInstants) {
  // 02:30 happens twice on 27 October and not at all on 31 March.
  for (const DosZone &zone : {kBerlin, kBerlinRule}) {
    EXPECT_EQ(Show(LocalAt(Utc(2024, 10, 27, 0, 30, 0), zone)), "2024-10-27 02:30:00");
    EXPECT_EQ(Show(LocalAt(Utc(2024, 10, 27, 1, 30, 0), zone)), "2024-10-27 02:30:00");
  }
  const std::optional<std::int64_t> twice = UtcOfLocal({2024, 10, 27, 2, 30, 0}, kBerlin);
  ASSERT_TRUE(twice);
  EXPECT_TRUE(*twice == Utc(2024, 10, 27, 0, 30, 0) || *twice == Utc(2024, 10, 27, 1, 30, 0));
  const std::optional<std::int64_t> never = UtcOfLocal({2024, 3, 31, 2, 30, 0}, kBerlin);
  ASSERT_TRUE(never);
  EXPECT_TRUE(*never == Utc(2024, 3, 31, 0, 30, 0) || *never == Utc(2024, 3, 31, 1, 30, 0));
}

TEST_F(PcClockConvert, ZeroOffsetSecondsAreTheFieldsReadAsUtc) {
  EXPECT_EQ(ZeroOffsetSeconds({2024, 6, 2, 1, 30, 0}), Utc(2024, 6, 2, 1, 30, 0));
  EXPECT_EQ(ZeroOffsetSeconds({2024, 2, 29, 23, 59, 59}), Utc(2024, 2, 29, 23, 59, 59));
  EXPECT_TRUE(Same(UtcFields(Utc(1993, 12, 3, 7, 45, 0)), {1993, 12, 3, 7, 45, 0}));
}

TEST_F(PcClockConvert, DosTimeKeepsTheLocalDate) {
  struct Case {
    std::int64_t now;
    int hour, minute, second;
    std::int64_t target;
  };
  const Case cases[] = {
      // Local date is 2 June already while UTC still says 1 June.
      {Utc(2024, 6, 1, 23, 30, 0), 23, 0, 0, Utc(2024, 6, 2, 21, 0, 0)},
      {Utc(2024, 1, 15, 10, 20, 30), 7, 45, 0, Utc(2024, 1, 15, 6, 45, 0)},
      // Now in summer time, the new time of day still in winter time.
      {Utc(2024, 3, 31, 12, 0, 0), 1, 0, 0, Utc(2024, 3, 31, 0, 0, 0)},
      {Utc(2024, 1, 15, 10, 20, 30), 23, 59, 59, Utc(2024, 1, 15, 22, 59, 59)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DosTimeTarget(c.now, kBerlin, c.hour, c.minute, c.second, 0), c.target)
        << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(PcClockConvert, DosTimeRefusesWhatDosRefuses) {
  struct Case {
    int hour, minute, second, hundredths;
  };
  for (const Case c : {Case{24, 0, 0, 0}, Case{-1, 0, 0, 0}, Case{0, 60, 0, 0}, Case{0, 0, 60, 0},
                       Case{0, 0, 0, 100}, Case{0, 0, 0, -1}}) {
    EXPECT_FALSE(DosTimeTarget(Utc(2024, 1, 15, 10, 0, 0), kBerlin, c.hour, c.minute, c.second,
                               c.hundredths))
        << c.hour << ":" << c.minute << ":" << c.second << "." << c.hundredths;
  }
  EXPECT_TRUE(DosTimeTarget(Utc(2024, 1, 15, 10, 0, 0), kBerlin, 23, 59, 59, 99));
}

TEST_F(PcClockConvert, DosDateKeepsTheLocalTimeOfDay) {
  // 11:20:30 in winter stays 11:20:30 on a summer date: an hour less in UTC.
  EXPECT_EQ(DosDateTarget(Utc(2024, 1, 15, 10, 20, 30), kBerlin, 2024, 7, 1),
            Utc(2024, 7, 1, 9, 20, 30));
  // 01:30 local on 2 June (UTC still 1 June) moved to Christmas Eve.
  EXPECT_EQ(DosDateTarget(Utc(2024, 6, 1, 23, 30, 0), kBerlin, 2024, 12, 24),
            Utc(2024, 12, 24, 0, 30, 0));
}

TEST_F(PcClockConvert, DosDateAcceptsOnly1980To2099AndRealDays) {
  struct Case {
    int year, month, day;
    bool taken;
  };
  const Case cases[] = {
      {1980, 1, 1, true},    {2099, 12, 31, true}, {2024, 2, 29, true},  {2000, 2, 29, true},
      {1979, 12, 31, false}, {2100, 1, 1, false},  {1993, 2, 29, false}, {1900, 2, 29, false},
      {2024, 4, 31, false},  {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(
        DosDateTarget(Utc(2024, 1, 15, 10, 0, 0), kBerlin, c.year, c.month, c.day).has_value(),
        c.taken)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(RtcConvert, TimeAndDateRequestsCombineIntoOneDateTime) {
  const std::optional<CivilTime> time = RtcTimeOfDay(0x07, 0x45, 0x00);
  ASSERT_TRUE(time);
  EXPECT_EQ(Show(RtcLocalDateTime(*time, 0x19, 0x93, 0x12, 0x03)), "1993-12-03 07:45:00");
  EXPECT_EQ(Show(RtcLocalDateTime(*time, 0x20, 0x24, 0x02, 0x29)), "2024-02-29 07:45:00");

  EXPECT_TRUE(RtcTimeOfDay(0x23, 0x59, 0x59));
  for (const auto &bad :
       {std::array<std::uint8_t, 3>{0x24, 0, 0}, {0, 0x60, 0}, {0, 0, 0x60}, {0x1A, 0, 0}}) {
    EXPECT_FALSE(RtcTimeOfDay(bad[0], bad[1], bad[2])) << std::hex << int{bad[0]};
  }
  for (const auto &bad : {std::array<std::uint8_t, 4>{0x19, 0x93, 0x02, 0x29},
                          {0x20, 0x24, 0x02, 0x30},
                          {0x20, 0x24, 0x13, 0x01},
                          {0x20, 0x24, 0x00, 0x01},
                          {0x20, 0x24, 0x01, 0x00},
                          {0x20, 0x2F, 0x01, 0x01}}) {
    EXPECT_FALSE(RtcLocalDateTime(*time, bad[0], bad[1], bad[2], bad[3]))
        << std::hex << int{bad[1]} << "-" << int{bad[2]} << "-" << int{bad[3]};
  }
}

TEST_F(RtcConvert, ConventionFromTheThirdLineOfAdjtime) {
  struct Case {
    const char *text;
    RtcConvention convention;
  };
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
    CivilTime local;
    RtcConvention convention;
    const char *rtc;
  };
  const Case cases[] = {
      {{1993, 12, 3, 7, 45, 0}, RtcConvention::Utc, "1993-12-03 06:45:00"},
      {{2024, 7, 1, 12, 0, 0}, RtcConvention::Utc, "2024-07-01 10:00:00"},
      {{2024, 1, 1, 0, 30, 0}, RtcConvention::Utc, "2023-12-31 23:30:00"},
      {{2024, 7, 1, 12, 0, 0}, RtcConvention::Local, "2024-07-01 12:00:00"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Show(RtcFields(c.local, c.convention, kBerlin)), c.rtc) << Show(c.local);
  }
}

} // namespace
