// The Windows 3.x enhanced-mode critical section (int 2Fh 1681h/1682h).
// Plain DOS leaves the calls unanswered, which is harmless.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

void BeginWinCritical() {
  DosRegs r = Regs(0x1681);
  CallInt2F(&r);
}

void EndWinCritical() {
  DosRegs r = Regs(0x1682);
  CallInt2F(&r);
}
