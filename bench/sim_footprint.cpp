// Peak memory and CPU time of the simulated PC for one complete decode with
// default settings but no initial delay (clocks set on the simulated PC),
// from the child's resource usage.
#include <cstdio>
#include <string>

#include "conditions.h"
#include "scratch_files.h"
#include "sim_run.h"

int main(int argc, char **argv) {
  const std::string sim = argc > 1 ? argv[1] : LWCLK_SIM;
  std::printf("== simulator footprint ==\n");
  PrintConditions(stdout);
  std::printf("program: %s -e0 (defaults otherwise: WinCritf 1, Retries 1, clocks set), "
              "LWCLK_SIM_DCF 2024-03-10 12:00:01, event log to a file\n",
              sim.c_str());
  const std::string dir = MakeTempDir("lwclk-sim-footprint");
  const SimRun run = RunSim(sim, {"-e0"}, {{"LWCLK_SIM_DCF", "2024-03-10 12:00:01"}}, dir);
  const SimRun bare = RunSim(sim, {"-e0"}, {{"LWCLK_SIM_PORT", "zz"}}, dir);
  RemoveTempDir(dir);
  if (run.child.timedOut || run.output.find("DCF-77-Time:") == std::string::npos) {
    std::fprintf(stderr, "the run did not decode: %s\n", DescribeEnd(run.child).c_str());
    return 1;
  }
  std::printf("\nend: %s after %.1f simulated s\n", DescribeEnd(run.child).c_str(),
              run.virtualSeconds);
  std::printf("max RSS: %ld KiB (a process that ends at its configuration: %ld KiB)\n",
              run.child.maxRssKiB, bare.child.maxRssKiB);
  std::printf("CPU: user %.3f ms, sys %.3f ms, total %.3f ms\n", run.child.userSeconds * 1e3,
              run.child.systemSeconds * 1e3,
              (run.child.userSeconds + run.child.systemSeconds) * 1e3);
  return 0;
}
