// Decode and set, winter and summer: whatever the guest's zone (the system's
// /etc/localtime, or TZ), the clock ends at the decoded German legal time
// converted to UTC, in one step, and the RTC holds UTC, or the guest's local
// time where /etc/adjtime says LOCAL. Then the day and year boundary, the
// change to summer time and both passes of the hour that comes twice. Two
// runs per guest, each on its own lane and vCPU.
#include "decode_runs.h"

#include <gtest/gtest.h>

namespace {

const std::string kLondonSystem = "cp /usr/share/zoneinfo/Europe/London /etc/localtime";
const std::string kLocalRtc = "0.0 0 0.0\n0\nLOCAL\n";

void RecordMeasure(const std::string &name, const DecodeMeasure &m) {
  RecordFigure(name + ".error_ms", std::to_string(m.errorMs));
  RecordFigure(name + ".lag_ms", std::to_string(m.lagMs));
  RecordFigure(name + ".detect_ms", std::to_string(m.detectMs));
  RecordFigure(name + ".report_ms", std::to_string(m.reportMs));
  RecordFigure(name + ".rtc_error_s", std::to_string(m.rtcErrorS));
}

void Decode(const std::string &name, const std::vector<DecodeRun> &runs,
            const std::string &before = "") {
  VmSetup setup;
  setup.name = name;
  setup.timeoutSeconds = 200;
  // A witness on each vCPU: a guest that the host held off while a run was
  // timed is run again.
  setup.script = AddDecodeRuns(setup, runs, before + "\nwatch_start\n", "watch_finish");
  int guests = 0;
  const VmResult result = RunDecodeGuests(setup, runs, &guests);
  VM_REQUIRE_RAN(result);
  for (std::size_t lane = 0; lane < runs.size(); ++lane) {
    RecordMeasure(name + "." + runs[lane].name,
                  CheckDecodeRun(result, runs[lane], static_cast<int>(lane)));
  }
  RecordFigure(name + ".held_off", std::to_string(HostHeldGuest(result).size()));
  RecordFigure(name + ".longest_hold_ms", std::to_string(LongestHoldMs(result)));
  RecordFigure(name + ".boot_s", std::to_string(result.bootSeconds));
  RecordFigure(name + ".wall_s", std::to_string(result.wallSeconds));
}

// 10:15 CET on a Monday, the guest's clock five hours and a day wrong; and
// 10:15 CEST (08:15 UTC) in July, the clock a day and nine hours ahead.
DcfMinute Winter() {
  return At(2025, 1, 13, 10, 15);
}
const char *const kWinterClock = "2025-01-12 04:00:00";
DcfMinute Summer() {
  DcfMinute m = At(2025, 7, 14, 10, 15);
  m.summer = true;
  return m;
}
const char *const kSummerClock = "2025-07-15 19:30:00";

// The guest's zone Europe/London in /etc/localtime, and Europe/Berlin by TZ;
// neither zone file is opened between the minute mark and the step.
void InLondonAndBerlin(const std::string &name, const DcfMinute &m, const char *clock) {
  Decode(name,
         {{.name = "london_system",
           .minute = m,
           .zone = "Europe/London",
           .systemZone = true,
           .clockAtSet = clock,
           .watchOpens = true},
          {.name = "berlin",
           .minute = m,
           .zone = "Europe/Berlin",
           .clockAtSet = clock,
           .watchOpens = true}},
         kLondonSystem);
}

// TZ=UTC, and London with the RTC in local time.
void InUtcAndWithALocalRtc(const std::string &name, const DcfMinute &m, const char *clock) {
  Decode(name,
         {{.name = "utc", .minute = m, .zone = "UTC", .clockAtSet = clock},
          {.name = "london_local_rtc",
           .minute = m,
           .zone = "Europe/London",
           .systemZone = true,
           .clockAtSet = clock,
           .adjtime = kLocalRtc}},
         kLondonSystem);
}

TEST(Decode, WinterInLondonAndBerlin) {
  InLondonAndBerlin("decode_winter_zones", Winter(), kWinterClock);
}

TEST(Decode, WinterInUtcAndWithALocalRtc) {
  InUtcAndWithALocalRtc("decode_winter_utc", Winter(), kWinterClock);
}

TEST(Decode, SummerInLondonAndBerlin) {
  InLondonAndBerlin("decode_summer_zones", Summer(), kSummerClock);
}

TEST(Decode, SummerInUtcAndWithALocalRtc) {
  InUtcAndWithALocalRtc("decode_summer_utc", Summer(), kSummerClock);
}

TEST(Decode, NewYearAndTheChangeToSummerTime) {
  DcfMinute spring = At(2025, 3, 30, 3, 0); // the first minute of CEST: 01:00 UTC
  spring.summer = true;
  Decode("decode_new_year_spring",
         {// 23:59:59 on 31 December German time just before it is set to
          // 00:00 on 1 January: one step forward, never to 00:00 on 31 December.
          {.name = "new_year",
           .minute = At(2025, 1, 1, 0, 0),
           .zone = "Europe/Berlin",
           .clockAtSet = "2024-12-31 22:59:59"},
          {.name = "summer_time",
           .minute = spring,
           .zone = "Europe/London",
           .clockAtSet = "2025-03-29 21:00:00"}});
}

TEST(Decode, BothPassesOfTheRepeatedHour) {
  DcfMinute first = At(2025, 10, 26, 2, 30); // CEST: 00:30 UTC
  first.summer = true;
  const DcfMinute second = At(2025, 10, 26, 2, 30); // CET: 01:30 UTC
  Decode("decode_repeated_hour", {{.name = "first_pass",
                                   .minute = first,
                                   .zone = "Europe/Berlin",
                                   .clockAtSet = "2025-10-26 04:00:00"},
                                  {.name = "second_pass",
                                   .minute = second,
                                   .zone = "Europe/Berlin",
                                   .clockAtSet = "2025-10-26 04:00:00"}});
}

} // namespace
