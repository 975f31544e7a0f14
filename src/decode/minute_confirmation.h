// Two agreeing minutes before a report. With LWCLK_CONFIRM=1 a minute that
// has passed every check is held at its minute mark, not reported; the next
// one that passes them too is reported, and sets the clocks, only when it
// names the minute after the held one (minute_agreement), and otherwise is
// held in its place. An even number of misread bits under one parity bit
// passes every check of one telegram; it does not make the next one agree.
#pragma once

#include <cstdint>

#include "decode/telegram_fields.h"

// 1 when the environment has LWCLK_CONFIRM=1; 0 with any other value or
// none, and then every minute that passes its checks is reported at once.
extern std::int16_t ConfirmMinutes;

// Reads LWCLK_CONFIRM into ConfirmMinutes; once, before the first attempt.
void ReadConfirmSetting();

// Nothing held: each attempt starts so.
void DropHeldMinute();

// A minute that passed every check, at its minute mark: 1 when it is to be
// reported now (no confirmation asked for, or it agrees with the held one),
// 0 when it is held instead.
std::int16_t MinuteConfirmed(const DcfTime &minute);

// The ticks by which a confirming attempt's budget grows: one minute's,
// 60 000 000 / TickLen (6000 at the built-in 10 000 µs, 1831 at the
// largest TickLen 32767, 60 000 000 at 1 µs). A TickLen of 0 or below gives
// ticks of no length, which measure no minute: 0.
std::int32_t ConfirmationTicks();
