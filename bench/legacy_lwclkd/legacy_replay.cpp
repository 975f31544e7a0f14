// lwclkd_legacy_replay --replay FILE [--bit N] [--invert 0|1] [--verbose]:
// the chain lwclkd had before its decoder was made noise-tolerant (hard
// pulse lengths, a minute checked on its own, two agreeing minutes for the
// lock), frozen here so that the benchmarks run it side by side with
// today's. Its replay is lwclkd's own runner, with the same options and the
// same output.
#include <cstdio>
#include <string>

#include "legacy_lwclkd/minute_log.h"
#include "legacy_lwclkd/signal_chain.h"
#include "lwclkd/options.h"
#include "lwclkd/replay_runner.h"

int main(int argc, char **argv) {
  DaemonOptions o;
  const std::string usage = ParseOptions(argc, argv, o);
  if (!usage.empty() || o.replay.empty()) {
    std::fprintf(stderr,
                 "lwclkd_legacy_replay: %s\n"
                 "Usage: lwclkd_legacy_replay --replay FILE [--bit N] [--invert 0|1] [--verbose]\n",
                 usage.empty() ? "--replay FILE is needed" : usage.c_str());
    return 2;
  }
  ReplaySetup setup;
  setup.path = o.replay;
  setup.mask = BitMaskOf(o);
  setup.pattern = ActivePatternOf(o);
  setup.verbose = o.verbose;
  setup.program = "lwclkd_legacy_replay (the chain of lwclkd 1.0.0)";
  return ReplayLine<legacy::SignalChain, legacy::ChainOutput>(setup);
}
