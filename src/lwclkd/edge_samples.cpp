#include "lwclkd/edge_samples.h"

#include <cmath>

namespace {

// The line before an edge (10 ms) and after it (30 ms, past a bounce).
constexpr int kBeforeBins = 10;
constexpr int kAfterBins = 30;
constexpr double kLeastCleanNs = 2e6;
constexpr double kMostCleanNs = 50e6;
constexpr double kNoisyNs = 4e6;
// A clean pulse start: no other rise for 30 ms before it, its bounces
// within 6 ms.
constexpr double kQuietNs = 30e6;
constexpr std::int64_t kBounceNs = 6 * kNsPerMs;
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
  const double half = idle + span / 2;
  if (Mean(bins, startBin, 100) < half) {
    out.why = "no pulse";
    return out;
  }
  const double wide = CleanWindowNs(w);
  // The rising edges close to the phase, earliest first.
  std::int64_t first = -1;
  std::int64_t count = 0;
  bool crowded = false;
  std::int64_t i = bins.edgeCount - 1;
  for (; i >= 0 && i > bins.edgeCount - kEdgeRing; --i) {
    const LineEdge &e = EdgeAt(bins, i);
    const double at = static_cast<double>(e.at.raw);
    if (at < start - wide - kQuietNs) {
      break;
    }
    if (!e.active || at > start + wide) {
      continue;
    }
    if (at < start - wide) {
      crowded = true; // a rise just before the window: not one clean change
      continue;
    }
    first = i;
    ++count;
  }
  if (first >= 0 && !crowded) {
    // Clean: every rise in the window within a bounce of the first, the
    // line idle before it and active after it.
    const LineEdge &e = EdgeAt(bins, first);
    bool one = true;
    for (std::int64_t k = first + 1; k < bins.edgeCount; ++k) {
      const LineEdge &later = EdgeAt(bins, k);
      if (static_cast<double>(later.at.raw) > start + wide) {
        break;
      }
      one = one && (!later.active || later.at.raw - e.at.raw <= kBounceNs);
    }
    const std::int64_t bin = BinIndexOf(bins, e.at.raw);
    const double before = Mean(bins, bin - kBeforeBins, kBeforeBins);
    const double after = Mean(bins, bin + 1, kAfterBins);
    if (one && before < half && after > half) {
      if (e.spanNs > kWidestSpanNs) {
        out.why = "its edge was read across a gap of over 2 ms";
        return out;
      }
      out.found = true;
      out.clean = true;
      out.edge = e;
      out.offsetNs = static_cast<double>(e.at.raw) - start;
      return out;
    }
  }
  // Noisy: the rise nearest the phase, within the narrow window, after
  // which the line is mostly active and before which mostly idle.
  double nearest = kNoisyNs;
  for (std::int64_t k = bins.edgeCount - 1; k >= 0 && k > bins.edgeCount - kEdgeRing; --k) {
    const LineEdge &e = EdgeAt(bins, k);
    const double off = static_cast<double>(e.at.raw) - start;
    if (off < -kNoisyNs) {
      break;
    }
    if (!e.active || std::fabs(off) > nearest || e.spanNs > kWidestSpanNs) {
      continue;
    }
    const std::int64_t bin = BinIndexOf(bins, e.at.raw);
    if (Mean(bins, bin - kBeforeBins, kBeforeBins) < half &&
        Mean(bins, bin + 1, kAfterBins) > half) {
      nearest = std::fabs(off);
      out.found = true;
      out.edge = e;
      out.offsetNs = off;
    }
  }
  if (!out.found) {
    out.why = count > 0 ? "no settled change close to the phase" : "no edge close to the phase";
  }
  return out;
}

void NoteCleanEdge(EdgeWindow &w, double offsetNs) {
  w.rmsNs = std::sqrt((1 - kRmsWeight) * w.rmsNs * w.rmsNs + kRmsWeight * offsetNs * offsetNs);
  if (w.clean < 30000) {
    ++w.clean;
  }
}
