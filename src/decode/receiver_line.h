// The decoder's time base and its view of the receiver: the tick clock, the
// level of the receiver line, and the critical section around sampling.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// 1 while a critical section is open; read by the Ctrl-Break handler.
extern volatile std::int16_t CritSectionActive;

// Busy-polls until *flag is set, clears it and arms the next interval of
// TickLen microseconds on it.
void WaitTick(TickFlagByte *flag);

// 1 while the receiver reports a pulse, else 0.
std::int16_t ReadLevel();

void BeginCriticalSection();
void EndCriticalSection();
