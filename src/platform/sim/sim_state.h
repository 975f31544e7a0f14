// The one simulated PC of the process, shared by the files of the
// simulated platform. Not for use outside src/platform/sim.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/platform.h"
#include "platform/sim/line_file.h"
#include "platform/sim/sim_hooks.h"
#include "platform/sim/transmitter.h"

struct SimState {
  bool configured = false;
  SimSettings settings;
  std::int64_t now = 0; // virtual time, µs

  LineSignal line;
  Transmitter transmitter;

  // The one interval that can be pending, as the BIOS event wait allows.
  TickFlagByte *waitFlag = nullptr;
  std::int64_t waitEnd = 0;

  BreakHandler breakHandler = nullptr;
  bool breakDelivered = false;
  bool cursorHidden = false;

  // The DOS clock showed `clockBase` (µs of its fields) at virtual time
  // `clockSince` and runs on with virtual time.
  std::int64_t clockBase = 0;
  std::int64_t clockSince = 0;
  SimRtc rtc;

  std::chrono::steady_clock::time_point wallStart;
};

// The state, configured from the environment on first use (a bad
// configuration ends the process with status 2).
SimState &Sim();

// What every platform operation does first: configure if needed, and
// deliver a Ctrl-Break that is due.
SimState &EnterOperation();

// Moves virtual time forward to `target` (never back), ending a pending
// interval and delivering Ctrl-Break at their instants on the way.
void AdvanceTo(std::int64_t target);

// Delivers Ctrl-Break now (once).
void DeliverBreak();

// Shows the normal cursor and logs it; also the break's way out.
void RestoreCursor();
