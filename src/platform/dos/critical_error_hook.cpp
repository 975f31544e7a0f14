// Critical errors (interrupt 24h: a drive not ready, a write-protected
// disk, a removed floppy) for the whole run. DOS asks the user as it always
// does, through the handler that was in place at start ("Abort, Retry,
// Fail?"); an answer by which DOS ends the program first hands the machine
// back, as every other way out does. While "-d" saves, the program answers
// itself and fails the DOS call, so that the save reports the error; DOS
// can fail a call from 3.1 on, and before that asks the user all the same.
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"

extern "C" {
void DosCriticalErrorEntry();
// Read by DosCriticalErrorEntry through CS.
std::uint32_t DosPreviousCriticalError = 0; // offset, then segment
std::uint8_t DosFailsCriticalErrors = 0;
}

static bool DosCanFail = false;

void HookCriticalErrors() {
  // One record for the three calls: none of them changes DS.
  DosRegs r = Regs(0x3000);
  CallInt21(&r);
  const std::uint8_t major = static_cast<std::uint8_t>(r.ax);
  DosCanFail = major > 3 || (major == 3 && r.ax >= 0x0a00);
  r.ax = 0x3524;
  CallInt21(&r);
  DosPreviousCriticalError = std::uint32_t{r.es} << 16 | r.bx;
  r.ax = 0x2524;
  r.dx = Offset(reinterpret_cast<const void *>(DosCriticalErrorEntry));
  CallInt21(&r);
}

void FailCriticalErrors(bool on) {
  DosFailsCriticalErrors = on && DosCanFail ? 1 : 0;
}

// The answer that the handler in place at start gave (AL), and what DOS
// said it may be (AH: bit 3, Fail allowed). DOS ends the program on Abort,
// on an answer it does not know, and on a Fail it cannot give; it does so
// without a call of the program's, so the machine is handed back here. Only
// BIOS calls and port writes: inside a critical error no DOS call is safe.
extern "C" void DosCriticalErrorAnswered(std::uint32_t allowedAndAnswer) {
  const auto answer = static_cast<std::uint8_t>(allowedAndAnswer);
  const bool failAllowed = DosCanFail && (allowedAndAnswer & 0x0800u) != 0;
  if (answer == 2 || answer > 3 || (answer == 3 && !failAllowed)) {
    HandBackMachine();
  }
}
