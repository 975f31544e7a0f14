// Whole minutes through the shared field checks, and the rule by which two
// checked minutes agree: one minute apart in UTC.
#include <gtest/gtest.h>

#include "dcf77_signal.h"
#include "decode/minute_agreement.h"
#include "decode/telegram_fields.h"

namespace {

// The bits of a telegram as the decoders store them: a second without a
// pulse holds 0.
struct Bits {
  // Zero-filled, so a second that is never written reads the same as one without a pulse.
  std::int16_t at[kTelegramBits] = {};
};

// Any telegram value other than 1 becomes 0, so a 0 pulse and a missing pulse look alike
// afterwards. That is why CheckMinute also takes the number of pulses: the array alone cannot show
// whether second 59 had one.
Bits BitsOf(const Telegram &t) {
  Bits b;
  for (int s = 0; s < kTelegramBits; ++s) {
    b.at[s] = static_cast<std::int16_t>(t[s] == 1 ? 1 : 0);
  }
  return b;
}

// Sends a minute through encoding and the field checks, so the comparisons below work on fields
// filled the way a received telegram fills them. The 59 pulses are those of an ordinary minute. A
// failed check is reported but does not stop the test, and t is returned as it stands.
DcfTime Checked(const DcfMinute &m) {
  const Bits b = BitsOf(EncodeTelegram(m));
  DcfTime t{};
  const SecondCheck check = CheckMinute(b.at, 59, t);
  EXPECT_EQ(check.outcome, BitOutcome::Continue) << ReportLine(m);
  return t;
}

// Sets only the flag on its copy and leaves the hour alone, so callers pass the hour already in
// summer time.
DcfMinute Summer(DcfMinute m) {
  m.summer = true;
  return m;
}

// Each case spoils one thing in a winter minute that otherwise passes, so the fault reported can
// come only from that change.
TEST(WholeMinute, FaultsOfTheChecksAreNamed) {
  const DcfMinute m = At(2026, 12, 25, 10, 30);
  struct Case {
    const char *what;
    void (*spoil)(Telegram &);
    std::int16_t pulses;
    CheckFault fault;
  };
  const Case cases[] = {
      {"genuine", [](Telegram &) {}, 59, CheckFault::None},
      {"bit 0 set", [](Telegram &t) { t[0] = 1; }, 59, CheckFault::Bit0},
      {"both zone bits", [](Telegram &t) { t[17] = 1; }, 59, CheckFault::Zone},
      {"start bit clear", [](Telegram &t) { t[20] = 0; }, 59, CheckFault::StartBit},
      {"minute parity", [](Telegram &t) { t[21] ^= 1; }, 59, CheckFault::Parity},
      {"hour parity", [](Telegram &t) { t[29] ^= 1; }, 59, CheckFault::Parity},
      {"date parity", [](Telegram &t) { t[50] ^= 1; }, 59, CheckFault::Parity},
      {"minute 60",
       [](Telegram &t) {
         // BCD 60 is in range for each digit but not as a minute. Both 0x30 and 0x60 have two bits
         // set, so the parity stays right and the range check has to find the fault.
         PutBits(t, 21, 7, 0x60);
         FixParity(t);
       },
       59, CheckFault::Field},
      {"weekday of another date",
       [](Telegram &t) {
         // 25 December 2026 is a Friday, weekday 5 (two bits set); writing 1 leaves one bit set.
         // Without FixParity the date parity would be wrong as well, and the case would no longer
         // single out the weekday.
         PutBits(t, 42, 3, 1);
         FixParity(t);
       },
       59, CheckFault::Field},
      {"pulse at 59 unannounced", [](Telegram &t) { t[59] = 0; }, 60, CheckFault::Pulse59},
      {"announced leap second",
       [](Telegram &t) {
         // The same extra pulse that is a fault in the case above is accepted once bit 19
         // announces it. BitsOf stores 0 for second 59 either way, so the count of 60 carries the
         // pulse.
         t[19] = 1;
         t[59] = 0;
       },
       60, CheckFault::None},
      {"a pulse short", [](Telegram &) {}, 58, CheckFault::Pulses},
  };
  for (const Case &c : cases) {
    // Encoded afresh for each case, as spoil changes the telegram in place.
    Telegram t = EncodeTelegram(m);
    c.spoil(t);
    const Bits b = BitsOf(t);
    DcfTime time{};
    const SecondCheck check = CheckMinute(b.at, c.pulses, time);
    EXPECT_EQ(check.fault, c.fault) << c.what;
    EXPECT_EQ(check.outcome == BitOutcome::Continue, c.fault == CheckFault::None) << c.what;
  }
}

// The order of the pair matters: next must be the later one. In UTC, 01:59 CET is 00:59 and 03:00
// CEST is 01:00, so they agree, while 02:00 CEST would be 00:00. In autumn 02:30 CEST is 00:30 and
// 02:31 CET is 01:31, 61 minutes apart although the clock faces differ by one.
TEST(MinuteAgreement, OneMinuteApartInUtc) {
  struct Case {
    const char *what;
    DcfMinute held, next;
    bool agree;
  };
  const Case cases[] = {
      {"ordinary", At(2026, 12, 25, 10, 30), At(2026, 12, 25, 10, 31), true},
      {"same minute twice", At(2026, 12, 25, 10, 30), At(2026, 12, 25, 10, 30), false},
      {"two apart", At(2026, 12, 25, 10, 30), At(2026, 12, 25, 10, 32), false},
      {"backwards", At(2026, 12, 25, 10, 31), At(2026, 12, 25, 10, 30), false},
      {"an hour off", At(2026, 12, 25, 10, 30), At(2026, 12, 25, 11, 31), false},
      {"new year", At(2026, 12, 31, 23, 59), At(2027, 1, 1, 0, 0), true},
      {"29 February", At(2028, 2, 28, 23, 59), At(2028, 2, 29, 0, 0), true},
      {"a day off", At(2026, 12, 24, 10, 30), At(2026, 12, 25, 10, 31), false},
      // Summer time begins: 01:59 CET is followed by 03:00 CEST.
      {"to summer time", At(2026, 3, 29, 1, 59), Summer(At(2026, 3, 29, 3, 0)), true},
      {"to summer time, no step", At(2026, 3, 29, 1, 59), Summer(At(2026, 3, 29, 2, 0)), false},
      // Summer time ends: 02:59 CEST is followed by 02:00 CET.
      {"from summer time", Summer(At(2026, 10, 25, 2, 59)), At(2026, 10, 25, 2, 0), true},
      {"from summer time, no step", Summer(At(2026, 10, 25, 2, 59)), At(2026, 10, 25, 3, 0), false},
      {"the repeated hour's passes", Summer(At(2026, 10, 25, 2, 30)), At(2026, 10, 25, 2, 31),
       false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MinutesAgree(Checked(c.held), Checked(c.next)), c.agree ? 1 : 0) << c.what;
  }
}

// The minute with a leap second (61 s, ending 00:00 UTC, 01:00 CET) names
// the minute after the one before it all the same.
TEST(MinuteAgreement, TheLeapSecondMinuteIsOneMinute) {
  const DcfMinute before = At(2017, 1, 1, 0, 59); // CET: 23:59 UTC
  const DcfMinute leap = At(2017, 1, 1, 1, 0);
  Telegram t = EncodeTelegram(leap);
  t[19] = 1;
  t[59] = 0;
  const Bits b = BitsOf(t);
  DcfTime leapTime{};
  // Checked cannot be used here because it passes 59 pulses; this minute has 60.
  ASSERT_EQ(CheckMinute(b.at, 60, leapTime).outcome, BitOutcome::Continue);
  EXPECT_EQ(MinutesAgree(Checked(before), leapTime), 1);
  EXPECT_EQ(UtcMinuteOf(leapTime), (std::int32_t{17167} * 1440)); // 2017-01-01 00:00 UTC
}

TEST(MinuteAgreement, FieldsThatFailedNeverAgree) {
  DcfTime held = Checked(At(2026, 12, 25, 10, 30));
  DcfTime next = Checked(At(2026, 12, 25, 10, 31));
  // Shows that the unspoiled pair agrees, so each 0 below is due to the one field changed.
  ASSERT_EQ(MinutesAgree(held, next), 1);
  for (std::int16_t DcfTime::*field :
       {&DcfTime::Minute, &DcfTime::Hour, &DcfTime::Day, &DcfTime::Month, &DcfTime::Year}) {
    // A fresh copy of the good minute each time, so only one field is bad. It is tried in both
    // places, as the held minute and as the next.
    DcfTime bad = next;
    bad.*field = -1;
    EXPECT_EQ(MinutesAgree(held, bad), 0);
    EXPECT_EQ(MinutesAgree(bad, next), 0);
  }
  // 0 and 3 stand for neither and both zone bits set. Without a single zone there is no offset to
  // UTC, so UtcMinuteOf gives -1 instead of a minute.
  for (std::int16_t zone : {0, 3}) {
    DcfTime bad = next;
    bad.Zone = zone;
    EXPECT_EQ(UtcMinuteOf(bad), -1);
    EXPECT_EQ(MinutesAgree(held, bad), 0);
  }
}

} // namespace
