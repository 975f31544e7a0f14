// Run control: start-up in a fixed order, the Ctrl-Break guard, the time
// zone, the attempts with their retries, and the exit status.
#include <cstdint>
#include <cstdio>
#include <limits>

#include "control/command_line.h"
#include "control/settings.h"
#include "decode/decode_attempt.h"
#include "decode/minute_confirmation.h"
#include "decode/receiver_line.h"
#include "output/clock_setting.h"
#include "platform/platform.h"

// Runs outside the main flow; the platform ends the program on its 0.
static std::int16_t CtrlBreakHandler() {
  if (CritSectionActive != 0) {
    EndCriticalSection();
  }
  return 0;
}

int main(int argc, char **argv) {
  PlatformStart();
  // More arguments than a 16-bit count holds are not looked at.
  const auto count = static_cast<std::int16_t>(argc > std::numeric_limits<std::int16_t>::max()
                                                   ? std::numeric_limits<std::int16_t>::max()
                                                   : argc);
  ParseCommandLine(count, argv);
  PrepareReceiverPort(Settings.Port);

  if (Settings.WinCritf != 0) {
    InstallBreakHandler(CtrlBreakHandler);
    std::printf("Ctrl-Break to break out ...\n");
  }
  // The PC clock is read through calendar time; with no offset and no
  // daylight saving it comes back exactly as the clock holds it.
  PutEnvironment("TZ=MEZ+0");
  // Beyond the settings: whether a minute waits for the next to confirm it.
  ReadConfirmSetting();

  bool succeeded = false;
  // A 16-bit index counted up to Retries: at Retries 32767 it would wrap
  // instead of passing it, so the last attempt is recognised by equality.
  for (std::int16_t attempt = 0; attempt <= Settings.Retries; ++attempt) {
    std::printf("%s\n", attempt == 0 ? "Getting DCF-77 Time" : "Failed. Retry ...");
    if (DecodeAttempt() != 0) {
      succeeded = true;
      break;
    }
    if (attempt == Settings.Retries) {
      break;
    }
  }
  if (!succeeded || ClockSetFailed != 0) {
    return 1;
  }
  return 0;
}
