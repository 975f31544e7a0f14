#include "lwclkd/edge_samples.h"

#include <cmath>

namespace {

// The line before an edge (10 ms) and after it (30 ms, past a bounce).
constexpr int kBeforeBins = 10;
constexpr int kAfterBins = 30;
// A clean edge: idle within a fifth of the active-idle distance before,
// active within a fifth after.
constexpr double kCleanShare = 0.2;
constexpr double kLeastCleanNs = 2e6;
constexpr double kMostCleanNs = 20e6;
constexpr double kNoisyNs = 4e6;
// Clean edges' spread, counted over some 30 edges.
constexpr double kRmsWeight = 1.0 / 32;

// Mean level 0 to 1 of the whole bins in [from, from + count).
double Mean(const LevelBins &b, std::int64_t from, int count) {
  std::int32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    sum += BinAt(b, from + i);
  }
  return static_cast<double>(sum) / (count * kBinFull);
}

} // namespace

double CleanWindowNs(const EdgeWindow &w) {
  const double wide = 4 * w.rmsNs;
  return wide < kLeastCleanNs ? kLeastCleanNs : wide > kMostCleanNs ? kMostCleanNs : wide;
}

double NoisyWindowNs(const EdgeWindow &w) {
  (void)w;
  return kNoisyNs;
}

double PulseEdgeDue(const EdgeWindow &w, double start) {
  // The latest edge's bins after it, and the mark window's first 100 ms.
  const double late = start + CleanWindowNs(w) + (kAfterBins + 1) * 1e6;
  const double mark = start + 101e6;
  return late > mark ? late : mark;
}

PulseEdge FindPulseEdge(const LevelBins &bins, const EdgeWindow &w, double start, double active,
                        double idle) {
  PulseEdge out;
  const double span = active - idle;
  if (span <= 0) {
    out.why = "no signal";
    return out;
  }
  // The mark window must be mostly active: a spike is no pulse.
  const std::int64_t startBin = BinIndexOf(bins, static_cast<std::int64_t>(start));
  if (Mean(bins, startBin, 100) < idle + span / 2) {
    out.why = "no pulse";
    return out;
  }
  const double cleanWide = CleanWindowNs(w);
  const double noisyWide = NoisyWindowNs(w);
  const double wide = cleanWide > noisyWide ? cleanWide : noisyWide;
  const PulseEdge none = out;
  bool noisyFound = false;
  PulseEdge noisy;
  bool spanTooWide = false;
  for (std::int64_t i = bins.edgeCount - 1; i >= 0 && i > bins.edgeCount - kEdgeRing; --i) {
    const LineEdge &e = EdgeAt(bins, i);
    const double at = static_cast<double>(e.at.raw);
    if (at < start - wide) {
      break;
    }
    if (!e.active || at > start + wide) {
      continue;
    }
    const std::int64_t bin = BinIndexOf(bins, e.at.raw);
    const double before = Mean(bins, bin - kBeforeBins, kBeforeBins);
    // The edge's own bin holds the change: after it, from the next bin on.
    const double after = Mean(bins, bin + 1, kAfterBins);
    const double off = at - start;
    const bool clean = before <= idle + kCleanShare * span && after >= active - kCleanShare * span;
    const bool settles = before < idle + span / 2 && after > idle + span / 2;
    if (e.spanNs > kWidestSpanNs && (clean || settles)) {
      spanTooWide = true;
      continue;
    }
    // Walking back in time: the earliest that qualifies wins.
    if (clean && std::fabs(off) <= cleanWide) {
      out.found = true;
      out.clean = true;
      out.edge = e;
      out.offsetNs = off;
    } else if (settles && std::fabs(off) <= noisyWide) {
      noisyFound = true;
      noisy.found = true;
      noisy.edge = e;
      noisy.offsetNs = off;
    }
  }
  if (out.found) {
    return out;
  }
  if (noisyFound) {
    return noisy;
  }
  PulseEdge missing = none;
  missing.why = spanTooWide ? "its edge was read across a gap of over 2 ms" : "no edge close to the phase";
  return missing;
}

void NoteCleanEdge(EdgeWindow &w, double offsetNs) {
  w.rmsNs = std::sqrt((1 - kRmsWeight) * w.rmsNs * w.rmsNs + kRmsWeight * offsetNs * offsetNs);
  if (w.clean < 30000) {
    ++w.clean;
  }
}
