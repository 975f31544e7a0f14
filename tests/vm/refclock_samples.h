// What lwclkd sent in a guest, against the injector's line: the samples a
// recorder received on a SOCK path (vm_refclock record), the writes the
// injector made (vm_inject --raw: STAMPFILE.puts), and the line's true
// time (line time 0 on CLOCK_MONOTONIC_RAW is UTC0 in true UTC; every
// second of the line begins at a whole second of line time, and its pulse
// comes a receiver's delay later).
#pragma once

#include <string>
#include <vector>

struct SampleCheck {
  int samples = 0;    // datagrams received
  int malformed = 0;  // short, wrong magic, a pulse, or a time that is no whole second
  int wrongLabel = 0; // labelled a second other than the one whose edge it timed
  int second59 = 0;   // labelled second 59, which has no edge
  // The clock was stepped, or slewed faster than 200 ppm, between the
  // samples before and this one: its edge cannot be put back on the raw
  // clock from the clocks at its receipt, which comes up to 230 ms after
  // the edge (chronyd slews at up to 83 ms a second).
  int clockMoving = 0;
  int leap = 0;                // announcing a leap second
  int offered = 0;             // edges on the line from the first sample's to the last one's
  std::vector<double> errorMs; // each sample's edge time minus the edge's true time
  double firstRawS = 0;        // CLOCK_MONOTONIC_RAW when the first sample came, s
  long long firstLabel = 0;    // UTC seconds of the first and the last sample
  long long lastLabel = 0;
};

// `recorded`: vm_refclock record's lines; `puts`: the injector's writes;
// `target`: the target whose writes carry this route's edges, as the puts
// name it or the beginning of that name ("e0", "tty:/dev/ttyS0", "pull:");
// `pulseByte`: the byte that begins a pulse there; `delayNs`: how much later
// than its second's beginning a pulse begins on the line (the receiver's
// delay that the line plays). A sample's error is against the pulse's
// beginning.
SampleCheck CheckSamples(const std::string &recorded, const std::string &puts,
                         const std::string &target, unsigned pulseByte, long long delayNs,
                         long long startRaw, long long utc0);

struct Spread {
  double median = 0;  // with its sign
  double p95 = 0;     // of the magnitudes
  double largest = 0; // by magnitude, with its sign
};
Spread SpreadOf(std::vector<double> values);

// "median M, p95 P, largest L" with `unit`, for a figure.
std::string SpreadText(const Spread &s, const char *unit);
