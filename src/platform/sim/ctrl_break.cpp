// Ctrl-Break, pressed at the virtual time the configuration names.
#include <csignal>
#include <unistd.h>

#include "platform/sim/event_log.h"
#include "platform/sim/sim_state.h"

void InstallBreakHandler(BreakHandler handler) {
  SimState &s = EnterOperation();
  s.breakHandler = handler;
  LogEvent(s.now, "BreakHandlerInstalled");
}

void DeliverBreak() {
  SimState &s = Sim();
  s.breakDelivered = true;
  if (s.breakHandler == nullptr) {
    LogEvent(s.now, "Break none");
    // End as an unhandled Ctrl-C ends a process: by the signal itself.
    std::signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    std::raise(SIGINT);
    _exit(128 + SIGINT); // not reached
  }
  const std::int16_t result = s.breakHandler();
  LogEvent(s.now, "Break %d", static_cast<int>(result));
  if (result == 0) {
    if (s.cursorHidden) {
      RestoreCursor();
    }
    // At once, as the PC ends the program: no exit-time processing, so
    // text still buffered for stdout is lost.
    _exit(0);
  }
}
