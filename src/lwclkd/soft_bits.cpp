#include "lwclkd/soft_bits.h"

#include <cmath>

namespace {

// A class counts its last some 400 seconds; until it has seconds of its own
// the fold's priors stand in for 4 of them.
constexpr double kClassDecay = 1.0 - 1.0 / 400.0;
constexpr double kPriorWeight = 4.0;
// No level spread is taken below 2 % of the active-idle distance: a clean
// receiver's pulses vary by a few milliseconds.
constexpr double kLeastSigmaShare = 0.02;
constexpr double kLeastSigma = 0.004;
// Outright flips: none is assumed below two in 10^9 seconds while none has
// been seen (a clean second of a clean line is worth some 20 of ln: two
// such bits tell a minute from its neighbour); one seen raises the share
// to what the seconds seen give. A second counts as a flip where its level is e^2 times as
// likely under the other answer. The share of seconds that say nothing is
// a tenth of it.
constexpr double kLeastFlips = 2e-9;
constexpr double kFlipSigmas = 3.3;
constexpr double kFlipDecay = 1.0 - 1.0 / 400.0;

double Mean(const LevelClass &c, double priorMean) {
  return (kPriorWeight * priorMean + c.sum) / (kPriorWeight + c.weight);
}

double Sigma(const LevelClass &c, double priorMean, double priorSigma, double span) {
  const double mean = Mean(c, priorMean);
  const double second =
      (kPriorWeight * (priorSigma * priorSigma + priorMean * priorMean) + c.sumSq) /
      (kPriorWeight + c.weight);
  const double var = second - mean * mean;
  double sigma = std::sqrt(var > 0 ? var : 0);
  const double least = std::fabs(span) * kLeastSigmaShare;
  if (sigma < least) {
    sigma = least;
  }
  return sigma < kLeastSigma ? kLeastSigma : sigma;
}

void Learn(LevelClass &c, double x) {
  c.weight = c.weight * kClassDecay + 1;
  c.sum = c.sum * kClassDecay + x;
  c.sumSq = c.sumSq * kClassDecay + x * x;
}

// ln of the Gaussian density.
double LogGauss(double x, double mean, double sigma) {
  const double z = (x - mean) / sigma;
  return -0.5 * z * z - std::log(sigma) - 0.918938533; // ln sqrt(2 pi)
}

double LogSum3(double a, double b, double c) {
  const double top = a > b ? (a > c ? a : c) : (b > c ? b : c);
  return top + std::log(std::exp(a - top) + std::exp(b - top) + std::exp(c - top));
}

double Share(double flips, double seen) {
  if (flips < 0.5) {
    return kLeastFlips;
  }
  return kLeastFlips + (flips + 1) / (seen + 2);
}

// ln(p(x | answer 1) / p(x | answer 0)) under the mixture of the two
// Gaussians, the flips and the seconds that say nothing (a uniform density
// over the levels 0 to 1).
double MixedLlr(double x, double m0, double s0, double m1, double s1, double flip) {
  const double g0 = LogGauss(x, m0, s0);
  const double g1 = LogGauss(x, m1, s1);
  const double nothing = std::log(0.1 * flip);
  const double keep = std::log(1 - 1.1 * flip);
  const double lf = std::log(flip);
  return LogSum3(keep + g1, lf + g0, nothing) - LogSum3(keep + g0, lf + g1, nothing);
}

struct Pair {
  double m0, s0, m1, s1;
};

Pair BitPair(const LevelModel &m) {
  const double span = m.activeLevel - m.idleLevel;
  return {Mean(m.bitClass[0], m.idleLevel), Sigma(m.bitClass[0], m.idleLevel, m.priorSigma, span),
          Mean(m.bitClass[1], m.activeLevel),
          Sigma(m.bitClass[1], m.activeLevel, m.priorSigma, span)};
}

// The mark window's own level, as the bit window's: the line's levels stay
// where they are while the fold's idle level, after an outage of random
// levels, takes minutes to come back down.
Pair MarkPair(const LevelModel &m) {
  const double span = m.activeLevel - m.idleLevel;
  const double sigma = m.priorSigma;
  return {Mean(m.markClass[0], m.idleLevel), Sigma(m.markClass[0], m.idleLevel, sigma, span),
          Mean(m.markClass[1], m.activeLevel), Sigma(m.markClass[1], m.activeLevel, sigma, span)};
}

// A known second counts as a flip where its level lies beyond 3.3 standard
// deviations of its own answer, towards the other: noise alone puts one
// second in 2000 there. Under heavy noise a flip looks like noise and is
// not counted, and costs the soft bits little.
bool IsFlip(double x, double own, double ownSigma, double other) {
  const double toward = other > own ? x - own : own - x;
  return toward > kFlipSigmas * ownSigma;
}

void LearnFlip(double &flips, double &seen, bool flip) {
  flips *= kFlipDecay;
  seen = seen * kFlipDecay + 1;
  if (flip) {
    flips += 1;
  }
}

} // namespace

static bool EdgeWithin(const LevelBins &b, double from, double to) {
  for (std::int64_t i = b.edgeCount - 1; i >= 0 && i >= b.edgeCount - kEdgeRing; --i) {
    const double at = static_cast<double>(EdgeAt(b, i).at.raw);
    if (at < from) {
      return false;
    }
    if (at < to) {
      return true;
    }
  }
  return false;
}

