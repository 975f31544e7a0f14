// Standard output of the DOS runtime: DOS handle 1 in text mode.
#pragma once

#include <cstddef>

// Asks DOS whether handle 1 is a device: then every write goes out at
// once; redirected to a file it is buffered until full or the normal exit.
void OpenStandardOutput();

// Writes what the buffer holds (normal exit).
void FlushStandardOutput();
