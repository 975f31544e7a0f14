#include "platform/linux/exit_paths.h"

#include <cstdio>
#include <cstdlib>

void EndWithError(const std::string &what) {
  // The line feed ends whatever progress line the attempt has open, so the
  // error stands on a line of its own.
  std::printf("\nError: %s\n", what.c_str());
  std::fflush(stdout); // the line before the cursor's bytes, which bypass stdio
  RestoreCursorForExit();
  EndWinCriticalForExit();
  CloseReceiverForExit();
  std::exit(1);
}
