/*
 * Hands RunProgram a call whose event log and standard output land in scratch files, then reads
 * both back once it returns.
 */
#include "sim_run.h"

#include <cstdlib>
#include <fstream>

#include "scratch_files.h"

SimRun RunSim(const std::string &sim, const std::vector<std::string> &args,
              std::vector<std::pair<std::string, std::string>> environment,
              const std::string &scratchDir) {
  SimRun run;
  const std::string log = scratchDir + "/events.log";
  const std::string out = scratchDir + "/stdout.txt";
  environment.emplace_back("LWCLK_SIM_LOG", log);
  ProgramCall call{sim, args, environment, "", 60};
  call.stdoutPath = out;
  call.stderrPath = "/dev/null";
  run.child = RunProgram(call);

  std::ifstream events(log);
  std::string line;
  while (std::getline(events, line)) {
    // Every line overwrites the value, so the last one stands: a leading 2500000 gives 2.5; an
    // empty log leaves 0.
    run.virtualSeconds = std::strtod(line.c_str(), nullptr) / 1e6;
  }
  run.output = ReadFile(out);
  return run;
}
