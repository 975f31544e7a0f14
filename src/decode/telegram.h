// The DCF77 minute telegram as the decode attempt receives it: bits by
// second number, the checked fields, and the report at the minute mark that
// follows a good minute.
#pragma once

#include <cstdint>

#include "decode/telegram_fields.h"

// Written field by field while a minute arrives; copied to the committed
// record at every second 0. Never cleared, across attempts too.
extern DcfTime WorkingTime;
extern DcfTime CommittedTime;

extern const char *const WeekdayNames[8];
extern const char *const ZoneNames[4];

// Starts an attempt: no minute has passed its checks yet, and none is held
// for confirmation.
void ResetTelegram();

// One bit with its second number (0 for the first pulse after a minute
// mark), its pulse length and the gap before it in ticks.
BitOutcome DecodeBit(std::int16_t second, std::int16_t bit, std::int16_t high, std::int16_t low);

// Exclusive OR of the stored bits first to last.
std::int16_t BitParity(std::int16_t first, std::int16_t last);

// The BCD value held in bits first to last, or -1 for a bad digit.
std::int16_t BcdField(std::int16_t first, std::int16_t last);
