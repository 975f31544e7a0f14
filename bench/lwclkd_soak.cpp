// Soak of lwclkd's verifier and labelling at simulated speed: the noise
// soak's signals (noise_signal: seeded jitter, lost pulses, spikes, bit
// errors, stuck lines) as the line's edges into lwclkd's chain, with a raw
// clock that runs off by up to 300 parts in a million and a system clock
// that lags, is stepped and changes its rate, as a time daemon does. Each
// sample's second is held up against the second its edge truly began in:
// a sample labelled with any other is wrongly labelled (goal: none). It
// counts the share of minutes that gave samples, the samples' distance from
// their true second, and the CPU time per edge.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conditions.h"
#include "lwclkd/signal_chain.h"
#include "noise_signal.h"

namespace {

struct Options {
  double minutes = 10000;
  std::uint64_t seed = 1;
  int jobs = 0;
  int runMinutes = 60;
  long maxWrong = -1; // wrongly labelled samples allowed; < 0: any
};

struct RunResult {
  double minutes = 0;
  long edges = 0;
  long samples = 0;
  long wrong = 0;
  long farOff = 0;          // samples more than 10 ms from their true second
  std::int64_t worstNs = 0; // the farthest
  long minutesWithSamples = 0;
  long verified = 0, disagreeing = 0, locks = 0, failed = 0;
  double firstSampleSeconds = -1; // into the run
  std::string firstWrong;
};

// POSIX seconds of the UTC minute `m` names (German legal time and its
// zone flag), by the C library: independent of the code under test.
std::int64_t PosixOf(const DcfMinute &m) {
  tm t{};
  t.tm_year = m.year - 1900;
  t.tm_mon = m.month - 1;
  t.tm_mday = m.day;
  t.tm_hour = m.hour;
  t.tm_min = m.minute;
  return static_cast<std::int64_t>(timegm(&t)) - (m.summer ? 7200 : 3600);
}

RunResult RunOne(std::uint64_t seed, int runMinutes) {
  RunResult r;
  std::mt19937_64 rng(seed);
  const Impairments imp = Choose(rng, runMinutes * 60000);
  const Signal signal = MakeSignal(runMinutes, imp, rng);
  r.minutes = runMinutes;

  // The clocks, from a stream of their own.
  std::mt19937_64 clockRng(seed ^ 0x6c77636c6b64ull);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double rawRate = 1.0 + (u(clockRng) - 0.5) * 600e-6;
  const std::int64_t lagNs = static_cast<std::int64_t>((u(clockRng) - 0.5) * 1e9);
  const bool stepped = u(clockRng) < 0.3;
  const std::int64_t stepAtNs = static_cast<std::int64_t>(u(clockRng) * runMinutes * 60e9);
  const std::int64_t stepNs = static_cast<std::int64_t>((u(clockRng) - 0.5) * 2e9);
  const double slew = (u(clockRng) - 0.5) * 1e-3;
  // Virtual 0 lies leadMs after the first telegram began, which was
  // received in the minute before the one it names.
  const std::int64_t utcAtZeroNs =
      (PosixOf(signal.minutes[0]) - 60) * 1'000'000'000 + std::int64_t{signal.leadMs} * 1'000'000;
  auto clocksAt = [&](std::int64_t t) {
    EdgeTime at;
    at.raw = 1'000'000'000'000 + std::llround(static_cast<double>(t) * rawRate);
    at.boot = at.raw;
    std::int64_t change = 0;
    if (stepped && t > stepAtNs) {
      change = stepNs + std::llround(static_cast<double>(t - stepAtNs) * slew);
    }
    at.real = utcAtZeroNs + t - lagNs + change;
    return at;
  };

  SignalChain chain;
  ChainOutput out;
  StartChain(chain, signal.active.empty() ? false : signal.active[0] != 0, clocksAt(0));
  std::set<std::int64_t> minutesWithSamples;
  // The raw clock's time back to the true one.
  auto trueOf = [&](std::int64_t raw) {
    return static_cast<double>(raw - 1'000'000'000'000) / rawRate;
  };
  auto take = [&]() {
    for (const Sample &s : out.samples) {
      ++r.samples;
      const double trueNs = trueOf(s.edge.raw);
      const double utcNs = static_cast<double>(utcAtZeroNs) + trueNs;
      const std::int64_t second = std::llround(utcNs / 1e9);
      const std::int64_t label = PosixSecondOf(s.label);
      if (label != second) {
        if (r.wrong++ == 0) {
          char text[160];
          std::snprintf(text, sizeof text, "at %.3f s into the run: labelled %lld, truly %lld",
                        trueNs / 1e9, static_cast<long long>(label),
                        static_cast<long long>(second));
          r.firstWrong = text;
        }
      }
      const std::int64_t off = std::llround(utcNs - static_cast<double>(label) * 1e9);
      const std::int64_t distance = off < 0 ? -off : off;
      r.worstNs = std::max(r.worstNs, distance);
      r.farOff += distance > 10'000'000 ? 1 : 0;
      minutesWithSamples.insert(label / 60);
      if (r.firstSampleSeconds < 0) {
        r.firstSampleSeconds = trueNs / 1e9;
      }
    }
    for (const MinuteReport &m : out.minutes) {
      r.locks += m.event == LockEvent::Locked ? 1 : 0;
      r.disagreeing += m.event == LockEvent::Contradicted ? 1 : 0;
      if (m.haveTelegram) {
        r.verified += m.checksPass ? 1 : 0;
        r.failed += m.checksPass ? 0 : 1;
      }
    }
    out.Clear();
  };
  auto advanceTo = [&](std::int64_t raw) {
    for (std::int64_t d = ChainDeadline(chain); d < raw; d = ChainDeadline(chain)) {
      EdgeTime now = clocksAt(std::llround(trueOf(d)));
      now.raw = d;
      AdvanceChain(chain, now, out);
      take();
    }
  };
  for (std::size_t ms = 1; ms < signal.active.size(); ++ms) {
    if (signal.active[ms] == signal.active[ms - 1]) {
      continue;
    }
    const EdgeTime at = clocksAt(static_cast<std::int64_t>(ms) * 1'000'000);
    advanceTo(at.raw);
    FeedEdge(chain, LineEdge{signal.active[ms] != 0, at}, out);
    ++r.edges;
    take();
  }
  advanceTo(clocksAt(static_cast<std::int64_t>(signal.active.size()) * 1'000'000).raw);
  r.minutesWithSamples = static_cast<long>(minutesWithSamples.size());
  return r;
}

bool Parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--minutes" && more) {
      o.minutes = std::atof(argv[++i]);
    } else if (a == "--seed" && more) {
      o.seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--jobs" && more) {
      o.jobs = std::atoi(argv[++i]);
    } else if (a == "--run-minutes" && more) {
      o.runMinutes = std::atoi(argv[++i]);
    } else if (a == "--max-wrong" && more) {
      o.maxWrong = std::atol(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--minutes N] [--seed S] [--jobs J] [--run-minutes M] "
                   "[--max-wrong N]\n",
                   argv[0]);
      return false;
    }
  }
  if (o.jobs <= 0) {
    o.jobs = CoreCount();
  }
  if (o.runMinutes < 4) {
    o.runMinutes = 4;
  }
  return true;
}

