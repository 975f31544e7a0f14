// Decoders run as `--replay -` child processes, all fed the same line-file
// text on their standard input as it is made, their sample lines read as
// they come: no file holds the input, however long it is. Each child's CPU
// time and peak private memory are measured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "replay_samples.h"

struct DecoderRun {
  std::vector<ReplaySample> samples;
  double cpuSeconds = 0;   // user and system, from the child's rusage
  long peakAnonKiB = 0;    // the most Anonymous seen (smaps_rollup): the memory of its own
  long peakPrivateKiB = 0; // the most Private_Dirty seen
  long peakRssKiB = 0;     // VmHWM: every page touched, the shared libraries' too
  int status = -1;         // exit status; -1: ended by a signal or not started
  std::string errTail;     // the end of its standard error
  std::string fault;       // "" or what went wrong with the run itself
};

// Starts each of `commands` (argv) at once, gives each the text that `next`
// makes (next(buffer, room) returns its length, 0 at the end) and waits
// for their ends. A child that ends early takes no more: the caller
// ignores SIGPIPE.
std::vector<DecoderRun> FeedDecoders(const std::vector<std::vector<std::string>> &commands,
                                     const std::function<std::size_t(char *, std::size_t)> &next);
