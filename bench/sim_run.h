// One run of the simulated PC as a child process, with the end of its
// virtual time read back from its event log.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

#ifndef LWCLK_SIM
#define LWCLK_SIM "lwclk-sim"
#endif

struct SimRun {
  ProgramRun child;
  double virtualSeconds = 0; // the instant of the last event in the log
  std::string output;        // standard output
};

// Runs `sim` with `args` and the LWCLK_SIM_* entries of `environment`
// (the log is added, in `scratchDir`).
SimRun RunSim(const std::string &sim, const std::vector<std::string> &args,
              std::vector<std::pair<std::string, std::string>> environment,
              const std::string &scratchDir);
