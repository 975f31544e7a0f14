// Receiver lines for lwclkd's tests, as edges with their times on the three
// clocks: minute telegrams of the tests' encoder, one after the other, each
// pulse knowing the UTC second it truly begins and the one its telegram
// claims. The clocks are the test's: the raw clock may run fast, the system
// clock may be stepped or change its rate, the machine may be suspended.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "dcf77_signal.h"
#include "lwclkd/edge_time.h"
#include "lwclkd/signal_chain.h"

// One telegram of the line: sent during UTC minute `receiptMinute` (whose
// second 0 its pulse 0 begins), with the telegram's own bits.
struct PlayedMinute {
  std::int32_t receiptMinute = 0;
  std::int32_t namedMinute = 0; // the UTC minute the telegram names (receipt + 1 when true)
  Telegram telegram{};
  // Per second: ms to move the pulse's start by (jitter), and whether the
  // pulse is dropped.
  int shiftMs[61] = {};
  bool lost[61] = {};
};

// Telegrams for `count` consecutive minutes from the one received during
// UTC minute `receipt` on: the first announces receipt + 1, in the German
// zone of its date (CET or CEST by the EU rule, the announcement bit in the
// hour before a change), leap seconds as `leapYear`-`leapMonth` gives one
// (0: none).
std::vector<PlayedMinute> Minutes(std::int32_t receipt, int count, int leapYear = 0,
                                  int leapMonth = 0);

struct Clocks {
  std::int64_t rawAtStart = 1'000'000'000'000; // raw clock at the line's start
  double rawRate = 1.0;                        // raw seconds per true second
  std::int64_t systemLagNs = 250'000'000;      // the system clock behind UTC
  // Added to the system clock at true time t (ns since the line's start):
  // steps and rate changes of a time daemon.
  std::function<std::int64_t(std::int64_t)> systemChange = {};
  // How long the raw clock has stood still by true time t (a suspend); the
  // boot clock runs on.
  std::function<std::int64_t(std::int64_t)> suspended = {};
};

struct PlayedPulse {
  std::int64_t trueUtcNs = 0;    // POSIX time at which the pulse truly began
  std::int64_t claimedUtcNs = 0; // the second its telegram gives it
  EdgeTime at;
};

struct PlayedLine {
  std::vector<LineEdge> edges;
  std::vector<PlayedPulse> pulses;
  EdgeTime end;                // the clocks when the line ends
  std::int64_t startUtcNs = 0; // POSIX ns of the line's start
};

// The line from second `from` of the first telegram to the end of the last,
// and `tailMs` of idle line after it.
PlayedLine Play(const std::vector<PlayedMinute> &minutes, const Clocks &clocks, int from = 0,
                int tailMs = 500);

// Adds an edge of noise to the line, in time order.
void AddEdge(PlayedLine &line, const LineEdge &edge);

// The same line with each millisecond replaced by a random level with
// probability r/1000 (the benchmark's noise model), the edges remade on the
// clocks (which must have no suspend). The pulses stay as the truth. Only
// the milliseconds from `fromNs` to `toNs` of true time, where given.
PlayedLine WithSampleNoise(const PlayedLine &line, const Clocks &clocks, int r, std::uint64_t seed,
                           std::int64_t fromNs = 0,
                           std::int64_t toNs = std::numeric_limits<std::int64_t>::max());

// The POSIX second whose start lies nearest the edge at raw time `raw`, by
// the clocks alone: the truth for a sample whatever edge gave it.
std::int64_t TrueSecondAt(const PlayedLine &line, const Clocks &clocks, std::int64_t raw);

// The clocks at true time `trueNs` after the line's start, whose UTC is `utcNs`.
EdgeTime ClocksAt(const Clocks &clocks, std::int64_t trueNs, std::int64_t utcNs);

// What the chain gave for a whole line: the edges fed in order, time
// advanced between them in steps of 10 ms, as a waiting daemon would.
struct ChainRun {
  std::vector<Sample> samples;
  std::vector<SecondReport> seconds;
  std::vector<MinuteReport> minutes;
};
ChainRun RunChain(const PlayedLine &line);

// The pulse a sample was made from, by its edge's raw time; nullptr when
// the sample came from no pulse of the line (a spike).
const PlayedPulse *PulseOf(const PlayedLine &line, const Sample &s);
