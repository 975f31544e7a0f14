// The log's lines: one a minute, and with --verbose one a second. They go
// to standard error, for the journal, which adds the time of day. A minute's
// line says what the lock did and sent, the minute's telegram as its soft
// bits read, how the reception looks (the signal's presence, the phase, the
// soft bits, the margin) and what the lock waits for, in words a user can
// act on.
#pragma once

#include <string>
#include <vector>

#include "lwclkd/signal_chain.h"

// "minute 08:00 UTC: sent 59, missed 0, offset median +0.250123 s, spread
// 0.000310 s; telegram 08:01 UTC 10.03.2026 (09:01 MEZ) as locked; signal
// in 60 of 60 s, 59 marks, phase within 0.1 ms, bits 48.0 sd apart"
std::string MinuteLine(const MinuteReport &r);

// "08:00:17 UTC: bit 1 (+8.2), edge +0.4 ms: sent, offset +0.250123 s"
std::string SecondLine(const SecondReport &r);

// The --verbose lines of what the chain gave: one a second.
std::vector<std::string> SecondLines(const ChainOutput &out);

// "08:01 UTC 10.03.2026"
std::string UtcMinuteText(std::int32_t minute);
