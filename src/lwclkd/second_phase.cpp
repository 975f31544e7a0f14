#include "lwclkd/second_phase.h"

#include <cmath>

#include "lwclkd/soft_bits.h"

namespace {

// Forgetting per second: a time constant of ten minutes for the slow
// folds, one minute for the fast one.
const double kSlowDecay = std::exp(-1.0 / 600.0);
const double kFastDecay = std::exp(-1.0 / 60.0);
// A pulse is looked for at the start of the second, in the soft bits' mark
// and idle windows.
constexpr int kMarkBins = kMarkTo - kMarkFrom;
constexpr int kIdleBins = kIdleTo - kIdleFrom;
// How sure a fold must be of its peak; and how clearly active the mark
// window must be at the least (a line that never changes has no spread
// and no contrast: no phase).
constexpr double kFoundSnr = 6.0;
constexpr double kFastTrustedSnr = 20.0;
// Above this the fold shows the edge itself.
constexpr double kEdgeSnr = 50.0;
constexpr double kLeastContrast = 0.01;
// The grid jumps to a fold's phase farther than this, else it creeps
// towards it; edges this many seconds in a row steer it alone.
constexpr double kJumpNs = 30e6;
constexpr std::int16_t kEdgeSteer = 3;
// The slow folds are looked at every 10 s; a best rate off the centre for
// two minutes moves the centre there.
constexpr std::int64_t kSlowLookSeconds = 10;
constexpr std::int64_t kRecentreSeconds = 120;

void StartFold(Fold &f, double period, double start) {
  f = Fold{};
  f.periodNs = period;
  f.secondStartRaw = start;
}

void DecayFold(Fold &f, double decay) {
  const float d = static_cast<float>(decay);
  for (int i = 0; i < kPhaseBins; ++i) {
    f.level[i] *= d;
    f.square[i] *= d;
  }
  f.weight = f.weight * decay + 1.0;
  f.weightSq = f.weightSq * decay * decay + 1.0;
}

void AddToFold(Fold &f, double mid, float level, double decay) {
  while (mid - f.secondStartRaw >= f.periodNs) {
    f.secondStartRaw += f.periodNs;
    DecayFold(f, decay);
  }
  int bin = static_cast<int>((mid - f.secondStartRaw) * kPhaseBins / f.periodNs);
  bin = bin < 0 ? 0 : bin >= kPhaseBins ? kPhaseBins - 1 : bin;
  f.level[bin] += level;
  f.square[bin] += level * level;
}

double RateOf(const SecondPhase &p, int r) {
  return p.centerPeriodNs * (1.0 + (r - kRates / 2) * kRateStep);
}

// Copies `from` into `to`, whose period may differ: the phase bins are
// moved so that both begin their current second at the same raw time.
void CopyFold(const Fold &from, Fold &to) {
  const double period = to.periodNs;
  const double start = to.secondStartRaw;
  to = from;
  to.periodNs = period;
  double shift = std::fmod(start - from.secondStartRaw, from.periodNs);
  if (shift < 0) {
    shift += from.periodNs;
  }
  const int bins = static_cast<int>(std::lround(shift * kPhaseBins / from.periodNs)) % kPhaseBins;
  for (int i = 0; i < kPhaseBins; ++i) {
    to.level[i] = from.level[(i + bins) % kPhaseBins];
    to.square[i] = from.square[(i + bins) % kPhaseBins];
  }
  to.secondStartRaw = start;
}

void Recentre(SecondPhase &p, double period) {
  const Fold *old = p.slow;
  Fold copy[kRates];
  for (int r = 0; r < kRates; ++r) {
    copy[r] = old[r];
  }
  const double oldCentre = p.centerPeriodNs;
  p.centerPeriodNs = period;
  for (int r = 0; r < kRates; ++r) {
    const double want = RateOf(p, r);
    // The old fold whose period lies nearest.
    int nearest = 0;
    double best = 1e300;
    for (int q = 0; q < kRates; ++q) {
      const double d = std::fabs(oldCentre * (1.0 + (q - kRates / 2) * kRateStep) - want);
      if (d < best) {
        best = d;
        nearest = q;
      }
    }
    Fold f;
    StartFold(f, want, copy[nearest].secondStartRaw);
    CopyFold(copy[nearest], f);
    p.slow[r] = f;
  }
  p.fast.periodNs = period;
  p.bestRate = kRates / 2;
  p.rateSince = 0;
}

// The raw time nearest `near` at which the peak's pulse begins.
double NearestStart(const FoldPeak &peak, double period, double near) {
  const double k = std::round((near - peak.startNs) / period);
  return peak.startNs + k * period;
}

} // namespace

