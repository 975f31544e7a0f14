// The simulated PC's set-up: from the environment at start (or on first
// use), or from given settings through the test hooks.
#include "platform/sim/sim_state.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/sim/event_log.h"

namespace {

SimState state;

void ConfigureFromEnvironment() {
  SimSettings settings;
  std::string fault =
      SimReadSettings(settings, [](const char *name) -> const char * { return std::getenv(name); });
  if (fault.empty()) {
    fault = SimReset(settings);
    if (!fault.empty()) {
      fault = "LWCLK_SIM_LOG=" + settings.logPath + ": " + fault;
    }
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "sim: %s\n", fault.c_str());
    std::exit(2);
  }
}

} // namespace

SimState &Sim() {
  if (!state.configured) {
    ConfigureFromEnvironment();
  }
  return state;
}

SimState &EnterOperation() {
  SimState &s = Sim();
  if (!s.breakDelivered && s.settings.breakAt >= 0 && s.now >= s.settings.breakAt) {
    DeliverBreak();
  }
  return s;
}

std::string SimReset(const SimSettings &settings) {
  state = SimState{};
  state.settings = settings;
  StartLineSignal(state.line, settings.line);
  StartTransmitter(state.transmitter, settings.transmitterStartUtc);
  state.clockBase = settings.clockStart;
  state.wallStart = std::chrono::steady_clock::now();
  state.configured = true;
  return OpenEventLog(settings.logPath);
}

void PlatformStart() {
  Sim();
  // Console output appears at once, as it does on the PC's console;
  // redirected output stays buffered.
  if (isatty(STDOUT_FILENO)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
}

std::int64_t SimTransmitterStart(const CivilTime &germanLegal) {
  std::int64_t utc = 0;
  if (!UtcFromGermanLegal(germanLegal, utc)) {
    std::fprintf(stderr, "SimTransmitterStart: no such German legal time\n");
    std::abort();
  }
  return utc;
}

std::int64_t SimNow() {
  return Sim().now;
}

CivilTime SimDosClock() {
  const SimState &s = Sim();
  return CivilFromMicros(s.clockBase + (s.now - s.clockSince));
}

SimRtc SimLastRtc() {
  return Sim().rtc;
}
