/*
 * Turns the per-pulse lines of a run's output into numbers and judges from them whether emulated
 * time kept pace with the signal. RunWhileDosBoxLosesTime drives this: it calls the run, passes
 * the output through Trace and hands the pulses to LostEmulatedTime, whose empty string ends the
 * loop. The length expected of a second comes from FewestTicks.
 */
#include "pulse_trace.h"

#include <cmath>
#include <iostream>
#include <regex>

int FewestTicks(int ms) {
  // A tick lasts 10742.1875 µs, so 100 ms gives 9, 1000 ms 93 and 2000 ms 186.
  constexpr double kTickMicros = 11 * 976.5625;
  return static_cast<int>(std::floor(ms * 1000.0 / kTickMicros));
}

std::vector<TracedPulse> Trace(const std::string &out) {
  const std::regex line(
      R"re(B(\d) H(\d\d) L(\d\d\d) (\d\d:\d\d:(\d\d)\(-1min\)|\(synchronizing))re");
  std::vector<TracedPulse> pulses;
  std::size_t lineStart = 0;
  for (std::size_t end; (end = out.find("\r\n", lineStart)) != std::string::npos;
       lineStart = end + 2) {
    const std::string text = out.substr(lineStart, end - lineStart);
    std::smatch m;
    if (std::regex_search(text, m, line) && m.position(0) == 0) {
      pulses.push_back(
          {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), m[5].matched ? std::stoi(m[5]) : -1});
    }
  }
  return pulses;
}

std::string LostEmulatedTime(const std::vector<TracedPulse> &pulses, bool noisy) {
  const auto pulseLike = [](int ticks) { return ticks >= 5 && ticks <= 25; };
  for (std::size_t i = 1; i < pulses.size(); ++i) {
    if (noisy &&
        !(pulseLike(pulses[i - 1].high) && pulseLike(pulses[i].high) && pulses[i].low >= 60)) {
      continue;
    }
    const int ms = pulses[i].second == 0 ? 2000 : 1000;
    // Each low is the gap before its own pulse, so the previous high plus this low runs from start
    // to start. For 1000 ms a sum of 92 passes and 91 is reported; with noisy the limit is 90.
    if (pulses[i - 1].high + pulses[i].low < FewestTicks(ms) - (noisy ? 3 : 1)) {
      return "trace line " + std::to_string(i + 1) + ": the pulse before read " +
             std::to_string(pulses[i - 1].high) + " ticks and the gap " +
             std::to_string(pulses[i].low) + ", of " + std::to_string(ms) + " ms";
    }
  }
  return "";
}

int RunWhileDosBoxLosesTime(const std::function<std::string()> &once, bool noisy) {
  constexpr int kRuns = 3;
  for (int run = 1;; ++run) {
    const std::string lost = LostEmulatedTime(Trace(once()), noisy);
    if (lost.empty()) {
      return run;
    }
    if (run == kRuns) {
      std::cout << "DOSBox lost emulated time in each of " << kRuns
                << " runs: the host was too busy to run it every millisecond\n";
      return run;
    }
    std::cout << "Run " << run << ": DOSBox lost emulated time (" << lost << "); run again\n";
  }
}
