// The log's lines: one a minute, and with --verbose one a pulse. They go to
// standard error, for the journal, which adds the time of day.
#pragma once

#include <string>
#include <vector>

#include "legacy_lwclkd/signal_chain.h"

namespace legacy {

// "telegram 08:01 UTC 10.03.2026 (09:01 MEZ) verified; minute 08:00 UTC:
// sent 59, missed 0, offset median +0.250123 s, spread 0.000310 s"
std::string MinuteLine(const MinuteReport &r);

// "08:00:17 UTC: bit 1, 198 ms, 0.4 ms from the lock: sent, offset +0.250123 s"
std::string SecondLine(const SecondReport &r, const Sample *sample);

// The --verbose lines of what the chain gave, each pulse with its sample.
std::vector<std::string> SecondLines(const ChainOutput &out);

} // namespace legacy