FoldPeak PeakOf(const Fold &f) {
  FoldPeak peak;
  if (f.weight < 2.0) {
    return peak;
  }
  // Mean level per phase bin, and prefix sums over two turns of the circle.
  static thread_local float mean[kPhaseBins];
  static thread_local double sum[2 * kPhaseBins + 1];
  static thread_local double var[2 * kPhaseBins + 1];
  const double w = f.weight;
  sum[0] = 0;
  var[0] = 0;
  for (int i = 0; i < 2 * kPhaseBins; ++i) {
    const int b = i % kPhaseBins;
    if (i < kPhaseBins) {
      mean[b] = static_cast<float>(f.level[b] / w);
    }
    const double v = f.square[b] / w - mean[b] * mean[b];
    sum[i + 1] = sum[i] + mean[b];
    var[i + 1] = var[i] + (v > 0 ? v : 0);
  }
  auto window = [](const double *s, int from, int n) { return (s[from + n] - s[from]) / n; };
  int best = 0;
  int worst = 0;
  double bestC = -1e9;
  double worstC = 1e9;
  for (int phi = 0; phi < kPhaseBins; ++phi) {
    const double c = window(sum, phi, kMarkBins) - window(sum, phi + kIdleFrom, kIdleBins);
    if (c > bestC) {
      bestC = c;
      best = phi;
    }
    if (c < worstC) {
      worstC = c;
      worst = phi;
    }
  }
  const double effective = w * w / f.weightSq; // seconds, as independent ones
  auto error = [&](int phi) {
    const double e = (window(var, phi, kMarkBins) / kMarkBins +
                      window(var, phi + kIdleFrom, kIdleBins) / kIdleBins) /
                     effective;
    return std::sqrt(e > 1e-12 ? e : 1e-12);
  };
  peak.bin = best;
  peak.contrast = bestC;
  peak.activeLevel = window(sum, best, kMarkBins);
  peak.idleLevel = window(sum, best + kIdleFrom, kIdleBins);
  peak.snr = bestC / error(best);
  peak.dipSnr = worstC < -kLeastContrast ? -worstC / error(worst) : 0;
  // A line read inverted shows each mark as a dip, deeper than any peak.
  peak.found = peak.snr >= kFoundSnr && bestC >= kLeastContrast && bestC >= -worstC;
  // The pulse's start to a fraction of a bin. A clean fold shows the edge
  // itself: the first bin near the peak whose successor is more active than
  // halfway, less its own active share. Under noise a bin crosses halfway
  // by chance before the edge; there the correlation's peak, fitted by a
  // parabola through its neighbours, is the estimate.
  double edge = best;
  if (peak.snr >= kEdgeSnr) {
    const double half = (peak.activeLevel + peak.idleLevel) / 2;
    const double span = peak.activeLevel - peak.idleLevel;
    for (int i = best - 10; i <= best + 10; ++i) {
      const int b = (i + kPhaseBins) % kPhaseBins;
      const int next = (i + 1 + kPhaseBins) % kPhaseBins;
      if (mean[next] >= half && span > 0) {
        double share = (mean[b] - peak.idleLevel) / span;
        share = share < 0 ? 0 : share > 1 ? 1 : share;
        edge = i + 1 - share;
        break;
      }
    }
  } else {
    auto corr = [&](int phi) {
      const int at = (phi % kPhaseBins + kPhaseBins) % kPhaseBins;
      return window(sum, at, kMarkBins) - window(sum, at + kIdleFrom, kIdleBins);
    };
    const double l = corr(best - 1);
    const double c = corr(best);
    const double r = corr(best + 1);
    const double curve = l - 2 * c + r;
    if (curve < 0) {
      double shift = 0.5 * (l - r) / curve;
      shift = shift < -0.5 ? -0.5 : shift > 0.5 ? 0.5 : shift;
      edge = best + shift;
    }
  }
  peak.startNs = f.secondStartRaw + edge * f.periodNs / kPhaseBins;
  const double spread = 50.0 / (peak.snr > 1 ? peak.snr : 1);
  peak.spreadMs = spread < 0.1 ? 0.1 : spread;
  return peak;
}

