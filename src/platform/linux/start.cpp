#include "platform/linux/dos_zone.h"
#include "platform/linux/exit_paths.h"
#include "platform/linux/port_input.h"
#include "platform/platform.h"

#include <cstdio>
#include <unistd.h>

void PlatformStart() {
  SavedDosZone();
  CleanUpOnTerminatingSignals();
  // Partial lines and progress marks must reach a terminal at once.
  if (isatty(STDOUT_FILENO) != 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  StartReceiverPorts();
}
