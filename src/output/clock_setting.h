// Setting the DOS clock and the RTC from a decoded time.
#pragma once

#include <cstdint>

#include "decode/telegram_fields.h" // FullYear

// Set when the DOS time or date was refused: the job was not done, and the
// exit status says so.
extern std::int16_t ClockSetFailed;

// Packed BCD of 0 to 99.
std::uint8_t ToBcd(std::int16_t value);

// Sets the DOS time, the RTC time, the DOS date and the RTC date, in this
// order, each whatever became of the ones before; a refused one is reported.
void SetPcClock(std::int16_t hour, std::int16_t minute, std::int16_t second, std::int16_t day,
                std::int16_t month, std::int16_t year);
