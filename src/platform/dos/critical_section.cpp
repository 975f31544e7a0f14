// The Windows 3.x enhanced-mode critical section (int 2Fh 1681h/1682h).
// Plain DOS leaves the calls unanswered, which is harmless.
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

// Open between a begin and its end: a way out that the program's own flow
// does not pass (DOS ending it after a critical error) still ends it, and
// never twice.
static bool Open = false;

void BeginWinCritical() {
  DosRegs r = Regs(0x1681);
  CallInt2F(&r);
  Open = true;
}

void EndWinCritical() {
  if (!Open) {
    return;
  }
  DosRegs r = Regs(0x1682);
  CallInt2F(&r);
  Open = false;
}
