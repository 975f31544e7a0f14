// The DOS clock is read in the user's zone even after the program has put
// its own TZ into the environment. Run in a child, which owns its
// environment; the clock is only read.
#include "platform/linux/clock_rights.h"
#include "platform/platform.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PcClock, ReadInTheZoneTheUserHadBeforeTzWasReplaced) {
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [] {
    setenv("TZ", "XYZ-3", 1); // the user's zone: three hours east of UTC
    PlatformStart();
    PutEnvironment("TZ=MEZ+0");
    // The precise clock, as the program reads it: time() may answer from
    // a coarser one that lags it by a tick, across a second's change.
    const auto now = [] {
      timespec t{};
      clock_gettime(CLOCK_REALTIME, &t);
      return static_cast<std::int64_t>(t.tv_sec);
    };
    const std::int64_t before = now();
    const std::int64_t pc = ReadPcClock();
    const std::int64_t after = now();
    const char *tz = std::getenv("TZ");
    std::printf("%s %lld %lld", tz != nullptr ? tz : "(unset)", static_cast<long long>(pc - before),
                static_cast<long long>(pc - after));
    std::fflush(stdout);
  });
  ASSERT_TRUE(WIFEXITED(outcome.waitStatus));
  char tz[32] = {};
  long long sinceBefore = 0;
  long long sinceAfter = 0;
  ASSERT_EQ(std::sscanf(outcome.out.c_str(), "%31s %lld %lld", tz, &sinceBefore, &sinceAfter), 3)
      << outcome.out;
  EXPECT_STREQ(tz, "MEZ+0") << "the program's own TZ must be put back";
  EXPECT_LE(sinceAfter, 3 * 3600);
  EXPECT_GE(sinceBefore, 3 * 3600);
}

// Without CAP_SYS_TIME the time requests are refused at once, as DOS would
// refuse them: nothing is kept for the date request, which then finds no
// time to go with it. Run in a child that has given the right up; no clock
// is set here (the date requests, which would step a clock, are never made).
TEST(PcClock, TimeRequestsRefusedWithoutTheRightToSetTheClock) {
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [] {
    cap_t caps = cap_get_proc();
    const cap_value_t time[] = {CAP_SYS_TIME};
    if (caps == nullptr || cap_set_flag(caps, CAP_EFFECTIVE, 1, time, CAP_CLEAR) != 0 ||
        cap_set_flag(caps, CAP_PERMITTED, 1, time, CAP_CLEAR) != 0 || cap_set_proc(caps) != 0) {
      std::printf("cannot drop CAP_SYS_TIME");
      std::fflush(stdout);
      return;
    }
    cap_free(caps);
    PlatformStart();
    std::printf("%d %d %d", MaySetClocks() ? 1 : 0, SetDosTime(10, 15, 0, 0),
                SetRtcTime(0x10, 0x15, 0x00, 0));
    std::fflush(stdout);
  });
  ASSERT_TRUE(WIFEXITED(outcome.waitStatus));
  EXPECT_EQ(outcome.out, "0 0 0");
}

} // namespace
