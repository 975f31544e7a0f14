// The real-time section under load: a CPU hog on every vCPU while two runs
// decode, one with -w1 (SCHED_FIFO, memory locked), one with -w0. The -w1
// run must decode and set the clock as exactly as on an idle guest, its
// bounds those of the guest's own tick; the -w0 run must decode the minute
// and set it, however late the scheduler lets it sample.
//
// The hogs keep QEMU's vCPUs busy on the host too, where QEMU runs at a
// raised nice value only: a host busy with other work may then not run a
// vCPU or the guest's timers for milliseconds, which no program in the
// guest can help. A witness on each vCPU (vm_probe watch) sees that. A
// guest is run again, three guests at most, when the host held it off
// between the second-0 pulse's end and the clock's step, or when the -w1
// run set no clock and the host held the guest off for more than a tick at
// some time (a decode it may have spoiled); the last one is judged whatever
// it saw.
#include "decode_runs.h"

#include <gtest/gtest.h>

namespace {

TEST(Load, RealTimeSectionDecodesWithEveryCpuBusy) {
  const DcfMinute m = At(2025, 1, 13, 10, 15);
  const std::vector<DecodeRun> runs = {
      {.name = "realtime",
       .minute = m,
       .zone = "Europe/Berlin",
       .options = {"-e0", "-r0", "-w1"},
       .clockAtSet = "2025-01-12 04:00:00"},
      {.name = "normal",
       .minute = m,
       .zone = "Europe/Berlin",
       .options = {"-e0", "-r0", "-w0"},
       .clockAtSet = "2025-01-12 04:00:00",
       .timed = false},
  };
  VmSetup setup;
  setup.name = "load";
  setup.timeoutSeconds = 200;
  setup.hostRealtime = false; // the hogs keep every vCPU busy
  const std::string hogs = R"sh(
watch_start
for cpu in $(seq "$(nproc)");
  do
  sh -c 'while :; do :; done' &
done
report hogs "$(nproc)"
)sh";
  setup.script = AddDecodeRuns(setup, runs, hogs, "watch_finish");
  setup.cpus = 2; // the injector shares them with the runs and the hogs
  int guests = 0;
  const VmResult result = RunDecodeGuests(setup, runs, &guests);
  VM_REQUIRE_RAN(result);
  EXPECT_EQ(result.Value("hogs"), std::to_string(setup.cpus));

  const DecodeMeasure measure = CheckDecodeRun(result, runs[0], 0);
  RecordFigure("load.realtime.tick_ms", std::to_string(measure.tickMs));
  RecordFigure("load.realtime.error_ms", std::to_string(measure.errorMs));
  RecordFigure("load.realtime.lag_ms", std::to_string(measure.lagMs));
  RecordFigure("load.realtime.detect_ms", std::to_string(measure.detectMs));
  RecordFigure("load.realtime.report_ms", std::to_string(measure.reportMs));
  const DecodeMeasure normal = CheckDecodeRun(result, runs[1], 1);
  RecordFigure("load.normal.tick_ms", std::to_string(normal.tickMs));
  RecordFigure("load.normal.error_ms", std::to_string(normal.errorMs));
  RecordFigure("load.held_off", std::to_string(HostHeldGuest(result).size()));
  RecordFigure("load.longest_hold_ms", std::to_string(LongestHoldMs(result)));
}

} // namespace
