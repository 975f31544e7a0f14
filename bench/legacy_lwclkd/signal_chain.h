// The receiver line's edges to samples: pulses, minutes, the lock, and what
// each second and each minute gave, for the log. No clock is read here: the
// edges carry their times, and the chain is told how far time has come.
#pragma once

#include <cstdint>
#include <vector>

#include "legacy_lwclkd/edge_time.h"
#include "legacy_lwclkd/minute_assembly.h"
#include "legacy_lwclkd/minute_lock.h"
#include "legacy_lwclkd/pulse_assembly.h"

namespace legacy {

// One verified second edge, for the time daemon.
struct Sample {
  EdgeTime edge;
  UtcSecond label;
  std::int16_t leap = 0;     // 1 while a leap second's insertion is announced
  std::int64_t offsetNs = 0; // the second's UTC less the edge's system time
};

// What one pulse gave, for --verbose.
struct SecondReport {
  Pulse pulse;
  std::int16_t second = -1; // its number in the telegram, -1 when not numbered
  EdgeLabel label;
};

// One minute of the log.
struct MinuteReport {
  bool haveTelegram = false; // a telegram ended during the minute
  ReceivedMinute telegram;
  MinuteVerdict verdict = MinuteVerdict::Failed;
  std::int32_t expected = -1; // Disagrees: the minute the lock expected it to name
  bool locked = false;        // the counts below are for the lock's minute `minute`
  std::int32_t minute = 0;
  std::int16_t sent = 0;
  std::int16_t missed = 0; // pulse seconds of the minute without a sample
  std::int16_t samples = 0;
  std::int64_t medianNs = 0; // of the samples' offsets
  std::int64_t spreadNs = 0; // largest less smallest
  bool held = false;         // samples held after an unsure leap second
  const char *note = "";     // the lock ended, or the machine was suspended
};

struct ChainOutput {
  std::vector<Sample> samples;
  std::vector<SecondReport> seconds;
  std::vector<MinuteReport> minutes;
  void Clear() {
    samples.clear();
    seconds.clear();
    minutes.clear();
  }
};

struct SignalChain {
  PulseAssembly pulses;
  MinuteAssembly framing;
  MinuteLock lock;
  bool started = false;
  EdgeTime last; // the latest time the chain was given
  // The minute being logged: the lock's minute `logMinute` while locked,
  // else the time since the last line.
  bool logLocked = false;
  std::int32_t logMinute = 0;
  std::int64_t logSinceRaw = 0;
  MinuteReport report;
  std::int64_t offsets[61] = {};
};

// The first reading of the line, at `at`: the chain starts there.
void StartChain(SignalChain &chain, bool active, const EdgeTime &at);

// One edge of the line (times never before the last ones given).
void FeedEdge(SignalChain &chain, const LineEdge &edge, ChainOutput &out);

// Time has come to `now` without an edge.
void AdvanceChain(SignalChain &chain, const EdgeTime &now, ChainOutput &out);

// The raw time by which AdvanceChain has something to do.
std::int64_t ChainDeadline(const SignalChain &chain);

// Where the lock expects the next pulse to begin, at or after `raw` less
// the edges' window; -1 without a lock.
std::int64_t NextExpectedEdge(const SignalChain &chain, std::int64_t raw);

} // namespace legacy
