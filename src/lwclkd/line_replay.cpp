/*
 * Fills a ReplaySetup from the options and hands it to ReplayLine, which runs it through
 * SignalChain. Mask and pattern come from the helpers the recording uses too; a picture path adds
 * a ReceptionPicture to the run.
 */
#include "lwclkd/line_replay.h"

#include "lwclkd/minute_log.h"
#include "lwclkd/reception_picture.h"
#include "lwclkd/replay_runner.h"
#include "lwclkd/signal_chain.h"

int RunReplay(const DaemonOptions &o) {
  ReplaySetup setup;
  setup.path = o.replay;
  setup.mask = BitMaskOf(o);
  setup.pattern = ActivePatternOf(o);
  setup.verbose = o.verbose;
  setup.program = std::string("lwclkd ") + LWCLK_VERSION;
  if (o.picture.empty()) {
    return ReplayLine<SignalChain, ChainOutput>(setup);
  }
  static ReceptionPicture picture; // its raster and fold are too large for a stack
  picture.path = o.picture;
  picture.input = o.replay;
  picture.inputName = o.replay == "-" ? "standard input" : o.replay;
  return ReplayLine<SignalChain, ChainOutput>(setup, picture);
}
