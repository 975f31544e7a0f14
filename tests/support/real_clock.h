// The system time (CLOCK_REALTIME) in nanoseconds, for the tests and
// benchmarks that write a receiver's edges at known instants of it.
#pragma once

#include <cstdint>

std::int64_t RealNow();

// Sleeps until the system time reaches `ns`, through any signal.
void SleepUntilReal(std::int64_t ns);
