#include "platform/linux/clock_rights.h"
#include "platform/linux/dos_zone.h"
#include "platform/linux/exit_paths.h"
#include "platform/linux/port_input.h"
#include "platform/platform.h"

#include <cstdio>
#include <unistd.h>

void PlatformStart() {
  SavedDosZone();
  // The first reading of the clock loads the zone's data and the first
  // look at the rights sets up the allocator: done now, they are not done
  // between the minute mark and the clock setting, which they would delay
  // by milliseconds on a slow machine.
  ReadPcClock();
  MaySetClocks();
  CleanUpOnTerminatingSignals();
  // Partial lines and progress marks must reach a terminal at once.
  if (isatty(STDOUT_FILENO) != 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  StartReceiverPorts();
}
