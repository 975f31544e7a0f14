// How much faster than real time the simulated PC decodes: whole quiet-mode
// decodes of a clean signal from the built-in transmitter, each a process of
// its own, as simulated seconds per CPU second of that process (user +
// system). The start-up of a process that ends before the program runs is
// shown beside it, so that the program's own share can be told apart.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conditions.h"
#include "scratch_files.h"
#include "sim_run.h"

int main(int argc, char **argv) {
  int runs = 20;
  std::string sim = LWCLK_SIM;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sim" && i + 1 < argc) {
      sim = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--sim PATH]\n", argv[0]);
      return 2;
    }
  }
  const std::vector<std::string> args{"-e0", "-w0", "-s0"};
  std::printf("== simulator speed ==\n");
  PrintConditions(stdout);
  std::printf("program: %s -e0 -w0 -s0 (quiet), built-in transmitter\n", sim.c_str());
  std::printf("signal: LWCLK_SIM_DCF at second 01 of a minute, so about two minutes each; "
              "%d runs\n",
              runs);

  const std::string dir = MakeTempDir("lwclk-sim-speed");
  double virtualTotal = 0;
  double cpuTotal = 0;
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) {
    char start[64];
    std::snprintf(start, sizeof start, "2024-%02d-%02d %02d:%02d:01", 1 + i % 12, 1 + (i * 7) % 28,
                  (i * 5) % 24, (i * 13) % 60);
    const SimRun run = RunSim(sim, args, {{"LWCLK_SIM_DCF", start}}, dir);
    if (run.child.timedOut || run.output.find("DCF-77-Time:") == std::string::npos) {
      std::fprintf(stderr, "run %d (%s) did not decode: %s\n", i, start,
                   DescribeEnd(run.child).c_str());
      RemoveTempDir(dir);
      return 1;
    }
    const double cpu = run.child.userSeconds + run.child.systemSeconds;
    virtualTotal += run.virtualSeconds;
    cpuTotal += cpu;
    ratios.push_back(run.virtualSeconds / cpu);
  }
  // A bad configuration ends the process before the program starts: what
  // is left is the cost of starting and ending a process.
  double startupCpu = 0;
  for (int i = 0; i < runs; ++i) {
    const SimRun run = RunSim(sim, args, {{"LWCLK_SIM_PORT", "zz"}}, dir);
    startupCpu += run.child.userSeconds + run.child.systemSeconds;
  }
  RemoveTempDir(dir);

  std::sort(ratios.begin(), ratios.end());
  std::printf("\nsimulated seconds per run: %.1f (mean)\n", virtualTotal / runs);
  std::printf("CPU per run: %.3f ms (user+sys), of which process start-up %.3f ms\n",
              cpuTotal / runs * 1e3, startupCpu / runs * 1e3);
  std::printf("speed: %.0f simulated s per CPU s (total), median run %.0f, slowest run %.0f\n",
              virtualTotal / cpuTotal, ratios[ratios.size() / 2], ratios.front());
  if (cpuTotal > startupCpu) {
    std::printf("speed without process start-up: %.0f\n", virtualTotal / (cpuTotal - startupCpu));
  }
  std::printf("goal: at least 10000\n");
  return 0;
}
