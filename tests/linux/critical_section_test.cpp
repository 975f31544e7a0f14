#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <string>

namespace {

// AddressSanitizer replaces mlockall by a stub that succeeds and locks nothing.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryLockObservable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryLockObservable = false;
#else
constexpr bool kMemoryLockObservable = true;
#endif
#else
constexpr bool kMemoryLockObservable = true;
#endif

// Locked memory of this process in kB, from /proc/self/status.
long LockedKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmLck:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return -1;
}

TEST(CriticalSection, RaisesToFifoAndLocksMemoryThenRestoresBoth) {
  sched_param before{};
  const int policyBefore = sched_getscheduler(0);
  ASSERT_EQ(sched_getparam(0, &before), 0);

  // Nothing between Begin and End may leave the test at real-time priority
  // on a failed assertion: observe first, check after.
  BeginWinCritical();
  const int policyInside = sched_getscheduler(0);
  const long lockedInside = LockedKb();
  EndWinCritical();

  sched_param after{};
  ASSERT_EQ(sched_getparam(0, &after), 0);
  EXPECT_EQ(sched_getscheduler(0), policyBefore);
  EXPECT_EQ(after.sched_priority, before.sched_priority);
  EXPECT_EQ(LockedKb(), 0);
  if (policyInside != SCHED_FIFO) {
    GTEST_SKIP() << "this machine does not permit SCHED_FIFO; the section is skipped";
  }
  if (!kMemoryLockObservable) {
    GTEST_SKIP() << "built with AddressSanitizer, whose mlockall locks nothing";
  }
  EXPECT_GT(lockedInside, 0) << "memory was not locked";
}

} // namespace
