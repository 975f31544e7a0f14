// The telegram decoder in-process: fields, checks, trace text, and the two
// conversions the clocks need.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "control/settings.h"
#include "dcf77_signal.h"
#include "decode/telegram.h"
#include "output/clock_setting.h"
#include "platform/sim/sim_hooks.h"

namespace {

class Telegrams : public testing::Test {
protected:
  void SetUp() override {
    Settings = {};
    WorkingTime = {};
    CommittedTime = {};
    ResetTelegram();
  }
};

// Hands seconds first to last of `t` to the decoder as received bits; the
// outcome of the last one.
BitOutcome Feed(const Telegram &t, int first, int last) {
  BitOutcome outcome = BitOutcome::Continue;
  for (int s = first; s <= last; ++s) {
    outcome = DecodeBit(static_cast<std::int16_t>(s), static_cast<std::int16_t>(t[s]), 10, 90);
  }
  return outcome;
}

// Stores `value` in bits first.. lowest first, through seconds that have no
// check of their own.
void Store(int first, int width, int value) {
  for (int i = 0; i < width; ++i) {
    DecodeBit(static_cast<std::int16_t>(first + i), static_cast<std::int16_t>((value >> i) & 1), 10,
              90);
  }
}

TEST_F(Telegrams, BcdFieldValuesAndBadDigits) {
  struct Case {
    int first, width, bits, value;
  };
  // Bits are given lowest first as the packed digits they hold.
  const Case cases[] = {
      {50, 8, 0x00, 0},  {50, 8, 0x09, 9},  {50, 8, 0x10, 10}, {50, 8, 0x59, 59},
      {50, 8, 0x99, 99}, {50, 8, 0x0a, -1}, {50, 8, 0x0f, -1}, {50, 8, 0x1c, -1},
      {50, 8, 0xa0, -1}, {50, 8, 0xf9, -1}, {21, 7, 0x7f, -1}, {21, 7, 0x79, 79},
      {29, 6, 0x39, 39}, {42, 3, 0x07, 7},  {45, 5, 0x19, 19}, {45, 5, 0x1a, -1},
  };
  for (const Case &c : cases) {
    Store(c.first, c.width, c.bits);
    const auto last = static_cast<std::int16_t>(c.first + c.width - 1);
    EXPECT_EQ(BcdField(static_cast<std::int16_t>(c.first), last), c.value)
        << "bits " << c.first << " to " << last << " holding " << std::hex << c.bits;
    EXPECT_EQ(BitParity(static_cast<std::int16_t>(c.first), last),
              std::popcount(static_cast<unsigned>(c.bits)) % 2);
  }
}

// Every minute sent has exactly one zone bit set: both or neither means one
// was misread, and the minute fails (the zone still shows as "?").
TEST_F(Telegrams, ZoneFromTheTwoZoneBits) {
  struct Case {
    int z1, z2;
    const char *name;
    BitOutcome outcome;
  };
  const Case cases[] = {{0, 1, "MEZ", BitOutcome::Continue},
                        {1, 0, "MESZ", BitOutcome::Continue},
                        {0, 0, "?", BitOutcome::Failed},
                        {1, 1, "?", BitOutcome::Failed}};
  for (const Case &c : cases) {
    DecodeBit(17, static_cast<std::int16_t>(c.z1), 10, 90);
    EXPECT_EQ(DecodeBit(18, static_cast<std::int16_t>(c.z2), 10, 90), c.outcome) << c.z1 << c.z2;
    EXPECT_STREQ(ZoneNames[WorkingTime.Zone], c.name) << c.z1 << c.z2;
  }
}

TEST_F(Telegrams, AGoodMinuteIsStoredAndReportedAtTheNextSecondZero) {
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  EXPECT_EQ(Feed(EncodeTelegram(m), 0, 58), BitOutcome::Continue);
  EXPECT_EQ(WorkingTime.Minute, 1);
  EXPECT_EQ(WorkingTime.Hour, 8);
  EXPECT_EQ(WorkingTime.Day, 10);
  EXPECT_EQ(WorkingTime.Month, 3);
  EXPECT_EQ(WorkingTime.Year, 26);
  EXPECT_EQ(WorkingTime.Weekday, 2);
  EXPECT_EQ(WorkingTime.Zone, 1);

  ASSERT_EQ(SimReset(SimSettings{}), "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(DecodeBit(0, 0, 10, 190), BitOutcome::Complete);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string report = "\nDCF-77-Time:  08:01:00 10.03.26 Tue MEZ\nLocal Time:   ";
  EXPECT_EQ(out.substr(0, report.size()), report);
}

// Genuine minutes are never refused: one minute of every day the two-digit
// year can name (1980 to 2079, so every weekday), at every hour and in both
// zones; the leap-second minute; the minutes just after the changes to and
// from summer time. Each is reported with the fields sent.
TEST_F(Telegrams, GenuineMinutesOfEveryDayPass) {
  std::vector<std::pair<DcfMinute, Telegram>> minutes;
  for (DcfMinute day = At(1980, 1, 1, 23, 59); day.year < 2080;) {
    const auto i = static_cast<int>(minutes.size());
    DcfMinute m = At(day.year, day.month, day.day, i % 24, i * 7 % 60);
    m.summer = i % 2 == 0;
    minutes.emplace_back(m, EncodeTelegram(m));
    day = NextMinute(day); // 00:00 of the next day
    day.hour = 23;
    day.minute = 59;
  }
  // A leap second at the end of 2016 (00:59:60 CET): bit 19 announces it,
  // and its minute has a pulse at second 59.
  DcfMinute leap = At(2017, 1, 1, 1, 0);
  Telegram leapTelegram = EncodeTelegram(leap);
  leapTelegram[19] = 1;
  leapTelegram[59] = 0;
  minutes.emplace_back(leap, leapTelegram);
  // To summer time at 02:00 CET on 29 March 2026, back at 03:00 CEST on 25
  // October; bit 16 announces the change in the hour before it.
  struct Change {
    int month, day, hour;
    bool summer;
  };
  for (const Change &c : {Change{3, 29, 3, true}, Change{10, 25, 2, false}}) {
    for (const int minute : {0, 1}) {
      DcfMinute m = At(2026, c.month, c.day, c.hour, minute);
      m.summer = c.summer;
      m.announce = minute == 0;
      minutes.emplace_back(m, EncodeTelegram(m));
    }
  }

  ASSERT_EQ(SimReset(SimSettings{}), "");
  std::string expected;
  testing::internal::CaptureStdout();
  for (const auto &[m, t] : minutes) {
    ResetTelegram();
    BitOutcome outcome = Feed(t, 0, t[59] == NoPulse ? 58 : 59);
    if (outcome == BitOutcome::Continue) {
      outcome = DecodeBit(0, 0, 10, 190);
    }
    if (outcome != BitOutcome::Complete) {
      ADD_FAILURE() << "refused: " << m.year << "-" << m.month << "-" << m.day << " " << m.hour
                    << ":" << m.minute;
    }
    expected += ReportLine(m) + "\n";
  }
  const std::string out = testing::internal::GetCapturedStdout();
  std::string reported;
  for (auto at = out.find("DCF-77-Time:"); at != std::string::npos;
       at = out.find("DCF-77-Time:", at + 1)) {
    reported += out.substr(at, out.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(minutes.size(), 36525u + 5u);
}

TEST_F(Telegrams, SecondZeroOfTheFirstMinuteOnlyCommits) {
  WorkingTime = {2, 26, 3, 10, 2, 8, 1};
  CommittedTime = {0, 1, 1, 1, 1, 1, 1};
  testing::internal::CaptureStdout();
  EXPECT_EQ(DecodeBit(0, 0, 10, 190), BitOutcome::Continue);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(CommittedTime.Year, 26);
  EXPECT_EQ(CommittedTime.Minute, 1);
  EXPECT_EQ(CommittedTime.Zone, 2);
}

// Fields that no clock can hold fail like a bad digit; the limits of each.
TEST_F(Telegrams, FieldRanges) {
  struct Case {
    int year, month, day, hour, minute, weekday;
    int failAt; // second of the failure, 0: none
  };
  const Case cases[] = {
      {2026, 3, 10, 23, 59, 2, 0},
      {2026, 3, 10, 8, 60, 2, 28},
      {2026, 3, 10, 24, 1, 2, 35},
      {2026, 0, 10, 8, 1, 2, 58},
      {2026, 13, 10, 8, 1, 2, 58},
      {2026, 3, 0, 8, 1, 2, 58},
      {2026, 3, 31, 8, 1, 2, 0},
      {2026, 4, 31, 8, 1, 2, 58},
      {2026, 2, 30, 8, 1, 2, 58},
      {2023, 2, 29, 8, 1, 2, 58},
      {2024, 2, 29, 8, 1, 4, 0},
      {2000, 2, 29, 8, 1, 2, 0},
      {1996, 2, 29, 8, 1, 4, 0},
      {1982, 2, 29, 8, 1, 1, 58},
      {2026, 12, 31, 0, 0, 4, 0},
      // A weekday that is not the date's: 10 March 2026 is a Tuesday (2).
      {2026, 3, 10, 8, 1, 0, 58},
      {2026, 3, 10, 8, 1, 1, 58},
      {2026, 3, 10, 8, 1, 3, 58},
      {2026, 3, 10, 8, 1, 7, 58},
      {2079, 12, 31, 8, 1, 7, 0},
      {2079, 12, 31, 8, 1, 1, 58},
      {1980, 1, 1, 8, 1, 2, 0},
      {1980, 1, 1, 8, 1, 3, 58},
      {1999, 12, 31, 8, 1, 5, 0},
  };
  for (const Case &c : cases) {
    SetUp();
    DcfMinute m;
    m.year = c.year;
    m.month = c.month;
    m.day = c.day;
    m.hour = c.hour;
    m.minute = c.minute;
    m.weekday = c.weekday;
    const Telegram t = EncodeTelegram(m);
    int failedAt = 0;
    for (int s = 0; s <= 58 && failedAt == 0; ++s) {
      if (Feed(t, s, s) == BitOutcome::Failed) {
        failedAt = s;
      }
    }
    EXPECT_EQ(failedAt, c.failAt) << c.year << "-" << c.month << "-" << c.day << " " << c.hour
                                  << ":" << c.minute;
  }
}

// A date whose parity holds but whose day has a bad digit: the other date
// fields are still taken.
TEST_F(Telegrams, BadDayDigitStillStoresTheOtherDateFields) {
  Telegram t = EncodeTelegram(At(2026, 3, 10, 8, 1));
  PutBits(t, 36, 4, 0xc);
  FixParity(t);
  EXPECT_EQ(Feed(t, 0, 57), BitOutcome::Continue);
  EXPECT_EQ(Feed(t, 58, 58), BitOutcome::Failed);
  EXPECT_EQ(WorkingTime.Day, -1);
  EXPECT_EQ(WorkingTime.Month, 3);
  EXPECT_EQ(WorkingTime.Year, 26);
  EXPECT_EQ(WorkingTime.Weekday, 2);
}

TEST_F(Telegrams, ParityMismatchKeepsTheFieldsOldValues) {
  for (const int paritySecond : {28, 35, 58}) {
    SetUp();
    WorkingTime = {1, 11, 11, 11, 1, 11, 11};
    Telegram t = EncodeTelegram(At(2026, 3, 10, 8, 1));
    t[paritySecond] ^= 1;
    EXPECT_EQ(Feed(t, 0, paritySecond - 1), BitOutcome::Continue);
    EXPECT_EQ(Feed(t, paritySecond, paritySecond), BitOutcome::Failed) << paritySecond;
    const DcfTime w = WorkingTime;
    EXPECT_EQ(w.Minute, paritySecond == 28 ? 11 : 1) << paritySecond;
    EXPECT_EQ(w.Hour, paritySecond <= 35 ? 11 : 8) << paritySecond;
    EXPECT_EQ(w.Day, 11);
    EXPECT_EQ(w.Month, 11);
    EXPECT_EQ(w.Year, 11);
    EXPECT_EQ(w.Weekday, 1);
  }
}

// Two bits misread under the date's one parity bit: a day one off and a month
// one off pass the parity, but not the weekday of the date they make.
TEST_F(Telegrams, DateWithTwoBitsMisreadFailsByItsWeekday) {
  struct Case {
    const char *what;
    int first, width, value; // packed BCD
  };
  const Case cases[] = {{"day 10 read as 11", 36, 6, 0x11},
                        {"month 3 read as 2", 45, 5, 0x02},
                        {"year 26 read as 27", 50, 8, 0x27},
                        {"year 26 read as 06", 50, 8, 0x06}};
  for (const Case &c : cases) {
    SetUp();
    Telegram t = EncodeTelegram(At(2026, 3, 10, 8, 1));
    PutBits(t, c.first, c.width, c.value);
    t[44] ^= 1; // the second misread bit, in the weekday: Tue (2) read as Sat (6)
    int parity = 0;
    for (int i = 36; i <= 57; ++i) {
      parity ^= t[i];
    }
    ASSERT_EQ(parity, t[58]) << c.what << ": the parity must hold";
    EXPECT_EQ(Feed(t, 0, 57), BitOutcome::Continue) << c.what;
    EXPECT_EQ(Feed(t, 58, 58), BitOutcome::Failed) << c.what;
    EXPECT_EQ(WorkingTime.Weekday, -1) << c.what;
  }
}

// Bit 0 of every minute is 0: a 1 means the gap before it was a drop-out,
// not a minute mark. The minute fails and nothing is reported, also after a
// minute that passed every check.
TEST_F(Telegrams, BitZeroSetIsNoSecondZero) {
  const Telegram t = EncodeTelegram(At(2026, 3, 10, 8, 1));
  for (const bool checked : {false, true}) {
    for (const int bit : {1, 0}) {
      SetUp();
      Settings.SetClockf = 1;
      ASSERT_EQ(SimReset(SimSettings{}), "");
      if (checked) {
        ASSERT_EQ(Feed(t, 0, 58), BitOutcome::Continue);
      }
      testing::internal::CaptureStdout();
      const BitOutcome outcome = DecodeBit(0, static_cast<std::int16_t>(bit), 20, 190);
      const std::string out = testing::internal::GetCapturedStdout();
      const BitOutcome expected = bit != 0  ? BitOutcome::Failed
                                  : checked ? BitOutcome::Complete
                                            : BitOutcome::Continue;
      EXPECT_EQ(outcome, expected) << "bit " << bit << (checked ? ", checked minute" : "");
      EXPECT_EQ(!out.empty(), expected == BitOutcome::Complete) << out;
      EXPECT_EQ(SimLastRtc().timeSet, expected == BitOutcome::Complete);
    }
  }
}

// The trace names a failed weekday (-1) and any zone or weekday the tables
// do not hold by their first entries, never by what lies beyond them.
TEST_F(Telegrams, TraceNamesValuesBeyondTheTablesAsUnknown) {
  Settings.Verbosef = 1;
  struct Case {
    std::int16_t zone, weekday;
    const char *names;
  };
  const Case cases[] = {{1, 2, "Tue MEZ"},
                        {2, -1, "??? MESZ"},
                        {-1, 7, "Sun ?"},
                        {4, 8, "??? ?"},
                        {-32768, 32767, "??? ?"}};
  for (const Case &c : cases) {
    WorkingTime = {c.zone, 26, 3, 10, c.weekday, 8, 1};
    testing::internal::CaptureStdout();
    DecodeBit(5, 0, 10, 90);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string{"B0 H10 L090 08:01:05(-1min) 10.03.26 "} + c.names + "\n")
        << c.zone << " " << c.weekday;
  }
}

TEST_F(Telegrams, SecondSixtyFailsAndStoresNothing) {
  Store(50, 8, 0x26);
  Store(42, 3, 5);
  EXPECT_EQ(DecodeBit(60, 1, 10, 90), BitOutcome::Failed);
  EXPECT_EQ(DecodeBit(61, 1, 10, 90), BitOutcome::Failed);
  EXPECT_EQ(BcdField(50, 57), 26);
  EXPECT_EQ(BcdField(42, 44), 5);
}

TEST_F(Telegrams, PulseAtSecond59OnlyInALeapSecondMinute) {
  // A pulse numbered 59 is one too many (a spike shifted the bits), unless
  // bit 19 announced a leap second, whose minute has a pulse at 59.
  for (const int leap : {0, 1}) {
    Store(19, 1, leap);
    EXPECT_EQ(DecodeBit(59, 0, 10, 90), leap != 0 ? BitOutcome::Continue : BitOutcome::Failed)
        << "bit 19 = " << leap;
  }
}

TEST_F(Telegrams, VerboseTraceLines) {
  Settings.Verbosef = 1;
  const Telegram t = EncodeTelegram(At(2026, 3, 10, 8, 1));
  struct Case {
    int second, bit, high, low;
    const char *text;
  };
  // In order: each line shows the record after that second's action.
  const Case cases[] = {
      {5, 1, 20, 80, "B1 H20 L080 00:00:05(-1min) 00.00.00 ??? ?\n"},
      {17, 0, 10, 190, "B0 H10 L190 00:00:17(-1min) 00.00.00 ??? ?\n"},
      {18, 1, 10, 90, "B1 H10 L090 00:00:18(-1min) 00.00.00 ??? MEZ\n"},
      {20, 0, 9, 90,
       "Second 20 : 1 expected! Retrying ...\n"
       "B0 H09 L090 00:00:20(-1min) 00.00.00 ??? MEZ\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    DecodeBit(static_cast<std::int16_t>(c.second), static_cast<std::int16_t>(c.bit),
              static_cast<std::int16_t>(c.high), static_cast<std::int16_t>(c.low));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }

  // A whole minute, the last line with every field; then a parity error.
  // Minute 1 has one bit set (parity 1); 10.03.26 Tue has seven (parity 1).
  ASSERT_EQ(t[28], 1);
  ASSERT_EQ(t[58], 1);
  Settings.Verbosef = 0;
  Feed(t, 0, 57);
  Settings.Verbosef = 1;
  testing::internal::CaptureStdout();
  Feed(t, 58, 58);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "B1 H10 L090 08:01:58(-1min) 10.03.26 Tue MEZ\n");
  testing::internal::CaptureStdout();
  DecodeBit(28, 0, 20, 80);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Second 28 : Parity Error! Got:0 Wanted:1\n"
            "B0 H20 L080 08:01:28(-1min) 10.03.26 Tue MEZ\n");
}

TEST(ClockValues, ToBcdAndFullYear) {
  const int bcd[][2] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {59, 0x59}, {99, 0x99}};
  for (const auto &c : bcd) {
    EXPECT_EQ(ToBcd(static_cast<std::int16_t>(c[0])), c[1]) << c[0];
  }
  const int years[][2] = {{0, 2000}, {26, 2026}, {79, 2079}, {80, 1980}, {99, 1999}};
  for (const auto &c : years) {
    EXPECT_EQ(FullYear(static_cast<std::int16_t>(c[0])), c[1]) << c[0];
  }
}

} // namespace
