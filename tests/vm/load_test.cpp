// The real-time section under load: a CPU hog on every vCPU while two runs
// decode, one with -w1 (SCHED_FIFO, memory locked), one with -w0. The -w1
// run must decode and set the clock as exactly as on an idle guest; what
// the -w0 run managed is reported.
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
       .clockAtSet = "2025-01-12 04:00:00"},
  };
  VmSetup setup;
  setup.name = "load";
  setup.timeoutSeconds = 200;
  setup.hostRealtime = false; // the hogs keep every vCPU busy
  const std::string hogs = R"sh(
for cpu in $(seq "$(nproc)");
  do
  sh -c 'while :; do :; done' &
done
report hogs "$(nproc)"
)sh";
  setup.script = AddDecodeRuns(setup, runs, hogs);
  setup.cpus = 2; // the injector shares them with the runs and the hogs
  const VmResult result = RunVm(setup);
  VM_REQUIRE_RAN(result);
  EXPECT_EQ(result.Value("hogs"), std::to_string(setup.cpus));

  const DecodeMeasure measure = CheckDecodeRun(result, runs[0], 0);
  RecordFigure("load.realtime.error_ms", std::to_string(measure.errorMs));
  RecordFigure("load.realtime.lag_ms", std::to_string(measure.lagMs));
  RecordFigure("load.realtime.detect_ms", std::to_string(measure.detectMs));
  RecordFigure("load.realtime.report_ms", std::to_string(measure.reportMs));

  // -w0 competes with the hogs: reported, not required.
  RecordFigure("load.normal.status", result.Value("normal.status"));
  const std::optional<double> error = SetClockErrorMs(result, runs[1], 1);
  if (result.Value("normal.status") == "0" && error) {
    RecordFigure("load.normal.error_ms", std::to_string(*error));
  }
}

} // namespace
