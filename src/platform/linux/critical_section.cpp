// Nothing may switch away from the sampling loop while the section is open:
// the process runs under SCHED_FIFO and its memory is locked, so no page
// fault and no ordinary task interrupts the busy poll. Where the system does
// not permit either, that part is skipped without a word.
#include "platform/linux/exit_paths.h"
#include "platform/platform.h"

#include <csignal>
#include <sched.h>
#include <sys/mman.h>

namespace {

// Read by the exit paths, which may run inside a signal handler.
volatile std::sig_atomic_t fifoActive = 0;
volatile std::sig_atomic_t memoryLocked = 0;
int savedPolicy = SCHED_OTHER;
sched_param savedParam{};

} // namespace

void BeginWinCritical() {
  if (fifoActive != 0 || memoryLocked != 0) {
    return; // already open: keep the policy saved at its start
  }
  savedPolicy = sched_getscheduler(0);
  if (savedPolicy >= 0 && sched_getparam(0, &savedParam) == 0) {
    sched_param fifo{};
    // A middle priority: above every ordinary task, below the kernel's own
    // real-time threads that keep the machine alive.
    fifo.sched_priority =
        (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;
    if (sched_setscheduler(0, SCHED_FIFO, &fifo) == 0) {
      fifoActive = 1;
    }
  }
  if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
    memoryLocked = 1;
  }
}

void EndWinCritical() {
  if (fifoActive != 0) {
    sched_setscheduler(0, savedPolicy, &savedParam);
    fifoActive = 0;
  }
  if (memoryLocked != 0) {
    munlockall();
    memoryLocked = 0;
  }
}

// Plain system calls only, so a signal handler may call it (exit_paths.h).
void EndWinCriticalForExit() {
  EndWinCritical();
}
