// The built-in transmitter against telegrams worked out by hand from the
// DCF77 time code, and the EU summer-time rule at its edges.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/civil_time.h"
#include "platform/sim/transmitter.h"

namespace {

std::int64_t UtcMinute(std::int32_t y, std::int32_t mo, std::int32_t d, std::int32_t h,
                       std::int32_t mi) {
  return MicrosFromCivil(CivilTime{y, mo, d, h, mi, 0, 0}) / kMicrosPerMinute;
}

std::string Bits(std::uint64_t telegram) {
  std::string s;
  for (int i = 0; i < 59; ++i) {
    s += ((telegram >> i) & 1) ? '1' : '0';
  }
  return s;
}

TEST(CivilTime, MatchesKnownCalendarInstants) {
  EXPECT_EQ(MicrosFromCivil(CivilTime{1970, 1, 1, 0, 0, 0, 0}), 0);
  EXPECT_EQ(MicrosFromCivil(CivilTime{2000, 1, 1, 0, 0, 0, 0}), 946684800LL * kMicrosPerSecond);
  EXPECT_EQ(MicrosFromCivil(CivilTime{2024, 2, 29, 12, 0, 0, 0}), 1709208000LL * kMicrosPerSecond);
  EXPECT_EQ(MicrosFromCivil(CivilTime{1969, 12, 31, 23, 59, 59, 0}), -kMicrosPerSecond);
  const CivilTime back = CivilFromMicros(1709208000LL * kMicrosPerSecond + 250);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.hour, 12);
  EXPECT_EQ(back.micros, 250);
  EXPECT_EQ(CivilFromMicros(-1).year, 1969);
  EXPECT_EQ(WeekdayOfDays(DaysFromCivil(2026, 12, 22)), 2); // a Tuesday
  EXPECT_EQ(WeekdayOfDays(DaysFromCivil(2025, 3, 30)), 7);  // a Sunday
}

