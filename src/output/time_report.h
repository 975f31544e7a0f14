// The decoded time beside the PC's own clock.
#pragma once

#include <cstdint>

void ShowTimes(std::int16_t hour, std::int16_t minute, std::int16_t second, std::int16_t day,
               std::int16_t month, std::int16_t year, const char *weekdayName,
               const char *zoneName);
