#include "platform/dos/dos_machine.h"
#include "platform/dos/runtime/exit.h"
#include "platform/platform.h"

// Every end of the run passes here before DOS gets the status.
static void HandBackMachine() {
  RetireEventWait();
  RestoreCursor();
}

void PlatformStart() {
  SaveCursorShape();
  SetLastStep(HandBackMachine);
  HookCtrlBreak();
}
