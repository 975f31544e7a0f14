// Headless Chromium drawing a page into a PNG at 1200 x 800, as the picture
// tests and the picture's benchmark run it: a new empty profile (also its
// HOME), no network but loopback, no sandbox when run as root (it refuses
// to start there with one).
#pragma once

#include <string>

#include "run_program.h"

ProgramCall ChromiumScreenshot(const std::string &chromium, const std::string &profile,
                               const std::string &png, const std::string &url,
                               double timeoutSeconds);
