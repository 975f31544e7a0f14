// Where the real receiver captures are: beside the project, not in it.
#pragma once

#include <string>

// LWCLK_RECORDINGS where set, else the folder "shared/recordings" beside
// the project's root (it may not exist: the tests that need it skip).
std::string RecordingsFolder();
