// The simulated DOS clock: it runs with virtual time, takes valid times and
// dates as DOS does, and a refused request leaves it as it was.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/sim/sim_hooks.h"

namespace {

// Inside this fixture the class name hides the simulator's function of the same name, so calling
// that function needs a leading ::. Each test calls Start once, because TearDown ends the stderr
// capture that Start begins.
class SimDosClock : public testing::Test {
protected:
  void Start(CivilTime clock, unsigned refuse = 0) {
    SimSettings settings;
    settings.line = {{0xff, 1}};
    settings.clockStart = MicrosFromCivil(clock);
    settings.refuse = refuse;
    testing::internal::CaptureStderr(); // the echo of each request
    // A failed assertion here leaves only Start; the calling test still runs on with the failure
    // recorded.
    ASSERT_EQ(SimReset(settings), "");
  }
  void TearDown() override { testing::internal::GetCapturedStderr(); }

  static void ExpectClock(std::int32_t y, std::int32_t mo, std::int32_t d, std::int32_t h,
                          std::int32_t mi, std::int32_t s, std::int32_t micros) {
    const CivilTime t = ::SimDosClock();
    EXPECT_EQ(y, t.year);
    EXPECT_EQ(mo, t.month);
    EXPECT_EQ(d, t.day);
    EXPECT_EQ(h, t.hour);
    EXPECT_EQ(mi, t.minute);
    EXPECT_EQ(s, t.second);
    EXPECT_EQ(micros, t.micros);
  }
};

TEST_F(SimDosClock, RunsWithVirtualTimeAcrossALeapDay) {
  Start(CivilTime{2024, 2, 28, 23, 59, 59, 0});
  // 2024-02-28 23:59:59 as calendar time with no zone offset.
  EXPECT_EQ(ReadPcClock(), 1709164799);
  // 1.5 s after 23:59:59 is half a second into the next day, 29 February in the leap year 2024.
  DelayMs(1500);
  ExpectClock(2024, 2, 29, 0, 0, 0, 500'000);
  EXPECT_EQ(ReadPcClock(), 1709164800); // to the second, rounded down
}

TEST_F(SimDosClock, TakesATimeKeepingTheDateAndRunsOnFromIt) {
  Start(CivilTime{2026, 12, 22, 7, 44, 59, 370'000});
  // Zero hundredths also clear the running fraction: the .37 s of the start is gone in the next
  // check.
  EXPECT_EQ(SetDosTime(7, 45, 0, 0), 1);
  ExpectClock(2026, 12, 22, 7, 45, 0, 0);
  DelayMs(250);
  // 99 hundredths are .990 s, so 20 ms more carries into the next date with 10,000 microseconds
  // over.
  EXPECT_EQ(SetDosTime(23, 59, 59, 99), 1);
  DelayMs(20);
  ExpectClock(2026, 12, 23, 0, 0, 0, 10'000);
}

TEST_F(SimDosClock, TakesADateKeepingTheTimeOfDay) {
  Start(CivilTime{2000, 1, 1, 13, 14, 15, 160'000});
  EXPECT_EQ(SetDosDate(2024, 2, 29), 1);
  ExpectClock(2024, 2, 29, 13, 14, 15, 160'000);
  // The first and last dates taken; the next test tries the days just outside them.
  EXPECT_EQ(SetDosDate(1980, 1, 1), 1);
  EXPECT_EQ(SetDosDate(2099, 12, 31), 1);
  ExpectClock(2099, 12, 31, 13, 14, 15, 160'000);
}

TEST_F(SimDosClock, RefusesWhatDosRefusesAndKeepsItsValue) {
  Start(CivilTime{2010, 6, 15, 10, 20, 30, 0});
  struct Time {
    std::int16_t h, m, s, hund;
  };
  // Each entry has one field just outside its range and the others valid, so the refusal must come
  // from that field.
  for (const Time t : {Time{24, 0, 0, 0}, Time{-1, 0, 0, 0}, Time{0, 60, 0, 0}, Time{0, 0, 60, 0},
                       Time{0, 0, 0, 100}, Time{0, 0, -1, 0}}) {
    EXPECT_EQ(SetDosTime(t.h, t.m, t.s, t.hund), 0) << t.h << " " << t.m << " " << t.s;
  }
  struct Date {
    std::int16_t y, m, d;
  };
  for (const Date d : {Date{1979, 12, 31}, Date{2100, 1, 1}, Date{1926, 12, 22}, Date{2023, 2, 29},
                       Date{2100, 2, 29}, Date{2024, 4, 31}, Date{2024, 0, 1}, Date{2024, 13, 1},
                       Date{2024, 1, 0}}) {
    EXPECT_EQ(SetDosDate(d.y, d.m, d.d), 0) << d.y << "-" << d.m << "-" << d.d;
  }
  // No virtual time passes in this test, so a difference here could come only from a refused
  // request.
  ExpectClock(2010, 6, 15, 10, 20, 30, 0);
}

TEST_F(SimDosClock, NamedRefusalsLeaveEachClockAlone) {
  Start(CivilTime{2010, 6, 15, 10, 20, 30, 0}, kRefuseDosDate | kRefuseRtcTime);
  EXPECT_EQ(SetDosTime(7, 45, 0, 0), 1);
  EXPECT_EQ(SetDosDate(2026, 12, 22), 0);
  // The new time stands beside the old date: refusing one request does not undo the other.
  ExpectClock(2010, 6, 15, 7, 45, 0, 0);
  EXPECT_EQ(SetRtcTime(0x07, 0x45, 0x00, 0x00), 0);
  EXPECT_EQ(SetRtcDate(0x20, 0x26, 0x12, 0x22), 1);
  const SimRtc rtc = SimLastRtc();
  EXPECT_FALSE(rtc.timeSet);
  EXPECT_TRUE(rtc.dateSet);
  EXPECT_EQ(rtc.century, 0x20);
  EXPECT_EQ(rtc.year, 0x26);
  EXPECT_EQ(rtc.month, 0x12);
  EXPECT_EQ(rtc.day, 0x22);
}

} // namespace
