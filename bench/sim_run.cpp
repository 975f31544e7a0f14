#include "sim_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

SimRun RunSim(const std::string &sim, const std::vector<std::string> &args,
              std::vector<std::string> environment, const std::string &scratchDir) {
  SimRun run;
  const std::string log = scratchDir + "/events.log";
  const std::string out = scratchDir + "/stdout.txt";
  environment.push_back("LWCLK_SIM_LOG=" + log);
  ChildCommand command;
  command.program = sim;
  command.args = args;
  command.environment = environment;
  command.stdoutPath = out;
  command.budgetSeconds = 60;
  run.child = RunChild(command);

  std::ifstream events(log);
  std::string line;
  while (std::getline(events, line)) {
    run.virtualSeconds = std::strtod(line.c_str(), nullptr) / 1e6;
  }
  std::ifstream text(out);
  std::stringstream all;
  all << text.rdbuf();
  run.output = all.str();
  return run;
}

std::string MakeScratchDir(const char *what) {
  std::string pattern = (std::filesystem::temp_directory_path() / what).string() + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void RemoveScratchDir(const std::string &dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