TEST(Transmitter, SendsHandWorkedTelegrams) {
  struct Case {
    const char *what;
    std::int64_t sentUtcMinute;
    const char *bits; // seconds 0..58, grouped as the time code is
  };
  const Case cases[] = {
      // Tue 22.12.26 07:45 CET, sent during 07:44 CET.
      {"CET", UtcMinute(2026, 12, 22, 6, 44),
       "0000000000000000"
       "0"
       "01"
       "0"
       "1"
       "1010001"
       "1"
       "111000"
       "1"
       "010001"
       "010"
       "01001"
       "01100100"
       "0"},
      // Thu 04.07.24 13:59 CEST, sent during 13:58 CEST.
      {"CEST", UtcMinute(2024, 7, 4, 11, 58),
       "0000000000000000"
       "0"
       "10"
       "0"
       "1"
       "1001101"
       "0"
       "110010"
       "1"
       "001000"
       "001"
       "11100"
       "00100100"
       "1"},
      // Sun 30.03.25 03:00 CEST, sent during 01:59 CET, the last minute of
      // winter time: new zone bits, change still announced.
      {"into summer time", UtcMinute(2025, 3, 30, 0, 59),
       "0000000000000000"
       "1"
       "10"
       "0"
       "1"
       "0000000"
       "0"
       "110000"
       "0"
       "000011"
       "111"
       "11000"
       "10100100"
       "0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Bits(DcfTelegram(c.sentUtcMinute)), c.bits) << c.what;
  }
}

TEST(Transmitter, AnnouncesAZoneChangeDuringTheHourBeforeIt) {
  struct Case {
    std::int64_t sentUtcMinute;
    bool announced;
    bool summer; // zone bits of the telegram: 17 set for CEST, 18 for CET
  };
  const Case cases[] = {
      {UtcMinute(2025, 3, 29, 23, 59), false, false}, // 00:59 CET
      {UtcMinute(2025, 3, 30, 0, 0), true, false},    // 01:00 CET
      {UtcMinute(2025, 3, 30, 0, 58), true, false},
      {UtcMinute(2025, 3, 30, 1, 0), false, true}, // 03:00 CEST
      {UtcMinute(2025, 10, 25, 23, 59), false, true},
      {UtcMinute(2025, 10, 26, 0, 0), true, true},   // 02:00 CEST
      {UtcMinute(2025, 10, 26, 0, 59), true, false}, // 02:59 CEST, sends 02:00 CET
      {UtcMinute(2025, 10, 26, 1, 0), false, false},
  };
  for (const Case &c : cases) {
    const std::uint64_t t = DcfTelegram(c.sentUtcMinute);
    SCOPED_TRACE(c.sentUtcMinute);
    EXPECT_EQ((t >> 16) & 1, c.announced ? 1u : 0u);
    EXPECT_EQ((t >> 17) & 1, c.summer ? 1u : 0u);
    EXPECT_EQ((t >> 18) & 1, c.summer ? 0u : 1u);
  }
  // 02:00 CET after the October change: hour 2 in the telegram.
  const std::uint64_t t = DcfTelegram(UtcMinute(2025, 10, 26, 0, 59));
  EXPECT_EQ((t >> 29) & 0x3f, 0x02u);
}

TEST(Transmitter, MapsGermanLegalTimeToUtc) {
  std::int64_t utc = 0;
  ASSERT_TRUE(UtcFromGermanLegal(CivilTime{2026, 12, 22, 7, 44, 0, 0}, utc));
  EXPECT_EQ(utc, UtcMinute(2026, 12, 22, 6, 44) * kMicrosPerMinute);
  ASSERT_TRUE(UtcFromGermanLegal(CivilTime{2024, 7, 4, 13, 58, 0, 0}, utc));
  EXPECT_EQ(utc, UtcMinute(2024, 7, 4, 11, 58) * kMicrosPerMinute);
  // The hour that repeats in October: its first, summer-time showing.
  ASSERT_TRUE(UtcFromGermanLegal(CivilTime{2025, 10, 26, 2, 30, 0, 0}, utc));
  EXPECT_EQ(utc, UtcMinute(2025, 10, 26, 0, 30) * kMicrosPerMinute);
  // The hour skipped in March never shows.
  EXPECT_FALSE(UtcFromGermanLegal(CivilTime{2025, 3, 30, 2, 30, 0, 0}, utc));
  ASSERT_TRUE(UtcFromGermanLegal(CivilTime{2025, 3, 30, 3, 0, 0, 0}, utc));
  EXPECT_EQ(utc, UtcMinute(2025, 3, 30, 1, 0) * kMicrosPerMinute);
}

TEST(Transmitter, PulsesAtTheStartOfEachSecondButThe59th) {
  // Starts at the beginning of the CET minute above, whose second 0 is a 0
  // bit and second 20 a 1 bit.
  Transmitter tx;
  StartTransmitter(tx, UtcMinute(2026, 12, 22, 6, 44) * kMicrosPerMinute);
  struct Case {
    std::int64_t at;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {0, 0xdf},          {99'999, 0xdf},     {100'000, 0xff},    {999'999, 0xff},
      {20'000'000, 0xdf}, {20'199'999, 0xdf}, {20'200'000, 0xff}, {59'000'000, 0xff},
      {59'100'000, 0xff}, {60'000'000, 0xdf}, // the next minute's second 0
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TransmitterByte(tx, c.at), c.byte) << c.at;
  }
  // Started mid-second (at .950), the signal keeps UTC's seconds.
  StartTransmitter(tx, UtcMinute(2026, 12, 22, 6, 44) * kMicrosPerMinute + 950'000);
  EXPECT_EQ(TransmitterByte(tx, 0), 0xff);
  EXPECT_EQ(TransmitterByte(tx, 50'000), 0xdf);
}

} // namespace
