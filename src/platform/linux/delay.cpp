#include "platform/linux/line_recorder.h"
#include "platform/platform.h"

#include <cerrno>
#include <time.h>

// Sleeps to an absolute deadline, so a signal (the tick timer's, say) that
// wakes the sleep early only makes it sleep again for the rest.
void DelayMs(std::uint16_t milliseconds) {
  RecordDelay(milliseconds);
  timespec deadline{};
  if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
    return;
  }
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
