// Which NTP shared-memory segment lwclkd writes into: the one it makes
// (its unit's mode), one made before only where nobody else could write it
// (root's or its own user's, no wider than the unit's mode, the whole
// layout), and after the segment was removed or replaced, the one under
// the key then, by the same rules. Under keys of the test's own, far from
// the NTP units' keys, so that units 0 and 1 are tried without touching a
// time daemon's segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lwclkd/shm_writer.h"
#include "run_program.h"

namespace {

// A key under which no segment exists, the test's own.
key_t FreeKey() {
  for (key_t key = 0x6c770000 + static_cast<key_t>(getpid() % 0x8000) * 8;; ++key) {
    if (shmget(key, 0, 0) < 0 && errno == ENOENT) {
      return key;
    }
  }
}

std::string KeyText(key_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(key));
  return text;
}

std::string Self() {
  const passwd *user = getpwuid(geteuid());
  return "uid " + std::to_string(geteuid()) +
         (user != nullptr ? " (" + std::string(user->pw_name) + ")" : "");
}

unsigned ModeOf(int id) {
  shmid_ds st{};
  return shmctl(id, IPC_STAT, &st) == 0 ? st.shm_perm.mode & 0777 : 01000;
}

void GiveTo(int id, uid_t owner) {
  shmid_ds st{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &st), 0);
  st.shm_perm.uid = owner;
  ASSERT_EQ(shmctl(id, IPC_SET, &st), 0) << std::strerror(errno);
}

Sample SampleOf(std::int64_t second) {
  Sample s;
  s.edge.real = (second - 1) * kNsPerSecond + 250'000'000;
  s.label =
      UtcSecond{static_cast<std::int32_t>(second / 60), static_cast<std::int16_t>(second % 60)};
  return s;
}

// The true second of the sample in the segment with `id`, -1 where none is
// valid.
long long SecondIn(int id) {
  const auto *t = static_cast<const ShmTime *>(shmat(id, nullptr, SHM_RDONLY));
  if (t == reinterpret_cast<const ShmTime *>(-1)) {
    return -2;
  }
  const long long second = t->valid != 0 ? static_cast<long long>(t->clockTimeStampSec) : -1;
  shmdt(t);
  return second;
}

// Made where none exists, with its unit's mode; a start that fails removes
// it, but not one it found.
TEST(ShmSegment, OneItMakesHasItsUnitsModeAndGoesWithAFailedStart) {
  const std::pair<int, unsigned> units[] = {{0, 0600}, {1, 0600}, {2, 0666}, {65535, 0666}};
  for (const auto &[unit, mode] : units) {
    const key_t key = FreeKey();
    ShmWriter w;
    ASSERT_EQ(OpenShmWriter(w, unit, key), "") << unit;
    const int id = shmget(key, 0, 0);
    ASSERT_GE(id, 0);
    EXPECT_EQ(ModeOf(id), mode) << "unit " << unit;
    EXPECT_TRUE(w.created);
    RemoveCreatedShm(w);
    EXPECT_LT(shmget(key, 0, 0), 0) << "unit " << unit << ": left after a failed start";
  }
  const key_t key = FreeKey();
  const int before = shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(before, 0);
  ShmWriter w;
  ASSERT_EQ(OpenShmWriter(w, 0, key), "");
  EXPECT_FALSE(w.created);
  RemoveCreatedShm(w);
  EXPECT_EQ(shmget(key, 0, 0), before) << "a segment it found is removed";
  shmctl(before, IPC_RMID, nullptr);
}

TEST(ShmSegment, OneMadeBeforeIsTakenOnlyWhereNobodyElseCanWriteIt) {
  struct Case {
    int unit;
    unsigned mode;
    std::size_t size;
    uid_t owner;         // given away with IPC_SET; -1: kept
    std::string refusal; // after "NTP shared memory unit U (key K) belongs to "
  };
  const uid_t kept = static_cast<uid_t>(-1);
  const Case cases[] = {
      {0, 0600, sizeof(ShmTime), kept, ""},
      {1, 0400, sizeof(ShmTime), kept, ""},
      {2, 0666, 200, kept, ""},
      {0, 0640, sizeof(ShmTime), kept,
       Self() + ", mode 0640: wider than the 0600 of unit 0, so that others could write false "
                "time into it"},
      {1, 0666, sizeof(ShmTime), kept,
       Self() + ", mode 0666: wider than the 0600 of unit 1, so that others could write false "
                "time into it"},
      {2, 0777, sizeof(ShmTime), kept,
       Self() + ", mode 0777: wider than the 0666 of unit 2, so that others could write false "
                "time into it"},
      {0, 0600, 48, kept, Self() + ", mode 0600: 48 bytes, smaller than the 96 of an NTP segment"},
      {2, 0666, sizeof(ShmTime), 65534,
       "uid 65534 (nobody), mode 0666, made by " + Self() + ": lwclkd, as " + Self() +
           ", writes only into a segment of root or of its own user, which no other user can "
           "change"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.refusal);
    const key_t key = FreeKey();
    const int id = shmget(key, c.size, IPC_CREAT | IPC_EXCL | static_cast<int>(c.mode));
    ASSERT_GE(id, 0) << std::strerror(errno);
    if (c.owner != kept) {
      GiveTo(id, c.owner);
    }
    ShmWriter w;
    const std::string fault = OpenShmWriter(w, c.unit, key);
    if (c.refusal.empty()) {
      EXPECT_EQ(fault, "");
      ASSERT_NE(w.segment, nullptr);
      WriteShmSample(w, SampleOf(1780401781));
      EXPECT_EQ(SecondIn(id), 1780401781);
      shmdt(w.segment);
    } else {
      EXPECT_EQ(fault, "NTP shared memory unit " + std::to_string(c.unit) + " (key " +
                           KeyText(key) + ") belongs to " + c.refusal);
      EXPECT_EQ(w.segment, nullptr);
      WriteShmSample(w, SampleOf(1780401781));
      const auto *bytes = static_cast<const unsigned char *>(shmat(id, nullptr, SHM_RDONLY));
      ASSERT_NE(bytes, reinterpret_cast<const unsigned char *>(-1));
      EXPECT_EQ(std::count(bytes, bytes + c.size, 0), static_cast<long>(c.size)) << "written into";
      shmdt(bytes);
    }
    shmctl(id, IPC_RMID, nullptr);
  }
}

