// What tests (and the soak run) may see and steer of the simulated PC.
// Include this only from test and benchmark code; the program itself knows
// nothing but platform.h.
//
// Usage: fill a SimSettings, call SimReset, then drive the program or the
// platform functions; SimNow, SimDosClock and SimLastRtc show the result.
// Without SimReset the simulated PC configures itself once from the
// LWCLK_SIM_* environment variables, as the executable does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/civil_time.h"

// One piece of the receiver line: `byte` for `micros` microseconds.
struct LineSegment {
  std::uint8_t byte = 0xff;
  std::int64_t micros = 0;
};

// Clock requests the simulated PC can be told to refuse.
enum SimRefusal : unsigned {
  kRefuseDosTime = 1,
  kRefuseDosDate = 2,
  kRefuseRtcTime = 4,
  kRefuseRtcDate = 8,
};

struct SimSettings {
  std::uint16_t port = 0x279; // the port that shows the line; all others read ff
  // The receiver line from virtual time 0, segment after segment; after the
  // last one its byte holds. Empty: the built-in transmitter runs instead.
  std::vector<LineSegment> line;
  std::int64_t transmitterStartUtc = 0; // UTC in µs since 1970 at virtual 0
  std::int64_t clockStart = 0;          // the DOS clock's fields at virtual 0, as µs since 1970
  std::int64_t breakAt = -1;            // virtual µs at which Ctrl-Break is pressed; < 0: never
  unsigned refuse = 0;                  // SimRefusal bits
  bool realtime = false;                // virtual time keeps pace with the wall clock
  std::string logPath;                  // empty: no log; clock requests go to stderr
  bool logTicks = false;                // one Arm and one Read line per tick in the log
};

// Reads the settings from LWCLK_SIM_* values given by `lookup` (nullptr or
// "" for an unset variable), reading the line file if one is named.
// Returns "" or the one-line fault ("LWCLK_SIM_PORT: ..." or "file:line: ...").
std::string SimReadSettings(SimSettings &out,
                            const std::function<const char *(const char *)> &lookup);

// Parses the text of a line file; `name` goes into the fault ("name:line: ...").
std::string SimParseLineText(std::string_view text, const std::string &name,
                             std::vector<LineSegment> &out);

// Starts a fresh simulated PC at virtual time 0 from `settings`: no interval
// armed, no break handler, cursor normal, the log (re)created. Returns "" or
// the fault (a log file that cannot be created).
std::string SimReset(const SimSettings &settings);

// German legal time -> UTC µs, for SimSettings::transmitterStartUtc. Aborts
// the test program on a time that never shows (the hour skipped in March).
std::int64_t SimTransmitterStart(const CivilTime &germanLegal);

// Virtual time in microseconds.
std::int64_t SimNow();

// The DOS clock now, to the microsecond.
CivilTime SimDosClock();

// The last values the RTC took (refused requests leave them).
struct SimRtc {
  bool timeSet = false;
  std::uint8_t hour = 0, minute = 0, second = 0, daylightSaving = 0;
  bool dateSet = false;
  std::uint8_t century = 0, year = 0, month = 0, day = 0;
};
SimRtc SimLastRtc();
