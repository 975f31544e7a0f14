// Second pulses into minute telegrams: the seconds are numbered from the
// minute mark (a second without a pulse, second 59), each pulse's bit kept
// by its second number, and each minute, when the next mark ends it, checked
// by every check of the telegram's fields.
#pragma once

#include <cstdint>

#include "decode/telegram_fields.h"
#include "legacy_lwclkd/edge_time.h"
#include "legacy_lwclkd/pulse_assembly.h"

namespace legacy {

// How far a pulse may start from a whole number of seconds after the one
// before and still be the next second mark.
inline constexpr std::int64_t kGridNs = 120 * kNsPerMs;

// Why a received minute is not one that passed every check.
enum class MinuteFault : std::uint8_t {
  None,
  Broken, // not numbered from its own mark to the next: a pulse lost or one too many
  Checks, // whole, but a field check failed (`check` says which)
  NoLeap, // a pulse at second 59 in a minute that no leap second can end
};

struct ReceivedMinute {
  std::int16_t bits[kTelegramBits] = {};
  std::int16_t pulses = 0; // seconds with a pulse: 59, or 60 with a leap second
  EdgeTime secondZero;     // where its second 0 began
  MinuteFault fault = MinuteFault::Broken;
  SecondCheck check; // the first check that failed
  DcfTime time = {}; // the minute it names (begins at the mark after it)
};

struct MinuteAssembly {
  bool havePulse = false;
  EdgeTime last;            // the start of the last pulse on the grid
  std::int16_t offGrid = 0; // pulses in a row that were not
  bool framed = false;      // numbering from a minute mark
  std::int16_t second = 0;  // of the last pulse, while framed
  ReceivedMinute minute;    // the one being received
};

// One valid pulse. Returns its second number, or -1 while no mark has
// numbered the seconds (or the pulse lies off the seconds' grid). When the
// pulse ends a minute, that minute is written to *ended and *didEnd set.
std::int16_t FramePulse(MinuteAssembly &a, const Pulse &pulse, ReceivedMinute *ended, bool *didEnd);

// Forgets the numbering, as after a suspend.
void ResetFraming(MinuteAssembly &a);

// A few words for a fault, for the log: "parity of the hour".
const char *MinuteFaultText(const ReceivedMinute &m);

} // namespace legacy
