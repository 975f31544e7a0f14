// The receiver line as its level in 1 ms bins of the raw clock. Each bin
// holds the share of its millisecond during which the line was active, in
// steps of 4 µs (0 to 250), so that an edge inside a bin counts for its
// fraction. Every later stage reads bins; the edges themselves are kept for
// a few seconds, because a sample gives an edge's own time.
#pragma once

#include <cstdint>

#include "lwclkd/edge_time.h"

inline constexpr std::int64_t kBinNs = kNsPerMs;
inline constexpr std::int32_t kBinFull = 250;
// Bins and edges kept: some 4 s of bins, the last 512 edges (a noisy line
// gives hundreds a second; the samples look back less than a second).
inline constexpr std::int32_t kBinRing = 4096;
inline constexpr std::int32_t kEdgeRing = 512;

struct LevelBins {
  std::int64_t originRaw = 0; // raw time at which bin 0 begins
  std::int64_t complete = 0;  // bins below this index are complete
  std::int64_t filledRaw = 0; // the line is known up to this raw time
  std::int64_t activeNs = 0;  // active time in bin `complete` so far
  bool active = false;        // the level since the last edge
  std::uint8_t bins[kBinRing] = {};
  LineEdge edges[kEdgeRing] = {};
  std::int64_t edgeCount = 0; // edges seen; the last kEdgeRing are kept
};

// Starts the bins at raw time `raw` with the line at `active`.
void StartBins(LevelBins &b, bool active, std::int64_t raw);

// The line has held its level up to `raw` (never before the last time
// given): the bins up to there are filled; those that are whole now are
// counted in `complete`. The reader takes the new whole bins before it
// fills more than kBinRing of them at once: the ring keeps no more.
void FillBins(LevelBins &b, std::int64_t raw);

// An edge (at or after the last time given): the bins are filled up to it
// and the level changes there. An edge that repeats the level is kept, but
// changes nothing.
void AddEdge(LevelBins &b, const LineEdge &edge);

// Bin `index`: 0 to kBinFull. Only the last kBinRing complete bins exist.
inline std::int32_t BinAt(const LevelBins &b, std::int64_t index) {
  return b.bins[index & (kBinRing - 1)];
}

// The bin holding raw time `raw` (the raw clock never runs backwards here).
inline std::int64_t BinIndexOf(const LevelBins &b, std::int64_t raw) {
  return (raw - b.originRaw) / kBinNs;
}

// Edge number `i` (0 the first ever); only the last kEdgeRing exist.
inline const LineEdge &EdgeAt(const LevelBins &b, std::int64_t i) {
  return b.edges[i & (kEdgeRing - 1)];
}
