/*
 * Picks the recordings folder at run time; an empty variable counts as unset.
 */
#include "recordings.h"

#include <cstdlib>

std::string RecordingsFolder() {
  const char *dir = std::getenv("LWCLK_RECORDINGS");
  if (dir != nullptr && *dir != '\0') {
    return dir;
  }
  return std::string(LWCLK_SOURCE_DIR) + "/../shared/recordings";
}
