// lwclkd's edges on this machine: how late a FIFO's edges are dated against
// the instants they were written at, waited for and polled (LWCLKD_POLL),
// with the writer at the lowest real-time priority where allowed; and the
// CPU time of the chain per edge over an hour of clean signal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "conditions.h"
#include "dcf77_signal.h"
#include "lwclkd/edge_source.h"
#include "lwclkd/signal_chain.h"
#include "real_clock.h"
#include "scratch_files.h"

namespace {

// Sorts the signed values and their magnitudes separately: the signed median shows a constant
// bias, while the magnitudes show the size of the error whichever way it goes.
void Report(const char *what, std::vector<double> late) {
  if (late.empty()) {
    std::printf("%-34s no edge dated\n", what);
    return;
  }
  std::vector<double> size(late.size());
  std::transform(late.begin(), late.end(), size.begin(), [](double x) { return x < 0 ? -x : x; });
  std::sort(late.begin(), late.end());
  std::sort(size.begin(), size.end());
  const auto at = [](const std::vector<double> &v, double q) {
    // The index is rounded down: for 200 values, 0.95 * 199 = 189.05 picks index 189. An empty
    // vector would wrap size() - 1, hence the early return above.
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  std::printf("%-34s %4zu edges: median %+.3f ms; error median %.3f ms, p95 %.3f ms, "
              "largest %.3f ms\n",
              what, late.size(), at(late, 0.5), at(size, 0.5), at(size, 0.95), size.back());
}

// `edges` edges, 4 a second, into a FIFO named for port `port`.
std::vector<double> Dating(std::uint16_t port, bool poll, int edges) {
  const std::string dir = MakeTempDir("lwclkd-bench");
  const std::string fifo = dir + "/line";
  mkfifo(fifo.c_str(), 0600);
  char name[32];
  // The port goes in as upper-case hex, so 0x7b1 gives LWCLK_PORT_7B1.
  std::snprintf(name, sizeof name, "LWCLK_PORT_%X", port);
  setenv(name, fifo.c_str(), 1);
  setenv("LWCLKD_POLL", poll ? "1" : "0", 1);
  StartWatchedPorts();
  // Opening a FIFO with O_RDWR doesn't block on Linux while there is no reader. The 0xff written
  // next sets the level before the first 0xdf, so that write already changes a bit.
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  (void)!write(writer, "\xff", 1);
  DaemonOptions o;
  o.port = port;
  EdgeSource source;
  EdgeTime now;
  const std::string fault = OpenEdgeSource(source, o, &now);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::exit(1);
  }
  // Sized in full before the thread starts, so its stores never reallocate the vector the main
  // thread reads.
  std::vector<std::int64_t> written(static_cast<std::size_t>(edges));
  const std::int64_t start = RealNow() + 300 * kNsPerMs;
  std::thread play([&] {
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // The result is ignored: without the privilege the thread plays on at its ordinary priority.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest);
    // Edge i is due 250 * i ms after the start plus i * 7919 % 1000 microseconds: 0 for the first,
    // 919 for the second, 838 for the third.
    for (int i = 0; i < edges; ++i) {
      // Edges at random phases of the millisecond, so that polling's
      // grid shows its spread.
      SleepUntilReal(start + std::int64_t{i} * 250 * kNsPerMs + (i * 7919 % 1000) * 1000);
      // Taken after waking and just before the write, so a late wake-up of this thread doesn't
      // count as lateness of the edge.
      written[static_cast<std::size_t>(i)] = RealNow();
      (void)!write(writer, i % 2 == 0 ? "\xdf" : "\xff", 1);
    }
  });
  std::vector<double> late;
  const volatile std::sig_atomic_t stop = 0;
  for (int i = 0; i < edges; ++i) {
    LineEdge edge;
    std::string error;
    // The limit of 2 s is eight times the edge spacing. A missing edge therefore ends the loop
    // with the figures gathered so far. Edges are matched to writes by order alone.
    if (WaitForEdge(source, ClocksNow().raw + 2 * kNsPerSecond, &stop, &edge, &now, &error) !=
        EdgeWait::Edge) {
      break;
    }
    late.push_back(static_cast<double>(edge.at.real - written[static_cast<std::size_t>(i)]) / 1e6);
  }
  // The thread still writes all its edges after an early break above, so it must finish before the
  // descriptor is closed.
  play.join();
  close(writer);
  unsetenv(name);
  RemoveTempDir(dir);
  return late;
}

// The chain's own work per edge: an hour of clean signal, locked.
void ChainWork() {
  std::vector<LineEdge> edges;
  DcfMinute m = At(2026, 3, 10, 8, 0);
  std::int64_t t = 1'000'000'000'000;
  for (int minute = 0; minute < 60; ++minute, m = NextMinute(m)) {
    for (const LineSecond &s : MinuteSeconds(EncodeTelegram(m), LineShape{})) {
      if (s.pulseMs > 0) {
        // A second without a pulse adds no edges, but t still moves on below. All three clocks
        // carry the same time, as if none drifted.
        edges.push_back(LineEdge{true, EdgeTime{t, t, t}});
        const std::int64_t end = t + std::int64_t{s.pulseMs} * kNsPerMs;
        edges.push_back(LineEdge{false, EdgeTime{end, end, end}});
      }
      t += kNsPerSecond;
    }
  }
  SignalChain chain;
  ChainOutput out;
  long samples = 0;
  // The signal is built before timing begins, so encoding it isn't charged to the chain.
  const auto begun = std::chrono::steady_clock::now();
  StartChain(chain, false, edges.front().at);
  for (const LineEdge &e : edges) {
    // Deadlines earlier than the edge are handled first, at their own simulated time, to keep
    // events in order. Each advance can set a new deadline, so it is asked for again.
    for (std::int64_t d = ChainDeadline(chain); d < e.at.raw; d = ChainDeadline(chain)) {
      AdvanceChain(chain, EdgeTime{d, d, d}, out);
    }
    FeedEdge(chain, e, out);
    // Counts what both the deadlines and the edge produced; clearing afterwards keeps samples from
    // being counted twice.
    samples += static_cast<long>(out.samples.size());
    out.Clear();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  std::printf("chain: %zu edges of an hour, %ld samples, %.3f us per edge\n", edges.size(), samples,
              seconds * 1e6 / static_cast<double>(edges.size()));
}

} // namespace

int main(int argc, char **argv) {
  const int edges = argc > 1 ? std::atoi(argv[1]) : 200;
  // atoi gives 0 for text that isn't a number, so such an argument ends here too.
  if (argc > 2 || edges <= 0) {
    std::fprintf(stderr, "usage: %s [EDGES, default 200]\n", argv[0]);
    return 2;
  }
  std::printf("== lwclkd edges ==\n");
  PrintConditions(stdout);
  std::printf("dated edges of a FIFO against the instants written (edge time less write time):\n");
  // Each run has a port number of its own, and so its own variable name.
  Report("waited for (dated on waking)", Dating(0x7b1, false, edges));
  Report("polled (LWCLKD_POLL, 1 ms reads)", Dating(0x7b2, true, edges));
  ChainWork();
  return 0;
}
