/*
 * Scores a refclock's recorded samples against the edges an injector wrote. CheckSamples first
 * indexes the matching writes by line second, then takes the samples in arrival order, since each
 * is also compared with the clocks of the one before. A sample that survives the checks has its
 * edge put back on the raw clock and its error kept in milliseconds. SpreadOf reduces such errors
 * to a few figures, and SpreadText prints them.
 */
#include "refclock_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

constexpr long long kNsPerS = 1'000'000'000;
constexpr unsigned kSockMagic = 0x534f434b;
// CLOCK_REALTIME moving against the raw clock faster than this between two
// samples (a step, or a slew as chronyd makes at its start) leaves a
// sample's edge unmapped; a slew this slow moves it by less than 50 us
// between an edge and its receipt. The allowance covers the reads.
constexpr double kMovingRate = 200e-6;
constexpr long long kReadAllowanceNs = 20'000;

} // namespace

SampleCheck CheckSamples(const std::string &recorded, const std::string &puts,
                         const std::string &target, unsigned pulseByte, long long delayNs,
                         long long startRaw, long long utc0) {
  // Line second -> how late the injector began the write that starts its
  // pulse.
  std::map<long long, long long> edges;
  std::istringstream putLines(puts);
  for (std::string line; std::getline(putLines, line);) {
    std::istringstream fields(line);
    long long lineNs = 0;
    std::string name;
    std::string byte;
    long long beginLate = 0;
    // The target matches as a prefix and the byte is read as hex. With delayNs 20,000,000, a write
    // at 5,020,000,000 is second 5's edge; one at 5,120,000,000 is dropped.
    if (fields >> lineNs >> name >> byte >> beginLate && name.rfind(target, 0) == 0 &&
        std::strtoul(byte.c_str(), nullptr, 16) == pulseByte && lineNs % kNsPerS == delayNs) {
      edges[lineNs / kNsPerS] = delayNs + beginLate;
    }
  }

  SampleCheck check;
  bool havePrevious = false;
  long long previousDifference = 0;
  long long previousRaw = 0;
  std::istringstream lines(recorded);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      continue;
    }
    ++check.samples;
    long long tvSec = 0;
    long tvUsec = 0;
    double offset = 0;
    int pulse = 0;
    int leap = 0;
    unsigned magic = 0;
    long long realtime = 0;
    long long raw = 0;
    if (std::sscanf(line.c_str(), "%lld %ld %lf %d %d %x %lld %lld", &tvSec, &tvUsec, &offset,
                    &pulse, &leap, &magic, &realtime, &raw) != 8 ||
        magic != kSockMagic || pulse != 0) {
      ++check.malformed;
      continue;
    }
    // The true UTC of the edge: tv + offset, a whole second.
    const double fraction = static_cast<double>(tvUsec) * 1e-6 + offset;
    const long long whole = std::llround(fraction);
    if (std::fabs(fraction - static_cast<double>(whole)) > 1e-6) {
      ++check.malformed;
      continue;
    }
    const long long label = tvSec + whole;
    // True only at the first well-formed sample, as malformed ones raise both counts.
    if (check.samples - check.malformed == 1) {
      check.firstRawS = static_cast<double>(raw) / 1e9;
      check.firstLabel = label;
    }
    check.lastLabel = label;
    check.leap += leap != 0 ? 1 : 0;
    check.second59 += label % 60 == 59 ? 1 : 0;

    const long long tvNs = tvSec * kNsPerS + tvUsec * 1000;
    const long long difference = realtime - raw;
    // Over one second the limit is 200 us + 20 us. The first well-formed sample has nothing to
    // compare with and passes.
    const bool moving =
        havePrevious && static_cast<double>(std::llabs(difference - previousDifference)) >
                            kMovingRate * static_cast<double>(raw - previousRaw) + kReadAllowanceNs;
    // Updated before the exits below, so a sample that is not measured still serves the next one
    // as its predecessor.
    havePrevious = true;
    previousDifference = difference;
    previousRaw = raw;
    const auto edge = edges.find(label - utc0);
    if (edge == edges.end()) {
      ++check.wrongLabel; // no edge began that second on the line
      continue;
    }
    if (moving) {
      ++check.clockMoving;
      continue;
    }
    // realtime and tv are readings of the same clock, so its constant error cancels and leaves the
    // edge's age at receipt.
    const long long edgeRaw = raw - (realtime - tvNs);
    const long long trueRaw = startRaw + edge->first * kNsPerS + edge->second;
    const long long error = edgeRaw - trueRaw;
    // Half a second or more off, the timed edge belongs to another second than the label says.
    if (std::llabs(error) >= kNsPerS / 2) {
      ++check.wrongLabel;
    } else {
      check.errorMs.push_back(static_cast<double>(error) / 1e6);
    }
  }
  for (const auto &[second, late] : edges) {
    (void)late;
    if (second >= check.firstLabel - utc0 && second <= check.lastLabel - utc0) {
      ++check.offered;
    }
  }
  return check;
}

Spread SpreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) {
    return s;
  }
  std::sort(values.begin(), values.end());
  // Nearest rank: of 10 values, 0.95 gives the 10th; of 4, 0.5 gives the 2nd. It reads values by
  // reference, so it follows the second sort.
  const auto rank = [&](double share) {
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<std::size_t>(at, 1)) - 1];
  };
  s.median = rank(0.5);
  // Needs the signed order, where the greatest magnitude is at one end: -3, 1, 2 gives -3.
  s.largest = std::fabs(values.front()) > std::fabs(values.back()) ? values.front() : values.back();
  for (double &v : values) {
    v = std::fabs(v);
  }
  std::sort(values.begin(), values.end());
  s.p95 = rank(0.95);
  return s;
}

std::string SpreadText(const Spread &s, const char *unit) {
  char text[160];
  std::snprintf(text, sizeof text, "median %.3f %s, p95 %.3f %s, largest %.3f %s", s.median, unit,
                s.p95, unit, s.largest, unit);
  return text;
}
