#include "platform/linux/clock_rights.h"
#include "platform/linux/exit_paths.h"
#include "platform/linux/port_input.h"
#include "platform/platform.h"

#include <cstdio>
#include <unistd.h>

void PlatformStart() {
  // The user's zone is loaded once, as a table of its offsets, when the
  // program puts its own TZ into the environment (or at a reading of the
  // clock before that): the DOS clock is read through the table, also
  // between the minute mark and the clock setting, where no zone file is
  // opened. The first look at the rights sets up the allocator: done now,
  // it is not done between the minute mark and the clock setting, which it
  // would delay on a slow machine.
  MaySetClocks();
  CleanUpOnTerminatingSignals();
  // Partial lines and progress marks must reach a terminal at once.
  if (isatty(STDOUT_FILENO) != 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  StartReceiverPorts();
}
