/*
 * Turns dated level changes into 1 ms bins by adding up active time between known instants. Time
 * is filled with the old level before AddEdge switches to the new one, so that order must stay.
 */
#include "lwclkd/level_bins.h"

namespace {

void Fill(LevelBins &b, std::int64_t raw) {
  if (raw <= b.filledRaw) {
    return;
  }
  std::int64_t at = b.filledRaw;
  while (at < raw) {
    const std::int64_t binEnd = b.originRaw + (b.complete + 1) * kBinNs;
    const std::int64_t until = raw < binEnd ? raw : binEnd;
    if (b.active) {
      b.activeNs += until - at;
    }
    at = until;
    // A bin active for 300000 ns stores (300000 * 250 + 500000) / 1000000 = 75; the next bin then
    // starts from zero.
    if (at == binEnd) {
      // Rounded to the nearest 4 µs step: a whole bin is exactly kBinFull.
      b.bins[b.complete & (kBinRing - 1)] =
          static_cast<std::uint8_t>((b.activeNs * kBinFull + kBinNs / 2) / kBinNs);
      ++b.complete;
      b.activeNs = 0;
    }
  }
  b.filledRaw = raw;
}

} // namespace

void StartBins(LevelBins &b, bool active, std::int64_t raw) {
  b = LevelBins{};
  b.originRaw = raw;
  b.filledRaw = raw;
  b.active = active;
}

void FillBins(LevelBins &b, std::int64_t raw) {
  Fill(b, raw);
}

void AddEdge(LevelBins &b, const LineEdge &edge) {
  Fill(b, edge.at.raw);
  b.edges[b.edgeCount & (kEdgeRing - 1)] = edge;
  ++b.edgeCount;
  b.active = edge.active;
}
