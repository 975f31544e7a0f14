// Ctrl-C (SIGINT) runs the program's break handler. Linux has no separate
// Ctrl-Break signal. Without a handler of the program's, Ctrl-C, Ctrl-\,
// SIGTERM and SIGHUP keep their default effect, after the clean-up of
// exit_paths.h.
#include "platform/linux/exit_paths.h"
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

BreakHandler programHandler = nullptr;

void OnInterrupt(int) {
  const int savedErrno = errno;
  if (programHandler != nullptr && programHandler() != 0) {
    errno = savedErrno;
    return;
  }
  // The handler usually has ended the section already; this makes sure no
  // path out of the process leaves it at real-time priority.
  EndWinCriticalForExit();
  RestoreCursorForExit();
  CloseReceiverForExit();
  _exit(0); // no exit-time processing: no atexit functions, no stream flush
}

// The signal's default action, after the clean-up: the handler is reset
// as it runs (SA_RESETHAND), and the signal raised again here, held while
// the handler runs, is let through at once, so that the process ends by
// this signal before another one held meanwhile could run a handler.
void CleanUpThenEnd(int signal) {
  EndWinCriticalForExit();
  RestoreCursorForExit();
  CloseReceiverForExit();
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

} // namespace

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    sigaddset(&set, signal);
  }
  return set;
}

void CleanUpOnTerminatingSignals() {
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // An ignored signal (as under nohup) stays ignored.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = CleanUpThenEnd;
    action.sa_mask = TerminationSignals();
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

void InstallBreakHandler(BreakHandler handler) {
  programHandler = handler;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // The other termination signals wait while it runs: it ends the process.
  action.sa_mask = TerminationSignals();
  // When the handler lets the program go on, interrupted writes resume
  // instead of failing, so no console text is lost.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}
