// The ends of a run: exit flushes standard output, _Exit does not; both
// run the platform's last step first and end with int 21h 4Ch.
#include "platform/dos/runtime/exit.h"

#include <cstdlib>

#include "platform/dos/dos_calls.h"
#include "platform/dos/runtime/console_stream.h"

static void (*LastStep)() = nullptr;

void SetLastStep(void (*step)()) {
  LastStep = step;
}

[[noreturn]] void Terminate(int status) {
  if (LastStep != nullptr) {
    LastStep();
  }
  // Only the low 8 bits reach DOS, as everywhere.
  DosRegs r = Regs(static_cast<std::uint16_t>(0x4c00 | (status & 0xff)));
  CallInt21(&r);
  __builtin_unreachable();
}

extern "C" {

void exit(int status) {
  FlushStandardOutput();
  Terminate(status);
}

void _Exit(int status) {
  Terminate(status);
}
}
