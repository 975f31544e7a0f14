// The edges of a FIFO named for a port, written at known instants by this
// test: each dated on waking, on all three clocks, whether waited for or
// read every millisecond (LWCLKD_POLL=1). Not a figure of precision: a
// loaded machine may wake late, so the bound is loose. And the helper
// threads' signal mask.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "lwclkd/edge_source.h"
#include "lwclkd/quiet_thread.h"
#include "real_clock.h"
#include "scratch_files.h"

namespace {

TEST(EdgeSource, AFifosEdgesAreDatedWhenTheyCome) {
  struct Case {
    std::uint16_t port;
    const char *poll;
    const char *dating;
  };
  const Case cases[] = {{0x7a1, "0", "edges dated on waking"},
                        {0x7a2, "1", "read every millisecond (LWCLKD_POLL)"}};
  for (const Case &c : cases) {
    ScratchDir dir;
    const std::string fifo = dir.path + "/line";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    char name[32];
    std::snprintf(name, sizeof name, "LWCLK_PORT_%X", c.port);
    setenv(name, fifo.c_str(), 1);
    setenv("LWCLKD_POLL", c.poll, 1);
    StartWatchedPorts();
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "\xff", 1), 1); // idle: bit 5 set
    DaemonOptions o;
    o.port = c.port;
    EdgeSource source;
    EdgeTime now;
    ASSERT_EQ(OpenEdgeSource(source, o, &now), "");
    EXPECT_NE(EdgeSourceText(source).find(c.dating), std::string::npos) << EdgeSourceText(source);
    EXPECT_FALSE(source.active);
    // A pulse of 100 ms, 200 ms from now, then another byte that changes
    // nothing on bit 5.
    const std::int64_t start = RealNow() + 200 * kNsPerMs;
    std::thread play([&] {
      SleepUntilReal(start);
      (void)!write(writer, "\xdf", 1);
      SleepUntilReal(start + 100 * kNsPerMs);
      (void)!write(writer, "\xfe", 1);
    });
    const std::int64_t expected[] = {start, start + 100 * kNsPerMs};
    const volatile std::sig_atomic_t stop = 0;
    for (int i = 0; i < 2; ++i) {
      LineEdge edge;
      std::string fault;
      ASSERT_EQ(WaitForEdge(source, ClocksNow().raw + 2 * kNsPerSecond, &stop, &edge, &now, &fault),
                EdgeWait::Edge)
          << fault;
      EXPECT_EQ(edge.active, i == 0);
      EXPECT_GE(edge.at.real, expected[i] - kNsPerMs);
      EXPECT_LT(edge.at.real, expected[i] + 20 * kNsPerMs) << c.poll;
      // One instant on the three clocks: the raw and boot clocks read now
      // lie as far behind as the system clock does.
      const EdgeTime later = ClocksNow();
      EXPECT_NEAR(static_cast<double>(later.raw - edge.at.raw),
                  static_cast<double>(later.real - edge.at.real), 1e6);
      EXPECT_NEAR(static_cast<double>(later.boot - edge.at.boot),
                  static_cast<double>(later.real - edge.at.real), 1e6);
    }
    play.join();
    LineEdge edge;
    std::string fault;
    EXPECT_EQ(WaitForEdge(source, ClocksNow().raw + 50 * kNsPerMs, &stop, &edge, &now, &fault),
              EdgeWait::Deadline);
    close(writer);
    unsetenv(name);
    unsetenv("LWCLKD_POLL");
  }
}

// The helper threads (the modem line's wait, the log's writer) are made
// with every signal blocked, so that a stop signal can never land in one
// of them, not even before its first instruction, and the main thread's
// waits end at once.
TEST(QuietThread, TakesNoSignalFromItsFirstInstruction) {
  std::atomic<int> blocked{-1};
  ASSERT_EQ(StartQuietThread([&blocked] {
              sigset_t mask;
              pthread_sigmask(SIG_BLOCK, nullptr, &mask);
              blocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
                                sigismember(&mask, SIGHUP) == 1 && sigismember(&mask, SIGPIPE) == 1
                            ? 1
                            : 0;
            }),
            "");
  while (blocked == -1) {
    std::this_thread::yield();
  }
  EXPECT_EQ(blocked, 1);
  // The caller's own mask is as it was.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0);
}

} // namespace