double Share(double part, double whole) {
  return whole > 0 ? 100.0 * part / whole : 0.0;
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    return 2;
  }
  std::printf("== lwclkd soak: verifier and labelling ==\n");
  PrintConditions(stdout);
  std::printf("soak: at least %.0f simulated minutes, seed %llu, %d jobs, runs of %d minutes\n",
              o.minutes, static_cast<unsigned long long>(o.seed), o.jobs, o.runMinutes);
  std::fflush(stdout);
  const auto started = std::chrono::steady_clock::now();
  const std::clock_t cpuStarted = std::clock();
  // Runs enough for the minutes, their number fixed by the seed alone.
  const std::size_t runs =
      static_cast<std::size_t>(std::ceil(o.minutes / static_cast<double>(o.runMinutes)));
  std::vector<RunResult> results(runs);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < o.jobs; ++j) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < runs; i = next++) {
        results[i] = RunOne(RunSeed(o.seed, i), o.runMinutes);
      }
    });
  }
  for (auto &w : workers) {
    w.join();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpu = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;

  RunResult all;
  double firstSample = 0;
  long runsWithSamples = 0;
  for (const RunResult &r : results) {
    all.minutes += r.minutes;
    all.edges += r.edges;
    all.samples += r.samples;
    all.wrong += r.wrong;
    all.farOff += r.farOff;
    all.worstNs = std::max(all.worstNs, r.worstNs);
    all.minutesWithSamples += r.minutesWithSamples;
    all.verified += r.verified;
    all.disagreeing += r.disagreeing;
    all.locks += r.locks;
    all.failed += r.failed;
    if (r.firstSampleSeconds >= 0) {
      firstSample += r.firstSampleSeconds;
      ++runsWithSamples;
    }
  }
  std::printf("\nruns: %zu, %.0f simulated minutes, %ld edges, wall %.1f s, CPU %.1f s "
              "(%.2f us per edge)\n",
              runs, all.minutes, all.edges, wall, cpu, all.edges > 0 ? cpu * 1e6 / all.edges : 0.0);
  std::printf("telegrams: %ld pass their checks, %ld locks made, %ld contradictions, %ld fail\n",
              all.verified, all.locks, all.disagreeing, all.failed);
  std::printf("samples: %ld, %.2f %% of the pulse seconds (59 a minute)\n", all.samples,
              Share(static_cast<double>(all.samples), all.minutes * 59));
  std::printf("minutes that gave samples: %ld, %.2f %%\n", all.minutesWithSamples,
              Share(static_cast<double>(all.minutesWithSamples), all.minutes));
  std::printf("runs that gave samples: %ld of %zu, the first %.1f s into the run on average\n",
              runsWithSamples, runs, runsWithSamples > 0 ? firstSample / runsWithSamples : 0.0);
  std::printf("samples more than 10 ms from their second: %ld; the farthest %.1f ms\n", all.farOff,
              static_cast<double>(all.worstNs) / 1e6);
  std::printf("wrongly labelled samples: %ld\n", all.wrong);
  for (std::size_t i = 0; i < runs; ++i) {
    if (results[i].wrong > 0) {
      std::printf("  run %zu (seed %llu): %ld wrong, the first %s\n", i,
                  static_cast<unsigned long long>(RunSeed(o.seed, i)), results[i].wrong,
                  results[i].firstWrong.c_str());
    }
  }
  std::printf("\nfigures: seed %llu, minutes %.0f, samples %ld, wrong %ld, minutes with samples "
              "%.2f %%\n",
              static_cast<unsigned long long>(o.seed), all.minutes, all.samples, all.wrong,
              Share(static_cast<double>(all.minutesWithSamples), all.minutes));
  const bool failed = o.maxWrong >= 0 && all.wrong > o.maxWrong;
  if (o.maxWrong >= 0) {
    std::printf("wrongly labelled samples: %ld, allowed %ld%s\n", all.wrong, o.maxWrong,
                failed ? ": TOO MANY" : "");
  }
  std::printf("\nsoak %s\n", failed ? "FAILED" : "passed");
  return failed ? 1 : 0;
}
