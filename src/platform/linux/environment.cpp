#include "platform/linux/dos_zone.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>

void PutEnvironment(const char *entry) {
  const char *equals = std::strchr(entry, '=');
  if (equals == nullptr) {
    return;
  }
  const std::string name(entry, equals);
  if (name == "TZ") {
    SavedDosZone(); // the user's zone, loaded now, stays the DOS clock's zone
  }
  setenv(name.c_str(), equals + 1, 1);
  tzset();
}

const char *EnvironmentValue(const char *name) {
  return std::getenv(name);
}
