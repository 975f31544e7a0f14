// The text cursor, through the terminal's escape sequences. Output that is
// not a terminal gets no escape bytes.
#include "platform/linux/exit_paths.h"
#include "platform/platform.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr char kHide[] = "\x1b[?25l";
constexpr char kShow[] = "\x1b[?25h";

// Read by the exit paths, which may run inside a signal handler.
volatile std::sig_atomic_t cursorHidden = 0;

} // namespace

void HideCursor() {
  if (isatty(STDOUT_FILENO) == 0) {
    return;
  }
  // Recorded before it is written: a signal in between then still brings
  // the cursor back (showing a cursor that is not hidden does no harm).
  cursorHidden = 1;
  std::fputs(kHide, stdout);
  std::fflush(stdout);
}

void ShowNormalCursor() {
  if (isatty(STDOUT_FILENO) == 0) {
    return;
  }
  // Cleared only once it is written, for the same reason.
  std::fputs(kShow, stdout);
  std::fflush(stdout);
  cursorHidden = 0;
}

void RestoreCursorForExit() {
  if (cursorHidden == 0) {
    return;
  }
  // write(2), not stdio: this may run inside a signal handler. A terminal's
  // stdout is unbuffered, so nothing of the program's text is still queued.
  ssize_t written = write(STDOUT_FILENO, kShow, sizeof kShow - 1);
  (void)written;
  cursorHidden = 0;
}
