/*
 * Turns minute telegrams into a line of timed edges, plays that line through the signal chain and
 * gives the truth to hold the samples against. Minutes makes the telegrams, Play lays their pulses
 * out in true time, and ClocksAt turns each true time into the three clock readings. AddEdge and
 * WithSampleNoise disturb a played line while its pulses stay as they were. RunChain needs the
 * edges in order of raw time. PulseOf and TrueSecondAt lead from a result back to the truth, so
 * they need the same line and clocks that made it.
 */
#include "played_signal.h"

#include <algorithm>
#include <cmath>
#include <random>

std::vector<PlayedMinute> Minutes(std::int32_t receipt, int count, int leapYear, int leapMonth) {
  std::vector<PlayedMinute> out;
  for (int i = 0; i < count; ++i) {
    PlayedMinute p;
    p.receiptMinute = receipt + i;
    p.namedMinute = receipt + i + 1;
    DcfMinute m = LegalMinuteOfUtc(receipt + i + 1);
    if (leapYear != 0) {
      m = WithLeapSecond(m, leapYear, leapMonth);
    }
    p.telegram = EncodeTelegram(m);
    out.push_back(p);
  }
  return out;
}

// A suspend is taken off the raw clock and added back for the boot clock. The raw rate does not
// touch the system clock: with the default clocks, 1 s of true time gives raw 1'001'000'000'000
// and a system time 250 ms behind utcNs.
EdgeTime ClocksAt(const Clocks &clocks, std::int64_t trueNs, std::int64_t utcNs) {
  EdgeTime t;
  const std::int64_t still = clocks.suspended ? clocks.suspended(trueNs) : 0;
  t.raw = clocks.rawAtStart + std::llround(static_cast<double>(trueNs) * clocks.rawRate) - still;
  t.real = utcNs - clocks.systemLagNs + (clocks.systemChange ? clocks.systemChange(trueNs) : 0);
  t.boot = t.raw + still;
  return t;
}

// The binary search needs edges already sorted by raw time; an edge at a time already present goes
// after the one there.
void AddEdge(PlayedLine &line, const LineEdge &edge) {
  const auto at =
      std::upper_bound(line.edges.begin(), line.edges.end(), edge,
                       [](const LineEdge &a, const LineEdge &b) { return a.at.raw < b.at.raw; });
  line.edges.insert(at, edge);
}

PlayedLine Play(const std::vector<PlayedMinute> &minutes, const Clocks &clocks, int from,
                int tailMs) {
  PlayedLine line;
  // True time in ns from the line's start; each minute's second 0 lies a
  // minute's length after the one before.
  auto at = [&clocks](std::int64_t trueNs, std::int64_t utcNs) {
    return ClocksAt(clocks, trueNs, utcNs);
  };
  // With `from` 40 the first minute begins at -40 s, so its second 40 falls on true time 0.
  std::int64_t minuteStart = -std::int64_t{from} * kNsPerSecond; // true ns of second 0
  std::int64_t utcAtStart = 0;                                   // POSIX ns of the line's start
  bool first = true;
  std::int64_t end = 0;
  for (const PlayedMinute &m : minutes) {
    const std::vector<LineSecond> seconds = MinuteSeconds(m.telegram, LineShape{});
    const std::int64_t utcMinute = std::int64_t{m.receiptMinute} * 60 * kNsPerSecond;
    if (first) {
      utcAtStart = utcMinute + std::int64_t{from} * kNsPerSecond;
      first = false;
    }
    for (std::size_t s = static_cast<std::size_t>(&m == &minutes.front() ? from : 0);
         s < seconds.size(); ++s) {
      const std::int64_t secondStart = minuteStart + static_cast<std::int64_t>(s) * kNsPerSecond;
      // The leap second (60) has no pulse; every other second's POSIX time
      // is its minute's plus its number.
      const std::int64_t utc = utcMinute + static_cast<std::int64_t>(s) * kNsPerSecond;
      // The shift moves the pulse in true time and in UTC alike, but not the second it claims: a
      // pulse 30 ms late has trueUtcNs 30 ms above claimedUtcNs if its telegram names the right
      // minute.
      if (seconds[s].pulseMs > 0 && !m.lost[s]) {
        const std::int64_t shift = std::int64_t{m.shiftMs[s]} * kNsPerMs;
        const std::int64_t startNs = secondStart + shift;
        const std::int64_t endNs = startNs + std::int64_t{seconds[s].pulseMs} * kNsPerMs;
        PlayedPulse p;
        p.at = at(startNs, utc + shift);
        p.trueUtcNs = utc + shift;
        const std::int64_t named = m.namedMinute;
        p.claimedUtcNs = ((named - 1) * 60 + static_cast<std::int64_t>(s)) * kNsPerSecond;
        line.pulses.push_back(p);
        line.edges.push_back(LineEdge{true, p.at});
        line.edges.push_back(LineEdge{false, at(endNs, utc + shift + (endNs - startNs))});
      }
    }
    // A minute with a leap second takes 61 s of true time here, while utcMinute of the next grows
    // by only 60 s.
    minuteStart += static_cast<std::int64_t>(seconds.size()) * kNsPerSecond;
    end = minuteStart;
  }
  const std::int64_t tail = end + std::int64_t{tailMs} * kNsPerMs;
  line.end = at(tail, utcAtStart + tail); // after a leap second the POSIX time is a second less
  line.startUtcNs = utcAtStart;
  return line;
}

