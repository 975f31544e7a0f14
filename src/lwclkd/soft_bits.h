// Each second's evidence, read from the bins against the grid: the level of
// its mark window (0 to 100 ms after the phase), of its bit window (100 to
// 200 ms, where a 1 bit's pulse goes on and a 0 bit's has ended) and of its
// idle rest (300 to 900 ms). From them, with level statistics learnt from
// the seconds whose content is known (bit 0 is 0, bit 20 is 1, second 59
// has no mark, every other second has one), a log-likelihood ratio for the
// bit and one for the mark: soft bits, not a pulse's measured length.
//
// The statistics are two Gaussians per question (1 or 0; mark or none),
// mixed with a share of seconds that show the other answer outright (a
// pulse of the wrong length, a lost pulse: `flip`) and a share of seconds
// whose level says nothing (spikes, a burst: uniform). So no second, however
// clean it looks, counts for more than the flips allow, and a level far
// from both answers counts for nothing.
#pragma once

#include <cstdint>

#include "lwclkd/level_bins.h"

// A second's windows, in bins (ms) after its start: the mark every pulse
// has, the rest of a 1 bit's pulse, and the idle line past every pulse. The
// fold finds the phase with the same windows, so its levels are the soft
// bits' priors.
inline constexpr int kMarkFrom = 0, kMarkTo = 100;
inline constexpr int kBitFrom = 100, kBitTo = 200;
inline constexpr int kIdleFrom = 300, kIdleTo = 900;

struct SecondStats {
  float mark = 0;   // mean level, 0 to 1, of the mark window
  float bit = 0;    // of the bit window
  float idle = 0;   // of the idle window
  bool flat = true; // no edge in the second or the 1.5 s before: the line says nothing
};

// The second beginning at raw time `start`, its bins read from `bins`
// (they must reach start + 900 ms, the idle window's end).
SecondStats StatsOf(const LevelBins &bins, double start, double period);

// One Gaussian learnt from the seconds of one answer, with forgetting.
struct LevelClass {
  double weight = 0; // decayed count of seconds
  double sum = 0;
  double sumSq = 0;
};

struct LevelModel {
  // Bit window: [0] a 0 bit, [1] a 1 bit.
  LevelClass bitClass[2];
  // Mark window: [0] no mark, [1] a mark.
  LevelClass markClass[2];
  // Priors from the fold, until the classes have seconds of their own.
  double activeLevel = 1;
  double idleLevel = 0;
  double priorSigma = 0.5;
  // Shares of outright flips, learnt from the known seconds, and of the
  // seconds that say nothing.
  double bitFlips = 0, bitFlipSeen = 0; // decayed flip count and seconds
  double markFlips = 0, markFlipSeen = 0;
};

// The fold's levels (its mark and idle windows' means) and the per-second
// spread of its mark window: the model's start before any second is known.
void SetPriors(LevelModel &m, double activeLevel, double idleLevel, double sigma);

// ln(p(level | 1 bit) / p(level | 0 bit)).
double BitLlr(const LevelModel &m, const SecondStats &s);
// ln(p(level | no mark) / p(level | a mark)).
double NoMarkLlr(const LevelModel &m, const SecondStats &s);

// A second whose bit or mark is known: the statistics learn from it.
void LearnBit(LevelModel &m, const SecondStats &s, int bit);
// Only the share of flips, from a second whose bit a hypothesis predicts.
void LearnFlips(LevelModel &m, const SecondStats &s, int bit);
void LearnMark(LevelModel &m, const SecondStats &s, bool marked);

// The shares of outright flips the model now assumes, for the log and the
// margin's derivation.
double BitFlipShare(const LevelModel &m);
double MarkFlipShare(const LevelModel &m);

// What one 1/0 decision is worth at best (the log-likelihood ratio of a
// clean second), and how far apart the two answers lie in standard
// deviations: the soft bits' quality, for the log.
double BitStrength(const LevelModel &m);
double BitSeparation(const LevelModel &m);

// The contrast of a second with a mark (mark window less idle window) and
// its spread from second to second, for the presence.
double MarkContrast(const LevelModel &m);
double MarkSpread(const LevelModel &m);

// The integral of p(level | 0)^(1-s) p(level | 1)^s over the levels, for
// the bit model's densities: what one bit in which two hypotheses differ
// contributes to the Chernoff bound on one of them overtaking the other.
double BitOverlap(const LevelModel &m, double s);
