/*
 * Scores a decoder's samples against the true line and gives the statistics to sum up such scores.
 * Judge makes one pass over the samples, keeping which seconds were hit and the edges of the right
 * ones, then derives coverage, first lock and relock times from these. Quantile and UpperBound95
 * stand apart from it and share no state.
 */
#include "sample_score.h"

#include <algorithm>
#include <cmath>
#include <limits>

RunFigures Judge(const LineTruth &truth, const std::vector<ReplaySample> &samples) {
  RunFigures f;
  std::vector<bool> sampled(truth.seconds.size(), false);
  std::vector<double> rightAtS; // the edges of right samples, in order
  bool lastWrong = false;
  for (const ReplaySample &s : samples) {
    ++f.samples;
    const long k = NearestSecond(truth, s.us);
    const bool right = k >= 0 && truth.seconds[static_cast<std::size_t>(k)].minute == s.minute &&
                       truth.seconds[static_cast<std::size_t>(k)].second == s.second;
    if (!right) {
      ++f.wrong;
      // Only the first wrong sample of a run opens an episode: wrong, wrong, right, wrong gives
      // three wrong and two episodes.
      f.episodes += lastWrong ? 0 : 1;
      lastWrong = true;
      continue;
    }
    lastWrong = false;
    const TrueSecond &t = truth.seconds[static_cast<std::size_t>(k)];
    const std::int64_t error = s.us > t.startUs ? s.us - t.startUs : t.startUs - s.us;
    // Capped at one second, so the narrowing to 32 bits cannot overflow.
    f.errorUs.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(error, 1'000'000)));
    f.far += error > 20'000 ? 1 : 0;
    if (f.firstCorrectS < 0) {
      f.firstCorrectS = static_cast<double>(s.us) / 1e6;
    }
    // A flag, not a count: two right samples for one second cover it once.
    sampled[static_cast<std::size_t>(k)] = true;
    rightAtS.push_back(static_cast<double>(s.us) / 1e6);
  }
  for (std::size_t i = 0; i < truth.seconds.size(); ++i) {
    if (truth.seconds[i].pulse && truth.seconds[i].clear) {
      ++f.signalSeconds;
      f.sampledSeconds += sampled[i] ? 1 : 0;
    }
  }
  if (f.firstCorrectS >= 0) {
    // With a first outage from 0 to 30 s and the first right sample at 95 s, the figure is 65 s.
    const bool startsInOutage = !truth.outages.empty() && truth.outages[0].fromUs == 0;
    f.firstAfterClearS =
        f.firstCorrectS - (startsInOutage ? static_cast<double>(truth.outages[0].toUs) / 1e6 : 0.0);
  }
  for (std::size_t o = 0; o < truth.outages.size(); ++o) {
    const double end = static_cast<double>(truth.outages[o].toUs) / 1e6;
    const double nextOutage = o + 1 < truth.outages.size()
                                  ? static_cast<double>(truth.outages[o + 1].fromUs) / 1e6
                                  : static_cast<double>(truth.lengthUs) / 1e6;
    // Gaps under one second add no entry, so relockS can be shorter than the outages and its
    // indices need not match theirs.
    if (nextOutage - end < 1) {
      continue; // the line ends with the outage
    }
    // The binary search needs rightAtS ascending, which holds only if the samples came in edge
    // order.
    const auto next = std::lower_bound(rightAtS.begin(), rightAtS.end(), end);
    f.relockS.push_back(next != rightAtS.end() && *next < nextOutage ? *next - end : -1);
  }
  return f;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) {
    return -1;
  }
  std::sort(values.begin(), values.end());
  // Nearest rank: four values at q 0.5 give index 1, the lower middle one. At q 0 nothing is
  // subtracted, as the unsigned index would wrap.
  const std::size_t at =
      std::min(values.size() - 1,
               static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) -
                   (q > 0 ? 1 : 0));
  return values[at];
}

namespace {

// P(X <= k) for X binomial(n, p).
double BinomialCdf(long k, long n, double p) {
  if (p <= 0) {
    return 1;
  }
  if (p >= 1) {
    return k >= n ? 1 : 0;
  }
  // Summed through logarithms, since the factorials would overflow for large n; log1p keeps
  // precision when p is tiny.
  const double lp = std::log(p), lq = std::log1p(-p);
  const double ln = std::lgamma(static_cast<double>(n) + 1);
  double sum = 0;
  for (long i = 0; i <= k; ++i) {
    const double di = static_cast<double>(i);
    sum += std::exp(ln - std::lgamma(di + 1) - std::lgamma(static_cast<double>(n - i) + 1) +
                    di * lp + static_cast<double>(n - i) * lq);
  }
  return sum;
}

} // namespace

double UpperBound95(long k, long n) {
  if (n <= 0) {
    return 1;
  }
  // Closed form of (1 - p)^n = 0.05: no hits in 100 trials still allow about 0.0295.
  if (k == 0) {
    return 1 - std::pow(0.05, 1.0 / static_cast<double>(n));
  }
  if (k >= n) {
    return 1;
  }
  if (k > 2000) {
    // Far into the normal range: the Wilson bound.
    const double z = 1.6449, nn = static_cast<double>(n), ph = static_cast<double>(k) / nn;
    return (ph + z * z / (2 * nn) + z * std::sqrt(ph * (1 - ph) / nn + z * z / (4 * nn * nn))) /
           (1 + z * z / nn);
  }
  // The CDF falls as p rises, so bisection closes in on the p where it reaches 0.05.
  double low = static_cast<double>(k) / static_cast<double>(n), high = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    (BinomialCdf(k, n, mid) > 0.05 ? low : high) = mid;
  }
  // The upper end is returned, so rounding errs towards the larger bound.
  return high;
}
