#include "lwclkd/minute_position.h"

#include <cmath>

namespace {

// The share of 1 bits among the bits a position does not predict.
constexpr double kOneShare = 0.4;

// ln p(level | the bit is `bit`) less ln p(level | a bit of unknown value).
double KnownBitGain(double llr, int bit) {
  // p1/p0 = e^llr; unknown: (1-s) p0 + s p1.
  const double unknown = std::log((1 - kOneShare) + kOneShare * std::exp(llr));
  return (bit != 0 ? llr : 0.0) - unknown;
}

std::int16_t Mod60(std::int64_t i) {
  return static_cast<std::int16_t>(((i % 60) + 60) % 60);
}

} // namespace

void JudgePosition(MinutePosition &p, const SecondHistory &h, const LevelModel &m,
                   std::int64_t from) {
  double score[60] = {};
  if (from < h.from) {
    from = h.from;
  }
  for (std::int64_t i = from; i < h.next; ++i) {
    const SecondRecord r = RecordAt(h, i);
    if (!r.present) {
      continue;
    }
    // Second i as second 59: its position is i; as second 0, i - 1; as
    // second 20, i - 21.
    const double bit = BitLlr(m, r.stats);
    // Second 59 has neither a mark nor the rest of a 1 bit's pulse.
    score[Mod60(i)] += NoMarkLlr(m, r.stats) + KnownBitGain(bit, 0);
    score[Mod60(i - 1)] += KnownBitGain(bit, 0);
    score[Mod60(i - 21)] += KnownBitGain(bit, 1);
  }
  int best = 0;
  for (int q = 1; q < 60; ++q) {
    best = score[q] > score[best] ? q : best;
  }
  double runner = -1e300;
  for (int q = 0; q < 60; ++q) {
    if (q != best && score[q] > runner) {
      runner = score[q];
    }
  }
  p.leader = static_cast<std::int16_t>(best);
  p.margin = score[best] - runner;
  if (p.margin >= kPositionMargin) {
    p.decided = true;
    p.position = p.leader;
  } else if (p.decided && p.leader != p.position && p.margin > 0) {
    // The decided position no longer leads: it stays until another one
    // leads it by the margin, which the caller sees as a contradiction.
  }
}
