// The samples as chronyd and ntpd receive them, read back by readers of
// this test that know only the documented layouts (chrony's SOCK datagram,
// ntpd's struct shmTime on a 64-bit machine) and the mode-1 protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "lwclkd/shm_writer.h"
#include "lwclkd/sock_sender.h"
#include "scratch_files.h"

namespace {

template <class T> T At(const unsigned char *bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

Sample SampleAt(std::int64_t realNs, std::int64_t second, std::int16_t leap) {
  Sample s;
  s.edge.real = realNs;
  s.label =
      UtcSecond{static_cast<std::int32_t>(second / 60), static_cast<std::int16_t>(second % 60)};
  s.leap = leap;
  s.offsetNs = second * 1'000'000'000 - realNs;
  return s;
}

int BoundSocket(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0) << path;
  return fd;
}

static_assert(sizeof(void *) == 8, "the readers below know the 64-bit layouts");

TEST(SockSamples, TheDatagramChronydReads) {
  ScratchDir dir;
  const std::string path = dir.path + "/dcf.sock";
  const int chronyd = BoundSocket(path);
  SockSender sender;
  ASSERT_EQ(OpenSockSender(sender, path), "");
  // The edge at 12:03:00.123456789 of the system clock, the second 12:03:01.
  const Sample samples[] = {SampleAt(1780401780'123456789, 1780401781, 0),
                            SampleAt(1780401780'999999999, 1780401781, 1)};
  EXPECT_EQ(SendSockSample(sender, SockSampleOf(samples[0])),
            "chronyd's socket " + path + ": samples delivered");
  EXPECT_EQ(SendSockSample(sender, SockSampleOf(samples[1])), "");
  const struct {
    std::int64_t sec, usec;
    double offset;
    std::int32_t leap;
  } expected[] = {{1780401780, 123456, 0.876544, 0}, {1780401780, 999999, 0.000001, 1}};
  for (const auto &e : expected) {
    unsigned char bytes[64];
    ASSERT_EQ(recv(chronyd, bytes, sizeof bytes, 0), 40);
    EXPECT_EQ(At<std::int64_t>(bytes, 0), e.sec);
    EXPECT_EQ(At<std::int64_t>(bytes, 8), e.usec);
    // tv + offset is the second itself, to the microsecond.
    EXPECT_DOUBLE_EQ(At<double>(bytes, 16), e.offset);
    EXPECT_EQ(At<std::int32_t>(bytes, 24), 0); // pulse
    EXPECT_EQ(At<std::int32_t>(bytes, 28), e.leap);
    EXPECT_EQ(At<std::int32_t>(bytes, 32), 0);
    EXPECT_EQ(At<std::uint32_t>(bytes, 36), 0x534f434bu);
  }
  close(chronyd);
}

// chronyd may start after lwclkd and restart: said once each way.
TEST(SockSamples, NobodyListeningIsSaidOnceAndSoIsListeningAgain) {
  ScratchDir dir;
  const std::string path = dir.path + "/dcf.sock";
  SockSender sender;
  ASSERT_EQ(OpenSockSender(sender, path), "");
  const SockSample sample = SockSampleOf(SampleAt(1780401780'100000000, 1780401780, 0));
  const std::string where = "chronyd's socket " + path;
  EXPECT_EQ(SendSockSample(sender, sample),
            where + ": nobody listens (No such file or directory); samples are dropped until "
                    "chronyd does");
  EXPECT_EQ(SendSockSample(sender, sample), "");
  // The first listener is no listener again.
  int chronyd = BoundSocket(path);
  EXPECT_EQ(SendSockSample(sender, sample), where + ": samples delivered");
  EXPECT_EQ(SendSockSample(sender, sample), "");
  close(chronyd); // gone, its socket file left behind
  EXPECT_EQ(SendSockSample(sender, sample),
            where + ": nobody listens (Connection refused); samples are dropped until chronyd "
                    "does");
  EXPECT_EQ(SendSockSample(sender, sample), "");
  unlink(path.c_str());
  chronyd = BoundSocket(path);
  EXPECT_EQ(SendSockSample(sender, sample), where + " listens again");
  close(chronyd);
}

// A unit of this test's own: the machine's IPC namespace is shared.
TEST(ShmSamples, TheSegmentNtpdReads) {
  const int unit = 20000 + static_cast<int>(getpid() % 40000);
  const key_t key = 0x4e545030 + unit;
  ShmWriter writer;
  ASSERT_EQ(OpenShmWriter(writer, unit), "");
  const int id = shmget(key, 0, 0);
  ASSERT_GE(id, 0);
  shmid_ds status{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_perm.mode & 0777, 0666);
  EXPECT_GE(status.shm_segsz, 96u);
  auto *bytes = static_cast<unsigned char *>(shmat(id, nullptr, SHM_RDONLY));
  ASSERT_NE(bytes, reinterpret_cast<unsigned char *>(-1));
  EXPECT_EQ(At<std::int32_t>(bytes, 0), 1); // mode 1
  const std::int32_t countBefore = At<std::int32_t>(bytes, 4);
  EXPECT_EQ(At<std::int32_t>(bytes, 48), 0); // nothing valid yet

  WriteShmSample(writer, SampleAt(1780401780'123456789, 1780401781, 1));
  // The reader of mode 1: valid set, the count the same before and after.
  ASSERT_EQ(At<std::int32_t>(bytes, 48), 1);
  const std::int32_t count = At<std::int32_t>(bytes, 4);
  EXPECT_EQ(count, countBefore + 2);
  EXPECT_EQ(At<std::int64_t>(bytes, 8), 1780401781);   // clockTimeStampSec: the true second
  EXPECT_EQ(At<std::int32_t>(bytes, 16), 0);           // clockTimeStampUSec
  EXPECT_EQ(At<std::int64_t>(bytes, 24), 1780401780);  // receiveTimeStampSec: the system time
  EXPECT_EQ(At<std::int32_t>(bytes, 32), 123456);      // receiveTimeStampUSec
  EXPECT_EQ(At<std::int32_t>(bytes, 36), 1);           // leap
  EXPECT_EQ(At<std::int32_t>(bytes, 40), -10);         // precision
  EXPECT_EQ(At<std::uint32_t>(bytes, 52), 0u);         // clockTimeStampNSec
  EXPECT_EQ(At<std::uint32_t>(bytes, 56), 123456789u); // receiveTimeStampNSec

  WriteShmSample(writer, SampleAt(1780401781'000000500, 1780401782, 0));
  EXPECT_EQ(At<std::int32_t>(bytes, 4), count + 2);
  EXPECT_EQ(At<std::int64_t>(bytes, 8), 1780401782);
  EXPECT_EQ(At<std::uint32_t>(bytes, 56), 500u);
  EXPECT_EQ(At<std::int32_t>(bytes, 36), 0);
  shmdt(bytes);
  shmdt(writer.segment);
  shmctl(id, IPC_RMID, nullptr);
}

// The mode-1 protocol against a reader on another core, which takes a
// sample where valid is set before its read and the count is even (no
// sample being written) and the same after it: whatever it takes is one
// whole sample, never the fields of two.
TEST(ShmSamples, AReaderNeverTakesAHalfWrittenSample) {
  const int unit = 20000 + static_cast<int>(getpid() % 40000);
  ShmWriter writer;
  ASSERT_EQ(OpenShmWriter(writer, unit, 0x6c760000 + static_cast<key_t>(getpid() % 0x8000)), "");
  const auto *t = static_cast<const volatile ShmTime *>(shmat(writer.id, nullptr, SHM_RDONLY));
  ASSERT_NE(t, reinterpret_cast<const volatile ShmTime *>(-1));
  constexpr std::int64_t kBase = 1780401780;
  std::atomic<bool> done{false};
  std::atomic<long> taken{0};
  long mixed = 0;
  std::thread reader([&] {
    while (!done.load(std::memory_order_relaxed)) {
      if (t->valid == 0) {
        continue;
      }
      const int before = t->count;
      std::atomic_thread_fence(std::memory_order_acquire);
      const std::int64_t clock = t->clockTimeStampSec;
      const std::int64_t receive = t->receiveTimeStampSec;
      const std::int64_t nanoseconds = t->receiveTimeStampNSec;
      std::atomic_thread_fence(std::memory_order_acquire);
      if (t->count == before && before % 2 == 0) {
        ++taken;
        // Sample i: received at second kBase + i and i ns, the second after.
        mixed += clock != receive + 1 || nanoseconds != receive - kBase ? 1 : 0;
      }
    }
  });
  // A million samples, and on until the reader has taken a thousand: on a
  // busy machine it may get its core only late.
  for (std::int64_t i = 0; i < 1'000'000 || (taken.load() < 1000 && i < 2'000'000'000); ++i) {
    WriteShmSample(writer, SampleAt((kBase + i) * 1'000'000'000 + i, kBase + i + 1, 0));
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0) << "of " << taken.load() << " samples taken";
  EXPECT_GT(taken.load(), 0);
  shmdt(const_cast<const ShmTime *>(t));
  RemoveCreatedShm(writer);
}

} // namespace