void StartPhase(SecondPhase &p, std::int64_t raw) {
  p = SecondPhase{};
  const double start = static_cast<double>(raw);
  for (int r = 0; r < kRates; ++r) {
    StartFold(p.slow[r], RateOf(p, r), start);
  }
  StartFold(p.fast, p.centerPeriodNs, start);
  p.gridStart = start;
  p.gridPeriod = p.centerPeriodNs;
}

void FoldBin(SecondPhase &p, std::int64_t binStartRaw, float level) {
  const double mid = static_cast<double>(binStartRaw) + kBinNsHalf;
  for (Fold &f : p.slow) {
    AddToFold(f, mid, level, kSlowDecay);
  }
  const double before = p.fast.secondStartRaw;
  AddToFold(p.fast, mid, level, kFastDecay);
  if (p.fast.secondStartRaw != before) {
    ++p.foldedSeconds;
  }
}

void UpdatePhase(SecondPhase &p) {
  const FoldPeak fast = PeakOf(p.fast);
  if (p.foldedSeconds % kSlowLookSeconds == 0 || !p.slowPeak.found) {
    int best = 0;
    FoldPeak bestPeak;
    for (int r = 0; r < kRates; ++r) {
      const FoldPeak peak = PeakOf(p.slow[r]);
      if (r == 0 || peak.snr > bestPeak.snr) {
        best = r;
        bestPeak = peak;
      }
    }
    p.rateSince = best != kRates / 2 && bestPeak.found ? p.rateSince + kSlowLookSeconds : 0;
    p.bestRate = best;
    p.slowPeak = bestPeak;
    if (p.rateSince >= kRecentreSeconds && bestPeak.snr >= 8) {
      Recentre(p, RateOf(p, best));
      p.slowPeak = PeakOf(p.slow[p.bestRate]);
    }
  }
  p.fromFast = fast.found && (fast.snr >= kFastTrustedSnr || !p.slowPeak.found);
  p.peak = p.fromFast || !p.slowPeak.found ? fast : p.slowPeak;
  p.found = p.peak.found;
}

void AdvanceGrid(SecondPhase &p, bool hasEdge, double edgeOffsetNs) {
  double next = p.gridStart + p.gridPeriod;
  p.gridJumpNs = 0;
  if (hasEdge) {
    // A clean first edge close to the grid: a quarter of its distance.
    next += edgeOffsetNs / 4;
    if (p.edgeRun == 0) {
      p.runFirstRaw = p.gridStart + edgeOffsetNs;
      p.runFirstIndex = p.gridIndex;
    }
    p.runLastRaw = p.gridStart + edgeOffsetNs;
    p.runLastIndex = p.gridIndex;
    if (p.edgeRun < 30000) { // stops counting at about 8 h: "many"
      ++p.edgeRun;
    }
    // A long run of clean edges gives the rate to parts in 10^8.
    const std::int64_t seconds = p.runLastIndex - p.runFirstIndex;
    if (seconds >= 60) {
      p.gridPeriod = (p.runLastRaw - p.runFirstRaw) / static_cast<double>(seconds);
      // The folds follow the edges' rate once it is known well.
      if (seconds >= 120 && std::fabs(p.gridPeriod / p.centerPeriodNs - 1) > kRateStep / 2) {
        Recentre(p, p.gridPeriod);
      }
    }
  } else {
    p.edgeRun = 0;
  }
  if (p.edgeRun < kEdgeSteer && p.found) {
    const double target = NearestStart(p.peak, p.gridPeriod, next);
    const double off = target - next;
    if (std::fabs(off) > kJumpNs) {
      p.gridJumpNs = off;
      next = target;
    } else {
      next += off / 4;
    }
    if (p.edgeRun == 0) {
      p.gridPeriod = MeasuredPeriod(p);
    }
  }
  p.gridStart = next;
  ++p.gridIndex;
}

double MeasuredPeriod(const SecondPhase &p) {
  if (p.fromFast || p.bestRate == kRates / 2) {
    return p.centerPeriodNs;
  }
  return RateOf(p, p.bestRate);
}
