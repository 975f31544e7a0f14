// The tick timer on this machine: intervals end no earlier than asked,
// cancelled ones never write, refused ones end the wait at once.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Waits for the flag, giving up after `limit` so a lost tick fails the test
// instead of hanging it.
bool AwaitFlag(TickFlagByte *flag, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (PollTickFlag(flag) == 0) {
    if (Clock::now() > end) {
      return false;
    }
  }
  return true;
}

TEST(TickClock, TicksAreNeverShorterThanTheInterval) {
  constexpr int kTicks = 200;
  constexpr std::int32_t kMicros = 10000;
  TickFlagByte flag{1};
  microseconds shortest = microseconds::max();
  microseconds longest{0};
  const auto start = Clock::now();
  for (int i = 0; i < kTicks; ++i) {
    flag.store(0);
    const auto armed = Clock::now();
    ASSERT_EQ(ArmEventWait(&flag, kMicros), 1);
    ASSERT_TRUE(AwaitFlag(&flag, std::chrono::seconds(2))) << "tick " << i << " never came";
    const auto spacing = std::chrono::duration_cast<microseconds>(Clock::now() - armed);
    shortest = std::min(shortest, spacing);
    longest = std::max(longest, spacing);
  }
  const auto total = std::chrono::duration_cast<microseconds>(Clock::now() - start);
  std::printf("tick spacing of %d us: shortest %lld us, longest %lld us, mean %lld us\n",
              static_cast<int>(kMicros), static_cast<long long>(shortest.count()),
              static_cast<long long>(longest.count()),
              static_cast<long long>(total.count() / kTicks));
  EXPECT_GE(shortest.count(), kMicros);
  EXPECT_LT(total, std::chrono::seconds(10)); // 2 s asked for
}

TEST(TickClock, CancelledIntervalNeverWritesAndTheTimerStaysUsable) {
  TickFlagByte flag{0};
  ASSERT_EQ(ArmEventWait(&flag, 20000), 1);
  CancelEventWait(&flag);
  DelayMs(60);
  EXPECT_EQ(PollTickFlag(&flag), 0);

  // Nothing armed: harmless. A different flag's cancel leaves this one armed.
  CancelEventWait(&flag);
  TickFlagByte other{0};
  ASSERT_EQ(ArmEventWait(&flag, 5000), 1);
  CancelEventWait(&other);
  EXPECT_TRUE(AwaitFlag(&flag, std::chrono::seconds(2)));
  EXPECT_EQ(PollTickFlag(&other), 0);
}

TEST(TickClock, ZeroAndNegativeIntervalsEndAtOnce) {
  struct Case {
    std::int32_t micros;
    std::int16_t result;
  };
  for (const Case c : {Case{0, 1}, Case{-1, 0}, Case{-32768, 0}, Case{INT32_MIN, 0}}) {
    TickFlagByte flag{0};
    EXPECT_EQ(ArmEventWait(&flag, c.micros), c.result) << c.micros;
    EXPECT_NE(PollTickFlag(&flag), 0) << c.micros;
  }
}

} // namespace
