// Setting the DOS clock and the RTC from a decoded time.
#pragma once

#include <cstdint>

// Set when the DOS time or date was refused: the job was not done, and the
// exit status says so.
extern std::int16_t ClockSetFailed;

// The full year of a two-digit DCF77 year: 00 to 79 are 2000 to 2079,
// 80 to 99 are 1980 to 1999 (the years a PC clock can hold).
int FullYear(std::int16_t twoDigitYear);

// Packed BCD of 0 to 99.
std::uint8_t ToBcd(std::int16_t value);

// Sets the DOS time, the RTC time, the DOS date and the RTC date, in this
// order, each whatever became of the ones before; a refused one is reported.
void SetPcClock(std::int16_t hour, std::int16_t minute, std::int16_t second, std::int16_t day,
                std::int16_t month, std::int16_t year);
