// One decode attempt: sample the line per tick, measure pulses and gaps,
// find the minute mark and feed the telegram decoder until a good minute,
// a failed check or the end of the tick budget.
#pragma once

#include <cstdint>

// 1 when a complete minute was decoded and reported, else 0.
std::int16_t DecodeAttempt();

// Waits `seconds` seconds, one spinner frame per second; a count of 0 or
// below waits nothing.
void InitialDelay(std::int32_t seconds);

// One frame of the progress mark (quiet mode only).
void Spinner();
