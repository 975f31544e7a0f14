/*
 * Searches the directories of PATH in order for an executable of a given name, and reads the CI
 * switch from the environment.
 */
#include "host_tools.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

std::string FindTool(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

bool InCi() {
  const char *ci = std::getenv("LWCLK_CI");
  return ci != nullptr && std::string(ci) == "1";
}
