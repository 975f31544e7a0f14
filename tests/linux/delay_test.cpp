#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/time.h>

namespace {

volatile std::sig_atomic_t wakeups = 0;
void CountWakeup(int) {
  wakeups = wakeups + 1;
}

TEST(Delay, LastsItsLengthThoughSignalsWakeIt) {
  // SIGALRM every 5 ms, without SA_RESTART, so each one cuts the sleep short.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = CountWakeup;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval every5ms{{0, 5000}, {0, 5000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every5ms, nullptr), 0);
  wakeups = 0;

  const auto start = std::chrono::steady_clock::now();
  DelayMs(250);
  const auto took = std::chrono::steady_clock::now() - start;

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  // Under load the kernel merges timer signals that are still pending, so
  // how many arrive is not the measure; that at least one cut the sleep
  // short is what makes the length below worth checking.
  ASSERT_GT(wakeups, 0) << "no signal arrived during the delay";
  EXPECT_GE(took, std::chrono::milliseconds(250));
}

TEST(Delay, LongerThanOneSecond) {
  const auto start = std::chrono::steady_clock::now();
  DelayMs(1200); // crosses a whole second in the deadline's arithmetic
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

} // namespace
