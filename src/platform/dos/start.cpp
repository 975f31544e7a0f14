/*
 * Registers HandBackMachine as the last step, after SaveCursorShape and before the Ctrl-Break and
 * critical-error hooks are set.
 */
#include "platform/dos/dos_machine.h"
#include "platform/dos/runtime/exit.h"
#include "platform/platform.h"

void HandBackMachine() {
  RetireEventWait();
  EndWinCritical();
  ReleaseReceiverPort();
  RestoreCursor();
}

void PlatformStart() {
  SaveCursorShape();
  SetLastStep(HandBackMachine);
  HookCtrlBreak();
  HookCriticalErrors();
}
