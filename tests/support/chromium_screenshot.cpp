/*
 * Assembles the command line, environment and time limit for one headless Chromium run and hands
 * them back as a value; nothing is started here.
 */
#include "chromium_screenshot.h"

#include <unistd.h>

// `profile` is neither created nor emptied here, so a directory used before brings its old state
// into the run.
ProgramCall ChromiumScreenshot(const std::string &chromium, const std::string &profile,
                               const std::string &png, const std::string &url,
                               double timeoutSeconds) {
  // With a scale factor of 1, a CSS pixel is one image pixel, so the 1200,800 window gives a PNG
  // of that size.
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--hide-scrollbars",
                                   "--force-device-scale-factor=1",
                                   "--window-size=1200,800",
                                   "--screenshot=" + png};
  if (geteuid() == 0) {
    args.push_back("--no-sandbox");
  }
  args.push_back(url);
  return ProgramCall{.program = chromium,
                     .args = args,
                     .env = {{"HOME", profile}},
                     .timeoutSeconds = timeoutSeconds};
}
