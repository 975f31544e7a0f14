// The rules of one DCF77 minute telegram over its bits alone: parities, BCD
// digits, ranges, weekday against the date, bit 0, the zone bits, the pulse
// of second 59. No settings, no output, no machine: the one copy of the
// field checks, for the one-minute decoder and the reference clock alike.
#pragma once

#include <cstdint>

enum class BitOutcome { Continue, Failed, Complete };

struct DcfTime {
  std::int16_t Zone;
  std::int16_t Year;
  std::int16_t Month;
  std::int16_t Day;
  std::int16_t Weekday;
  std::int16_t Hour;
  std::int16_t Minute;
};

// A minute's bits by second number, 0 or 1 each. Second 59 holds a bit only
// in a minute with a leap second.
inline constexpr std::int16_t kTelegramBits = 60;

// The full year of a two-digit DCF77 year: 00 to 79 are 2000 to 2079,
// 80 to 99 are 1980 to 1999 (the years a PC clock can hold).
int FullYear(std::int16_t twoDigitYear);

// Exclusive OR of bits first to last.
std::int16_t ParityOfBits(const std::int16_t *bits, std::int16_t first, std::int16_t last);

// The BCD value held in bits first to last, or -1 for a bad digit.
std::int16_t BcdOfBits(const std::int16_t *bits, std::int16_t first, std::int16_t last);

// What the check of one second found.
enum class CheckFault : std::uint8_t {
  None,
  Bit0,     // second 0: bit 0 is 1, so the gap before it was no minute mark
  Zone,     // second 18: both zone bits or neither
  StartBit, // second 20: the start-of-time bit is 0
  Parity,   // seconds 28, 35, 58: the parity bit differs from the bits'
  Field,    // seconds 28, 35, 58: a digit, a range, the day or the weekday
  Pulse59,  // second 59: a pulse without a leap second announced (bit 19)
  Beyond,   // second 60 or later: no place in a telegram
  Pulses,   // a whole minute of fewer than 59 pulses or more than 60
};

struct SecondCheck {
  BitOutcome outcome = BitOutcome::Continue; // Continue or Failed, never Complete
  CheckFault fault = CheckFault::None;
  std::int16_t parityWanted = 0; // Parity: what the bits under it give
  bool dateStored = false;       // second 58: the date's parity held and its fields are written
  std::int16_t second = 0;       // CheckMinute: the second whose check failed
};

// The check due at `second`, made when bits[second] has just been received
// (every bit before it since the minute mark is in `bits`). Writes the
// fields that this second completes into `time`: Zone at 18, Minute at 28,
// Hour at 35, Day, Month, Year and Weekday at 58, -1 for a field that fails
// its digits or range. A failed parity leaves the field as it was.
SecondCheck CheckSecond(const std::int16_t *bits, std::int16_t second, DcfTime &time);

// Every check of a whole minute of `pulses` bits (59, or 60 with a leap
// second), the fields into `time`. Continue when the minute passed them all,
// else Failed with the first fault.
SecondCheck CheckMinute(const std::int16_t *bits, std::int16_t pulses, DcfTime &time);
