// The decoder's time base and its view of the receiver: the tick clock, the
// level of the receiver line, and the critical section around sampling.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// 1 while a critical section is open; read by the Ctrl-Break handler, which
// may run at any moment: a lock-free atomic, which a signal handler may use.
using CritSectionFlag = std::atomic<std::int16_t>;
static_assert(CritSectionFlag::is_always_lock_free);
extern CritSectionFlag CritSectionActive;

// Busy-polls until *flag is set, clears it and arms the next interval of
// TickLen microseconds on it.
void WaitTick(TickFlagByte *flag);

// 1 while the receiver reports a pulse, else 0.
std::int16_t ReadLevel();

void BeginCriticalSection();
void EndCriticalSection();
