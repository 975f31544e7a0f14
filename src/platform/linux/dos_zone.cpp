#include "platform/linux/dos_zone.h"

#include <cstdlib>

namespace {

DosZone CaptureZone() {
  DosZone zone;
  if (const char *value = std::getenv("TZ")) {
    zone.set = true;
    zone.value = value;
  }
  return zone;
}

} // namespace

const DosZone &SavedDosZone() {
  static const DosZone zone = CaptureZone();
  return zone;
}