// Made by another user, then given to root: its maker can still change it.
TEST(ShmSegment, OneMadeByAnotherUserIsRefusedThoughItBelongsToRoot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a segment as another user needs root; not root here";
  }
  const key_t key = FreeKey();
  const ProgramRun maker = RunInChild(Stdout::Pipe, [key] {
    if (setuid(65534) != 0) {
      _exit(3);
    }
    const int id = shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
    shmid_ds st{};
    if (id < 0 || shmctl(id, IPC_STAT, &st) != 0) {
      _exit(4);
    }
    st.shm_perm.uid = 0;
    _exit(shmctl(id, IPC_SET, &st) == 0 ? 0 : 5);
  });
  ASSERT_EQ(maker.status, 0);
  const int id = shmget(key, 0, 0);
  ASSERT_GE(id, 0);
  ShmWriter w;
  EXPECT_EQ(
      OpenShmWriter(w, 0, key),
      "NTP shared memory unit 0 (key " + KeyText(key) +
          ") belongs to uid 0 (root), mode 0600, made by uid 65534 (nobody): lwclkd, as uid 0 "
          "(root), writes only into a segment of root or of its own user, which no other "
          "user can change");
  shmctl(id, IPC_RMID, nullptr);
}

// The time daemon came first: root's segment, mode 0600, which lwclkd's
// user may neither read nor write. The error line still names its owner
// and mode (from the kernel's table), and the way out.
TEST(ShmSegment, ARootSegmentItsUserMayNotWriteIsNamedWithTheWayOut) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "being another user than root's segment needs root; not root here";
  }
  const key_t key = FreeKey();
  const int id = shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0);
  const std::string expected =
      "NTP shared memory unit 0 (key " + KeyText(key) +
      ") belongs to uid 0 (root), mode 0600: cannot attach it (Permission denied); stop the time "
      "daemon, remove it (ipcrm -M " +
      KeyText(key) + "), start lwclkd, then the daemon";
  const ProgramRun run = RunInChild(Stdout::Pipe, [key, &expected] {
    if (setuid(65534) != 0) {
      _exit(3);
    }
    ShmWriter w;
    _exit(OpenShmWriter(w, 0, key) == expected ? 0 : 4);
  });
  EXPECT_EQ(run.status, 0) << "not: " << expected;
  shmctl(id, IPC_RMID, nullptr);
}

// README's advice in the wrong order: the segment removed while lwclkd
// writes it, and one made again under its key; or another segment put
// there. Each change is noticed and said once, and the samples go where
// the key leads by the rules.
TEST(ShmSegment, ARemovedOrReplacedSegmentIsFollowedByItsKey) {
  const key_t key = FreeKey();
  const std::string where = "NTP shared memory unit 2 (key " + KeyText(key) + "): ";
  ShmWriter w;
  ASSERT_EQ(OpenShmWriter(w, 2, key), "");
  EXPECT_EQ(CheckShmWriter(w), "");

  // Removed, nothing under the key: made again.
  shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
  EXPECT_EQ(CheckShmWriter(w),
            where + "its segment was removed; writing into a new one made by lwclkd");
  EXPECT_EQ(CheckShmWriter(w), "");
  WriteShmSample(w, SampleOf(1780401790));
  EXPECT_EQ(SecondIn(shmget(key, 0, 0)), 1780401790);

  // Removed and made again by the time daemon before the check: that one.
  shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
  const int daemons = shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(daemons, 0);
  EXPECT_EQ(CheckShmWriter(w), where + "its segment was removed; writing into the one there now");
  WriteShmSample(w, SampleOf(1780401791));
  EXPECT_EQ(SecondIn(daemons), 1780401791);

  // Replaced by one that somebody else may write: refused once, nothing
  // written while it lasts; once it has gone, a new one.
  shmctl(daemons, IPC_RMID, nullptr);
  const int foreign = shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(foreign, 0);
  GiveTo(foreign, 65534);
  EXPECT_EQ(CheckShmWriter(w),
            where + "its segment was removed; NTP shared memory unit 2 (key " + KeyText(key) +
                ") belongs to uid 65534 (nobody), mode 0666, made by " + Self() + ": lwclkd, as " +
                Self() +
                ", writes only into a segment of root or of its own user, which no other user can "
                "change; its samples are dropped until that changes");
  EXPECT_EQ(CheckShmWriter(w), "");
  WriteShmSample(w, SampleOf(1780401792));
  EXPECT_EQ(SecondIn(foreign), -1);
  shmctl(foreign, IPC_RMID, nullptr);
  EXPECT_EQ(CheckShmWriter(w), where + "writable again; writing into a new one made by lwclkd");
  WriteShmSample(w, SampleOf(1780401793));
  EXPECT_EQ(SecondIn(shmget(key, 0, 0)), 1780401793);
  RemoveCreatedShm(w);
  EXPECT_LT(shmget(key, 0, 0), 0);
}

} // namespace
