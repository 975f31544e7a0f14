// The samples' edges: for each second, the first edge of its pulse as the
// line actually shows it, within a small window of the tracked phase. The
// time of a sample is always that edge's own (never the grid's estimate).
// A clean edge has the line idle before it and active after it; under
// heavy noise no edge is clean, and the first change to a mostly active
// level close to the phase is taken, in a narrower window. The first edge
// of a settled change is the time, so that a bounce at the pulse's start
// does not move it; an edge polled across a gap of more than 2 ms is not
// known well enough to give one.
#pragma once

#include <cstdint>

#include "lwclkd/level_bins.h"

inline constexpr std::int64_t kWidestSpanNs = 2 * kNsPerMs;

struct EdgeWindow {
  double rmsNs = 5e6;     // root mean square distance of clean edges from the grid
  std::int32_t clean = 0; // clean edges taken
};

struct PulseEdge {
  bool found = false;
  bool clean = false;
  LineEdge edge;
  double offsetNs = 0;  // from the grid's start of the second
  const char *why = ""; // why none, for the log
};

// How far from the grid a clean edge may lie.
double CleanWindowNs(const EdgeWindow &w);

// The raw time by which the bins must reach to judge the second that
// begins at `start`.
double PulseEdgeDue(const EdgeWindow &w, double start);

// The pulse edge of the second beginning at `start` (the grid's), with
// the line's active and idle levels (0 to 1).
PulseEdge FindPulseEdge(const LevelBins &bins, const EdgeWindow &w, double start, double active,
                        double idle);

// A clean edge was taken.
void NoteCleanEdge(EdgeWindow &w, double offsetNs);
