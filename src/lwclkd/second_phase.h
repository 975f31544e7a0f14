// Where the second begins, found from many seconds. The bins fold onto one
// second (1000 phase bins) with forgetting, and the phase is where the fold
// correlates best with a second mark's shape: 100 ms active at the start of
// the second, idle from 300 ms on. A slow fold (a time constant of ten
// minutes) finds the phase under heavy noise, at several candidate periods
// at once, since the raw clock's rate may be off by a hundred parts in a
// million and a fold at the wrong rate smears the pulse; the best of them
// measures that rate. A fast fold (one minute) follows a step of the phase.
// The grid is the sequence of second starts the later stages read; where
// clean edges come, it follows them, else the folds.
#pragma once

#include <cstdint>

#include "lwclkd/edge_time.h"

inline constexpr int kPhaseBins = 1000;
inline constexpr double kBinNsHalf = 500000.0; // the middle of a 1 ms bin
// Candidate periods of the slow fold, kRateStep apart around the centre.
inline constexpr int kRates = 7;
inline constexpr double kRateStep = 40e-6;

struct Fold {
  double periodNs = 1e9;
  double secondStartRaw = 0; // raw time at which the fold's current second began
  float level[kPhaseBins] = {};
  double weight = 0;             // decayed count of seconds folded
  double weightSq = 0;           // and of their squares, for the effective count
  float square[kPhaseBins] = {}; // decayed sum of squared levels, for the spread
};

// What a fold says about the phase.
struct FoldPeak {
  bool found = false;  // significant: a mark's shape where no signal would give it
  int bin = 0;         // the best phase bin
  double startNs = 0;  // raw time of the pulse start in the fold's current second
  double snr = 0;      // the peak's height in standard errors
  double contrast = 0; // mean level of the mark window less the idle window's
  double activeLevel = 0, idleLevel = 0;
  double dipSnr = 0;   // the deepest inverted shape, in standard errors
  double spreadMs = 0; // the estimate's own uncertainty
};

struct SecondPhase {
  double centerPeriodNs = 1e9;
  Fold slow[kRates];
  Fold fast;
  std::int64_t foldedSeconds = 0; // fast fold seconds since start
  // The estimate in use.
  bool found = false;
  bool fromFast = false;
  FoldPeak peak;
  FoldPeak slowPeak; // the best slow fold's, looked at every 10 s
  int bestRate = kRates / 2;
  std::int64_t rateSince = 0; // fast seconds with bestRate off centre
  // The grid: second `gridIndex` begins at raw time gridStart.
  double gridStart = 0;
  double gridPeriod = 1e9;
  std::int64_t gridIndex = 0;
  double gridJumpNs = 0; // the last step of the grid (0: none since the last look)
  // Clean edges close to the grid: their offsets steer it.
  double edgeOffsetNs = 0;
  std::int16_t edgeRun = 0; // consecutive seconds with such an edge
  // Rate from clean edges: the first and the last of a run of them.
  double runFirstRaw = 0, runLastRaw = 0;
  std::int64_t runFirstIndex = 0, runLastIndex = 0;
};

void StartPhase(SecondPhase &p, std::int64_t raw);

// One whole bin of the line, beginning at raw time `binStartRaw`, its level
// 0 to 1.
void FoldBin(SecondPhase &p, std::int64_t binStartRaw, float level);

// Once a fold second has ended: the phase looked for again in the folds.
void UpdatePhase(SecondPhase &p);

// The grid's next second: called when second gridIndex has been read.
// `edgeOffsetNs`: where a clean first edge of that second's pulse lay from
// the grid's start, when one was seen close to it (hasEdge).
void AdvanceGrid(SecondPhase &p, bool hasEdge, double edgeOffsetNs);

// The peak of one fold, with the fold's second mapped to raw time.
FoldPeak PeakOf(const Fold &f);

// The rate the phase has found against the raw clock: the transmitter's
// second in raw nanoseconds.
double MeasuredPeriod(const SecondPhase &p);
