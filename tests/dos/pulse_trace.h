// LWCLK.EXE's per-pulse trace (-v1) as DOSBox's ticks measure it, and
// whether DOSBox kept its emulated time in pace with the signal.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A length of `ms` milliseconds, sampled once per tick at any phase, reads
// as this many ticks or one more. DOSBox's event wait counts periods of
// 976.5625 µs (the RTC's 1024 Hz), as real BIOSes do: an interval of
// 10 000 µs lasts 11 of them.
int FewestTicks(int ms);

// One line of the trace: the bit, the pulse's ticks (H), the ticks of the
// gap before it (L), and the decoded second (-1 while synchronizing).
struct TracedPulse {
  int bit;
  int high;
  int low;
  int second;
};

// The trace lines of a run's output (CR LF lines), in order.
std::vector<TracedPulse> Trace(const std::string &out);

// DOSBox drops the emulated time that a host too busy to run it every
// millisecond made it miss, and then a second reads short: from one pulse's
// start to the next (a pulse and the gap after it) is 1000 ms, 93 or 94
// ticks, one fewer where the serial line moves an edge; 2000 ms into the
// minute mark's pulse. A run with such a second says nothing about
// LWCLK.EXE. A real receiver's signal has spikes and drop-outs of its own:
// with `noisy`, only seconds that look whole are measured (two pulses of 54
// to 269 ms, the gap between them at least 645 ms), and a receiver's own
// jitter of its edges (some 20 ms) is allowed for.
// Returns "" where it kept pace, else which second read short.
std::string LostEmulatedTime(const std::vector<TracedPulse> &pulses, bool noisy = false);

// Runs `once`, a run in DOSBox that returns its traced output, again while
// DOSBox lost emulated time in it, three runs at most; says on standard
// output why a run was repeated. Returns the runs it took.
int RunWhileDosBoxLosesTime(const std::function<std::string()> &once, bool noisy = false);
