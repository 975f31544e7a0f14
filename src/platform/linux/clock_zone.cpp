/*
 * Keeps the zone decoded from the latest SetClockZone call; bits 0 and 3 give Unknown.
 */
#include "platform/linux/clock_zone.h"
#include "platform/platform.h"

namespace {

GermanZone requested = GermanZone::Unknown;

} // namespace

void SetClockZone(std::int16_t zoneBits) {
  requested = GermanZoneFromBits(zoneBits);
}

GermanZone RequestedZone() {
  return requested;
}
