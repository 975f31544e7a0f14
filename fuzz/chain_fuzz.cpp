// lwclkd's chain from edges to samples under any line: each byte is one
// level held 1 + 4 x byte milliseconds, the levels alternating, fed as a
// live run feeds the chain (every deadline up to the next edge met). It must
// never crash, never read or write astray, and never give two samples for
// one second or a sample at a time it was not given.
#include <cstddef>
#include <cstdint>
#include <set>

#include "fuzz_check.h"
#include "lwclkd/signal_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static SignalChain chain; // too large for the fuzzer's stack
  ChainOutput out;
  EdgeTime at;
  at.raw = at.real = at.boot = 1'000'000'000'000;
  StartChain(chain, false, at);
  std::set<std::int64_t> seconds;
  std::int64_t lastSampleRaw = -1;
  const auto take = [&]() {
    for (const Sample &s : out.samples) {
      FuzzRequire(seconds.insert(PosixSecondOf(s.label)).second, "two samples for one second");
      FuzzRequire(s.edge.raw <= at.raw && s.edge.raw > lastSampleRaw,
                  "a sample out of order or ahead of the line");
      lastSampleRaw = s.edge.raw;
    }
    out.Clear();
  };
  bool level = false;
  for (std::size_t i = 0; i < size; ++i) {
    const std::int64_t until = at.raw + (1 + 4 * std::int64_t{data[i]}) * kNsPerMs;
    for (std::int64_t d = ChainDeadline(chain); d < until; d = ChainDeadline(chain)) {
      FuzzRequire(d > at.raw, "a deadline that does not move on");
      at.raw = at.real = at.boot = d;
      AdvanceChain(chain, at, out);
      take();
    }
    at.raw = at.real = at.boot = until;
    level = !level;
    FeedEdge(chain, LineEdge{level, at, 0}, out);
    take();
  }
  return 0;
}
