// The DOS clock is read in the user's zone even after the program has put
// its own TZ into the environment. Run in a child, which owns its
// environment; the clock is only read.
#include "platform/platform.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(PcClock, ReadInTheZoneTheUserHadBeforeTzWasReplaced) {
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [] {
    setenv("TZ", "XYZ-3", 1); // the user's zone: three hours east of UTC
    PlatformStart();
    PutEnvironment("TZ=MEZ+0");
    const std::int64_t before = std::time(nullptr);
    const std::int64_t pc = ReadPcClock();
    const std::int64_t after = std::time(nullptr);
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

} // namespace
