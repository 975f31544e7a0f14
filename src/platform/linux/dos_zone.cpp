#include "platform/linux/dos_zone.h"

#include <time.h>

const DosZone &SavedDosZone() {
  static const DosZone zone = [] {
    tzset(); // the library's zone as the environment has it now
    return CurrentZone();
  }();
  return zone;
}
