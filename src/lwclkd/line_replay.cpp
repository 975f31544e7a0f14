#include "lwclkd/line_replay.h"

#include "lwclkd/minute_log.h"
#include "lwclkd/replay_runner.h"
#include "lwclkd/signal_chain.h"

int RunReplay(const DaemonOptions &o) {
  ReplaySetup setup;
  setup.path = o.replay;
  setup.mask = BitMaskOf(o);
  setup.pattern = ActivePatternOf(o);
  setup.verbose = o.verbose;
  setup.program = std::string("lwclkd ") + LWCLK_VERSION;
  return ReplayLine<SignalChain, ChainOutput, LineEdge>(setup);
}
