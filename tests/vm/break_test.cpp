// Ctrl-C during the sampling, on a terminal: with -w1 the program's handler
// ends the real-time section and the run (status 0), with -w0 SIGINT ends it
// as usual; either way the terminal gets its cursor back, and the process
// does not end under SCHED_FIFO.
#include "guest_machine.h"

#include <gtest/gtest.h>

namespace {

const std::string kHide = "\x1b[?25l";
const std::string kShow = "\x1b[?25h";

TEST(Break, CtrlCDuringTheSamplingRestoresCursorAndScheduling) {
  VmSetup setup;
  setup.name = "break";
  setup.timeoutSeconds = 120;
  // No signal on the line: the attempt samples until it is interrupted.
  setup.script = R"(
for w in 1 0; do
  vm_probe interrupt /tmp/break$w.out 3000 -- /vm/bin/lwclk.exe -pe0 -b5 -i1 -e0 -w$w -r0 -s0 \
    >/tmp/break$w.result
  report_file break$w.result /tmp/break$w.result
  report_file break$w.out /tmp/break$w.out
done
)";
  const VmResult result = RunVm(setup);
  VM_REQUIRE_RAN(result);

  struct Case {
    const char *run;
    const char *policyBefore; // SCHED_FIFO is 1, SCHED_OTHER 0
    const char *end;
  };
  for (const Case &c : {Case{"break1", "policy_before 1\n", "status 0\n"},
                        Case{"break0", "policy_before 0\n", "signal 2\n"}}) {
    SCOPED_TRACE(c.run);
    const std::string outcome = result.File(std::string(c.run) + ".result");
    EXPECT_EQ(outcome, std::string(c.policyBefore) + "policy_after 0\n" + c.end);
    const std::string out = result.File(std::string(c.run) + ".out");
    ASSERT_NE(out.find(kHide), std::string::npos) << out;
    EXPECT_NE(out.find("Synchronizing ... "), std::string::npos) << out;
    // The cursor comes back last, after everything the attempt wrote.
    EXPECT_TRUE(out.ends_with(kShow)) << out;
    EXPECT_GT(out.rfind(kShow), out.rfind(kHide)) << out;
  }
  std::printf("figure break.boot_s: %.2f\nfigure break.wall_s: %.1f\n", result.bootSeconds,
              result.wallSeconds);
}

} // namespace
