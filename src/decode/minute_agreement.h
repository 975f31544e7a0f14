// When two checked minutes agree: the second names the minute after the
// first, counted in UTC, so that the change to and from summer time (an
// hour's step in the telegram's own clock) and the minute with a leap second
// (61 seconds long) are one minute like any other. One rule for every
// program that trusts a minute only when the next one confirms it.
#pragma once

#include <cstdint>

#include "decode/telegram_fields.h"

// The minute a checked telegram names (the minute that begins at the mark
// after it), in UTC, as minutes since 1970-01-01 00:00 UTC: the years 1980 to
// 2079 of a two-digit year give 5.3 to 57.9 million, well inside 32 bits.
// -1 when the zone bits name neither CET (1) nor CEST (2).
std::int32_t UtcMinuteOf(const DcfTime &t);

// 1 when `next` names the minute after `held`; 0 otherwise (a field that
// failed, -1, never agrees).
std::int16_t MinutesAgree(const DcfTime &held, const DcfTime &next);
