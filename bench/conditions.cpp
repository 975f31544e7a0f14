/*
 * Reads the processor name, core count and kernel release afresh for each printout and adds the
 * build type fixed at compile time.
 */
#include "conditions.h"

#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

#ifndef LWCLK_BUILD_TYPE
#define LWCLK_BUILD_TYPE "unknown"
#endif

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // The first matching entry stands for the whole machine, even with unlike cores.
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        return line.substr(line.find_first_not_of(" \t", colon + 1));
      }
    }
  }
  return "unknown";
}

int CoreCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, which becomes one core.
  return n > 0 ? static_cast<int>(n) : 1;
}

void PrintConditions(std::FILE *to) {
  utsname host{};
  uname(&host);
  std::fprintf(to, "cpu: %s\n", CpuModel().c_str());
  std::fprintf(to, "cores: %d\n", CoreCount());
  std::fprintf(to, "kernel: %s %s\n", host.sysname, host.release);
  std::fprintf(to, "build: %s\n", LWCLK_BUILD_TYPE);
}
