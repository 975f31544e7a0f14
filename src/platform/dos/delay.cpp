// A wait of at least the given milliseconds, on the same BIOS event wait as
// the tick clock, with the BIOS's timer tick count (18.2 Hz) where the
// event wait is refused.
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

// The BIOS counts whole periods of its 1024 Hz interrupt, and the first one
// may come at once after the arm: one period more makes the wait at least
// as long as asked.
constexpr std::uint32_t PeriodMicros = 977;

// DOS notices Ctrl-Break only inside a DOS call: asking it for the keyboard
// status (int 21h 0Bh) once per timer tick lets a break end a wait at once.
static void LetDosSeeBreak() {
  DosRegs r = Regs(0x0b00);
  CallInt21(&r);
}

// Each tick is 54.925 ms; n changes of the count take more than n - 1 ticks.
// Changes are counted, not differences: the count's return to 0 at midnight
// is one tick like any other.
static void WaitTimerTicks(std::uint16_t milliseconds) {
  const std::uint32_t ticks = (std::uint32_t{milliseconds} * 1000u + 54924u) / 54925u + 1u;
  std::uint32_t last = BiosTimerCount();
  for (std::uint32_t seen = 0; seen < ticks;) {
    const std::uint32_t now = BiosTimerCount();
    if (now != last) {
      last = now;
      ++seen;
      LetDosSeeBreak();
    }
  }
}

void DelayMs(std::uint16_t milliseconds) {
  if (milliseconds == 0) {
    return;
  }
  // There is one event wait. An interval still running belongs to an
  // attempt that has stopped polling it; it is cancelled, not waited out.
  RetireEventWait();
  static TickFlagByte done{0};
  done.store(0);
  const std::uint32_t micros = std::uint32_t{milliseconds} * 1000u + PeriodMicros;
  if (ArmEventWait(&done, static_cast<std::int32_t>(micros)) == 0) {
    WaitTimerTicks(milliseconds);
    return;
  }
  // The event wait's own watch (PollTickFlag) measures the interval.
  std::uint32_t last = BiosTimerCount();
  while (PollTickFlag(&done) == 0) {
    const std::uint32_t now = BiosTimerCount();
    if (now != last) {
      last = now;
      LetDosSeeBreak();
    }
  }
}
