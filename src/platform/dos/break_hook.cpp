// Ctrl-Break and Ctrl-C through interrupt 23h, which DOS calls from inside a
// DOS call when it has seen the key. The hook is in place from the start:
// with no handler of the program, the machine is still handed back (event
// wait, cursor, serial lines) before DOS ends the program as it always
// would.
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"
#include "platform/dos/runtime/exit.h"
#include "platform/platform.h"

extern "C" void DosBreakEntry();

static BreakHandler Handler = nullptr;

void HookCtrlBreak() {
  DosRegs r = Regs(0x2523);
  r.dx = Offset(reinterpret_cast<const void *>(DosBreakEntry));
  CallInt21(&r);
}

void InstallBreakHandler(BreakHandler handler) {
  Handler = handler;
}

// 0: the DOS call goes on. 1: DOS ends the program (its own way, errorlevel
// 0). A handler's 0 ends it here, with status 0 and nothing flushed.
extern "C" int DosBreakEntered() {
  static bool running = false;
  if (running) {
    return 1; // the key again while the handler runs
  }
  running = true;
  if (Handler != nullptr && Handler() != 0) {
    running = false;
    return 0;
  }
  if (Handler != nullptr) {
    Terminate(0);
  }
  HandBackMachine();
  return 1;
}
