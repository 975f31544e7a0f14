// Ctrl-C (SIGINT) runs the program's break handler. Linux has no separate
// Ctrl-Break signal; SIGQUIT keeps its default.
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
  _exit(0); // no exit-time processing: no atexit functions, no stream flush
}

} // namespace

void InstallBreakHandler(BreakHandler handler) {
  programHandler = handler;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // When the handler lets the program go on, interrupted writes resume
  // instead of failing, so no console text is lost.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}
