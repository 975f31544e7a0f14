// The program's own environment: the process's, never its parent's.
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/sim/sim_state.h"

void PutEnvironment(const char *entry) {
  EnterOperation();
  const std::string text = entry;
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    return; // no name to set
  }
  setenv(text.substr(0, equals).c_str(), text.c_str() + equals + 1, 1);
  tzset();
}

const char *EnvironmentValue(const char *name) {
  return std::getenv(name);
}
