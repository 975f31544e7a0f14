// A decoder's samples held up against the truth its line was made from:
// each sample is judged by the transmitted second whose true start lies
// nearest its edge; its label is right when it names that second.
#pragma once

#include <cstdint>
#include <vector>

#include "noise_line.h"
#include "replay_child.h"

struct RunFigures {
  double firstCorrectS = -1; // the first rightly labelled sample's edge, s from the file's start
  // The same, counted from the line's first clean second: a run that starts
  // inside an outage cannot lock before it ends. -1: none.
  double firstAfterClearS = -1;
  long samples = 0;
  long wrong = 0;         // labelled with another second than the nearest true one
  long episodes = 0;      // false locks: runs of wrongly labelled samples with no right one between
  long signalSeconds = 0; // transmitted pulse seconds outside outages
  long sampledSeconds = 0; // of them, those that gave a rightly labelled sample
  long far = 0;            // rightly labelled, but more than 20 ms from the true second
  std::vector<double>
      relockS; // after each outage's end, to the next right sample; -1: none before the next outage
  std::vector<std::int32_t> errorUs; // |edge - true start| of every rightly labelled sample
};

RunFigures Judge(const LineTruth &truth, const std::vector<ReplaySample> &samples);

// The q-quantile (0..1) of `values`, the lower one where it falls between
// two; "never" is given as infinity. -1 when there are none.
double Quantile(std::vector<double> values, double q);

// The 95 % one-sided upper bound (Clopper-Pearson) of a rate of which
// `k` were seen in `n` trials.
double UpperBound95(long k, long n);