SecondStats StatsOf(const LevelBins &bins, double start, double period) {
  (void)period;
  SecondStats s;
  const std::int64_t first = BinIndexOf(bins, static_cast<std::int64_t>(start));
  std::int32_t sums[3] = {};
  std::int32_t lowest = kBinFull;
  std::int32_t highest = 0;
  for (int i = kMarkFrom; i < kIdleTo; ++i) {
    const std::int32_t v = BinAt(bins, first + i);
    lowest = v < lowest ? v : lowest;
    highest = v > highest ? v : highest;
    if (i < kMarkTo) {
      sums[0] += v;
    } else if (i >= kBitFrom && i < kBitTo) {
      sums[1] += v;
    } else if (i >= kIdleFrom && i < kIdleTo) {
      sums[2] += v;
    }
  }
  s.mark = static_cast<float>(sums[0]) / ((kMarkTo - kMarkFrom) * kBinFull);
  s.bit = static_cast<float>(sums[1]) / ((kBitTo - kBitFrom) * kBinFull);
  s.idle = static_cast<float>(sums[2]) / ((kIdleTo - kIdleFrom) * kBinFull);
  // A line that has not changed for a while says nothing; second 59 alone,
  // between the pulses of 58 and 0, has no edge of its own.
  s.flat = lowest == highest && !EdgeWithin(bins, start - 1.5e9, start + 0.9e9);
  return s;
}

void SetPriors(LevelModel &m, double activeLevel, double idleLevel, double sigma) {
  m.activeLevel = activeLevel;
  m.idleLevel = idleLevel;
  m.priorSigma = sigma;
}

double BitLlr(const LevelModel &m, const SecondStats &s) {
  if (s.flat) {
    return 0;
  }
  const Pair p = BitPair(m);
  return MixedLlr(s.bit, p.m0, p.s0, p.m1, p.s1, BitFlipShare(m));
}

double NoMarkLlr(const LevelModel &m, const SecondStats &s) {
  if (s.flat) {
    return 0;
  }
  const Pair p = MarkPair(m);
  return -MixedLlr(s.mark, p.m0, p.s0, p.m1, p.s1, MarkFlipShare(m));
}

void LearnBit(LevelModel &m, const SecondStats &s, int bit) {
  if (s.flat) {
    return;
  }
  const Pair p = BitPair(m);
  const bool one = bit != 0;
  const bool flip = IsFlip(s.bit, one ? p.m1 : p.m0, one ? p.s1 : p.s0, one ? p.m0 : p.m1);
  LearnFlip(m.bitFlips, m.bitFlipSeen, flip);
  if (!flip) {
    Learn(m.bitClass[one ? 1 : 0], s.bit);
  }
}

void LearnFlips(LevelModel &m, const SecondStats &s, int bit) {
  if (s.flat) {
    return;
  }
  const Pair p = BitPair(m);
  const bool one = bit != 0;
  LearnFlip(m.bitFlips, m.bitFlipSeen,
            IsFlip(s.bit, one ? p.m1 : p.m0, one ? p.s1 : p.s0, one ? p.m0 : p.m1));
}

void LearnMark(LevelModel &m, const SecondStats &s, bool marked) {
  if (s.flat) {
    return;
  }
  const Pair p = MarkPair(m);
  const bool flip =
      IsFlip(s.mark, marked ? p.m1 : p.m0, marked ? p.s1 : p.s0, marked ? p.m0 : p.m1);
  LearnFlip(m.markFlips, m.markFlipSeen, flip);
  if (!flip) {
    Learn(m.markClass[marked ? 1 : 0], s.mark);
  }
}

double BitFlipShare(const LevelModel &m) {
  return Share(m.bitFlips, m.bitFlipSeen);
}

double MarkFlipShare(const LevelModel &m) {
  return Share(m.markFlips, m.markFlipSeen);
}

double BitStrength(const LevelModel &m) {
  const Pair p = BitPair(m);
  SecondStats clean;
  clean.flat = false;
  clean.bit = static_cast<float>(p.m1);
  return BitLlr(m, clean);
}

double BitSeparation(const LevelModel &m) {
  const Pair p = BitPair(m);
  return std::fabs(p.m1 - p.m0) / std::sqrt((p.s0 * p.s0 + p.s1 * p.s1) / 2);
}

double MarkContrast(const LevelModel &m) {
  return MarkPair(m).m1 - m.idleLevel;
}

double MarkSpread(const LevelModel &m) {
  return MarkPair(m).s1;
}

double BitOverlap(const LevelModel &m, double s) {
  const Pair p = BitPair(m);
  const double flip = BitFlipShare(m);
  const double keep = 1 - 1.1 * flip;
  auto density = [&](double x, bool one) {
    const double own = one ? std::exp(LogGauss(x, p.m1, p.s1)) : std::exp(LogGauss(x, p.m0, p.s0));
    const double other =
        one ? std::exp(LogGauss(x, p.m0, p.s0)) : std::exp(LogGauss(x, p.m1, p.s1));
    return keep * own + flip * other + (x >= 0 && x <= 1 ? 0.1 * flip : 0.0);
  };
  // Over both Gaussians and the unit interval, finely enough for the
  // narrowest of them.
  const double narrow = p.s0 < p.s1 ? p.s0 : p.s1;
  double from = (p.m0 < p.m1 ? p.m0 : p.m1) - 10 * (p.s0 > p.s1 ? p.s0 : p.s1);
  double to = (p.m0 > p.m1 ? p.m0 : p.m1) + 10 * (p.s0 > p.s1 ? p.s0 : p.s1);
  from = from < -0.5 ? from : -0.5;
  to = to > 1.5 ? to : 1.5;
  const double step = narrow / 8;
  double sum = 0;
  for (double x = from; x < to; x += step) {
    const double a = density(x, false);
    const double b = density(x, true);
    if (a > 0 && b > 0) {
      sum += std::exp((1 - s) * std::log(a) + s * std::log(b));
    }
  }
  const double overlap = sum * step;
  return overlap > 1 ? 1 : overlap;
}
