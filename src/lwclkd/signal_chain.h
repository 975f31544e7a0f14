// The receiver line's edges to samples: levels in 1 ms bins, the second's
// phase from many seconds, each second's soft evidence, the minute's
// position, the time by maximum likelihood over many minutes, the lock and
// its labels, and one sample for each second whose pulse's first edge is
// seen where the phase says. No clock is read here: the edges carry their
// times, and the chain is told how far time has come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/telegram_fields.h"
#include "lwclkd/edge_samples.h"
#include "lwclkd/edge_time.h"
#include "lwclkd/level_bins.h"
#include "lwclkd/minute_position.h"
#include "lwclkd/second_history.h"
#include "lwclkd/second_phase.h"
#include "lwclkd/signal_presence.h"
#include "lwclkd/soft_bits.h"
#include "lwclkd/time_lock.h"

// One second edge for the time daemon.
struct Sample {
  EdgeTime edge;
  UtcSecond label;
  std::int16_t leap = 0;     // 1 while a leap second's insertion is announced
  std::int64_t offsetNs = 0; // the second's UTC less the edge's system time
};

// What one second gave, for --verbose.
struct SecondReport {
  std::int64_t index = 0; // of the grid
  bool labelled = false;
  UtcSecond label;
  bool present = false;        // the signal is there (judged from the seconds around it)
  std::int16_t predicted = -1; // the bit the lock's time has here: 0, 1 or -1 (none)
  double bitLlr = 0;           // ln p(1)/p(0)
  double noMarkLlr = 0;        // ln p(no mark)/p(mark)
  PulseEdge edge;              // the pulse's first edge close to the phase
  bool sent = false;
  const char *notSent = "";  // why not, when labelled
  std::int64_t offsetNs = 0; // the sample's, when sent
  std::int16_t leap = 0;
};

// How the line looks where no DCF77 signal is found on it.
enum class LineDiagnosis : std::uint8_t {
  None,
  Flat,     // it never changes
  Inverted, // the second marks show as idle: the other --invert
  NoMarks,  // it changes, but not at the start of every second
};

// One minute of the log.
struct MinuteReport {
  // The telegram of the minute, by its soft bits' signs (positions known).
  bool haveTelegram = false;
  std::int16_t bits[kTelegramBits] = {};
  DcfTime time = {};
  bool checksPass = false;
  SecondCheck check;
  // The lock's minute, when locked.
  bool locked = false;
  std::int32_t minute = 0; // UTC
  std::int16_t sent = 0;
  std::int16_t missed = 0; // pulse seconds of the minute without a sample
  std::int16_t samples = 0;
  std::int64_t medianNs = 0; // of the samples' offsets
  std::int64_t spreadNs = 0; // largest less smallest
  bool held = false;         // samples held: a leap second's count, a contradiction
  bool contradicted = false;
  // The reception.
  std::int16_t present = 0; // seconds of the minute the signal was there
  std::int16_t marks = 0;   // seconds with a clear mark
  std::int16_t flat = 0;    // seconds in which the line did not change
  bool phaseFound = false;
  double phaseSpreadMs = 0;
  double bitSeparation = 0; // the two bit levels' distance in standard deviations
  double bitFlips = 0;      // the share of seconds taken to show the other bit outright
  bool positionDecided = false;
  double positionMargin = 0;
  double margin = 0;           // the time search's lead over the runner-up
  double needed = kTimeMargin; // the lead the union bound last asked for
  std::int16_t minutesSearched = 0;
  LineDiagnosis diagnosis = LineDiagnosis::None;
  LockEvent event = LockEvent::None;
  const char *note = ""; // the lock ended, or the machine was suspended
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

// A second read but not yet judged: its presence is known kPresenceAhead
// seconds later.
struct PendingSecond {
  std::int64_t index = -1;
  SecondStats stats;
  SecondReport report;
};

struct SignalChain {
  LevelBins bins;
  SecondPhase phase;
  LevelModel model;
  Presence presence;
  SecondHistory history;
  MinutePosition position;
  // A lock lost to a long outage leaves its minute position behind while the
  // grid runs on where the last present second put it: the grid's index
  // still counts the transmitter's seconds, and the next lock needs only
  // the time. Where the grid has moved from that course by more than a
  // tenth of a second it may have slipped one, and the position goes.
  bool positionCarried = false;
  double anchorStart = 0; // the grid at the last present second
  std::int64_t anchorIndex = 0;
  double anchorPeriod = 0;
  TimeLock lock;
  EdgeWindow window;
  bool started = false;
  EdgeTime last;           // the latest time the chain was given
  std::int64_t folded = 0; // bins taken into the folds
  // The grid second being read: its pulse edge judged yet, and what it gave.
  bool edgeJudged = false;
  SecondReport current;
  PendingSecond pending[kPresenceAhead + 1];
  double markSpread = 0.5; // a second's mark-window spread, for the presence
  double markVariance = 0;
  std::int32_t markSeconds = 0;
  // The log's minute: the lock's minute `logMinute` while locked, else the
  // 60 seconds since logFrom.
  bool logLocked = false;
  std::int32_t logMinute = 0;
  std::int16_t logFirstDue = 0; // the first second of it a sample was due for
  std::int64_t logFrom = 0;
  MinuteReport report;
  std::int64_t offsets[62] = {};
  std::int16_t offsetCount = 0;
  // Samples of the minute after the logged one, which the log reaches later.
  std::int16_t nextSent = 0;
  std::int64_t nextOffsets[62] = {};
  std::int16_t nextOffsetCount = 0;
};

// The first reading of the line, at `at`: the chain starts there.
void StartChain(SignalChain &chain, bool active, const EdgeTime &at);

// One edge of the line (times never before the last ones given).
void FeedEdge(SignalChain &chain, const LineEdge &edge, ChainOutput &out);

// Time has come to `now` without an edge.
void AdvanceChain(SignalChain &chain, const EdgeTime &now, ChainOutput &out);

// The raw time by which AdvanceChain has something to do.
std::int64_t ChainDeadline(const SignalChain &chain);

// Where the phase puts the start of the second under way (until 250 ms
// after it, past its mark and bit windows) or of the next one; -1 while no
// phase is known.
std::int64_t NextExpectedEdge(const SignalChain &chain, std::int64_t raw);

// The chain's state in a few words, for a log line on request.
std::string ChainStateText(const SignalChain &chain);
