// The DOS clock is read in the user's zone even after the program has put
// its own TZ into the environment. Run in a child, which owns its
// environment; the clock is only read.
#include "platform/linux/clock_rights.h"
#include "platform/platform.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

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

// Refuses every open(2) of this process from now on (its children too),
// with EACCES: what is read afterwards must have been loaded before.
bool RefuseOpens() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 2, 0),
#ifdef SYS_open
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 1, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Once started, the DOS clock is read in the user's zone with no file
// opened: the zone was loaded at start, not between the minute mark and
// the clock setting, where a zone file read would delay the step (by a
// disk read, cold).
TEST(PcClock, ReadInTheUsersZoneWithoutOpeningAFile) {
  if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
    GTEST_SKIP() << "no Europe/Berlin in /usr/share/zoneinfo";
  }
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [] {
    setenv("TZ", "Europe/Berlin", 1); // a zone from a file
    tzset();
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    std::tm fields{};
    localtime_r(&t.tv_sec, &fields); // the library's own answer, as the oracle
    PlatformStart();
    PutEnvironment("TZ=MEZ+0");
    if (!RefuseOpens()) {
      std::printf("no seccomp filter: %s", std::strerror(errno));
      std::fflush(stdout);
      return;
    }
    const bool refused = open("/usr/share/zoneinfo/Europe/Berlin", O_RDONLY) < 0;
    const std::int64_t pc = ReadPcClock();
    const std::int64_t offset = pc - static_cast<std::int64_t>(t.tv_sec);
    std::printf("%d %ld %lld", refused ? 1 : 0, static_cast<long>(fields.tm_gmtoff),
                static_cast<long long>(offset));
    std::fflush(stdout);
  });
  ASSERT_TRUE(WIFEXITED(outcome.waitStatus));
  int refused = 0;
  long expected = 0;
  long long offset = 0;
  ASSERT_EQ(std::sscanf(outcome.out.c_str(), "%d %ld %lld", &refused, &expected, &offset), 3)
      << outcome.out;
  ASSERT_EQ(refused, 1) << "the filter let an open through";
  EXPECT_GE(expected, 3600);
  // The clock read within a second or two of the oracle's.
  EXPECT_GE(offset, expected);
  EXPECT_LE(offset, expected + 2);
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