ChainRun RunChain(const PlayedLine &line) {
  ChainRun run;
  SignalChain chain;
  ChainOutput out;
  // The start lies 10 ms before the first edge, so time has moved on when that edge is fed. A line
  // without edges starts 10 ms before its end and gets no step at all.
  EdgeTime now = line.edges.empty() ? line.end : line.edges.front().at;
  now.raw -= 10 * kNsPerMs;
  now.real -= 10 * kNsPerMs;
  now.boot -= 10 * kNsPerMs;
  StartChain(chain, false, now);
  auto collect = [&run, &out] {
    run.samples.insert(run.samples.end(), out.samples.begin(), out.samples.end());
    run.seconds.insert(run.seconds.end(), out.seconds.begin(), out.seconds.end());
    run.minutes.insert(run.minutes.end(), out.minutes.begin(), out.minutes.end());
    out.Clear();
  };
  // Time in steps of 10 ms up to `until`, each clock moving with the raw one.
  auto advanceTo = [&](const EdgeTime &until) {
    // The boot clock keeps its distance from the raw one until the edge:
    // a suspend shows at once.
    while (now.raw + 10 * kNsPerMs < until.raw) {
      // More than 10 ms remain here, so the share stays below 1. With 40 ms to go the system clock
      // takes 1/4 of its distance, then 1/3 of the rest: equal steps, which spread a clock change
      // over the gap.
      const double f =
          static_cast<double>(10 * kNsPerMs) / static_cast<double>(until.raw - now.raw);
      now.real += std::llround(static_cast<double>(until.real - now.real) * f);
      now.raw += 10 * kNsPerMs;
      now.boot += 10 * kNsPerMs;
      AdvanceChain(chain, now, out);
      collect();
    }
  };
  for (const LineEdge &e : line.edges) {
    advanceTo(e.at);
    FeedEdge(chain, e, out);
    now = e.at;
    collect();
  }
  advanceTo(line.end);
  return run;
}

// The pointer leads into line.pulses and holds only while that vector is unchanged.
const PlayedPulse *PulseOf(const PlayedLine &line, const Sample &s) {
  for (const PlayedPulse &p : line.pulses) {
    if (p.at.raw == s.edge.raw) {
      return &p;
    }
  }
  return nullptr;
}

PlayedLine WithSampleNoise(const PlayedLine &line, const Clocks &clocks, int r, std::uint64_t seed,
                           std::int64_t fromNs, std::int64_t toNs) {
  PlayedLine noisy;
  noisy.pulses = line.pulses;
  noisy.end = line.end;
  noisy.startUtcNs = line.startUtcNs;
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> thousand(0, 999);
  std::uniform_int_distribution<int> coin(0, 1);
  const auto trueOf = [&clocks](std::int64_t raw) {
    return std::llround(static_cast<double>(raw - clocks.rawAtStart) / clocks.rawRate);
  };
  const std::int64_t endMs = trueOf(line.end.raw) / kNsPerMs;
  std::size_t next = 0;
  bool level = false;
  bool said = false;
  for (std::int64_t ms = 0; ms < endMs; ++ms) {
    // The line's own level in the middle of this millisecond.
    const std::int64_t mid = ms * kNsPerMs + kNsPerMs / 2;
    // An edge counts from the millisecond whose middle it does not pass: one at 100.4 ms moves to
    // 100 ms, one at 100.6 ms to 101 ms. Play's edges lie on whole milliseconds, so undisturbed
    // ones keep their raw time and PulseOf still finds them.
    while (next < line.edges.size() && trueOf(line.edges[next].at.raw) <= mid) {
      level = line.edges[next].active;
      ++next;
    }
    bool v = level;
    if (mid >= fromNs && mid < toNs && thousand(rng) < r) {
      // The random level equals the line's own half the time, so r = 100 flips about 5 % of the
      // milliseconds.
      v = coin(rng) != 0;
    }
    // The line counts as idle before it starts, so only an active first millisecond needs an edge.
    if (ms == 0) {
      said = v;
      if (v) {
        noisy.edges.push_back(LineEdge{true, ClocksAt(clocks, 0, line.startUtcNs)});
      }
      continue;
    }
    if (v != said) {
      const std::int64_t t = ms * kNsPerMs;
      noisy.edges.push_back(LineEdge{v, ClocksAt(clocks, t, line.startUtcNs + t)});
      said = v;
    }
  }
  return noisy;
}

std::int64_t TrueSecondAt(const PlayedLine &line, const Clocks &clocks, std::int64_t raw) {
  const double trueNs = static_cast<double>(raw - clocks.rawAtStart) / clocks.rawRate;
  return std::llround((static_cast<double>(line.startUtcNs) + trueNs) / 1e9);
}
