// The log's writer against logs that do not take lines: a pipe whose
// reader stops reading and later reads again, a reader that has gone, a
// full disk that gets room again. LogLine never waits for any of them
// (were it to, these tests would hang), and what was lost is told once,
// where the log takes lines again.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lwclkd/log_writer.h"
#include "scratch_files.h"
#include "text_split.h"

namespace {

// Everything the pipe gives until its writers have all gone.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(LogWriter, AReaderThatStopsReadingCostsLinesNotTime) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0); // a page: full after some 300 lines
  LogWriter log;
  log.fd = fds[1];
  log.capacity = 16;
  ASSERT_EQ(StartLogWriter(log), "");
  // With pauses, so that the writer fills the pipe and is stuck in its
  // write while the queue fills behind it.
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; ++i) {
    LogLine(log, "line " + std::to_string(i));
    if (i % 50 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The writer thread fills the pipe when it gets a core: on a busy
  // machine that may take a while.
  int held = 0;
  for (int waited = 0; waited < 10'000; waited += 10) {
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &held), 0);
    if (held > 4000) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(held, 4000) << "the pipe never filled";
  std::string text;
  std::thread reader([&] { text = ReadToEnd(fds[0]); });
  ASSERT_TRUE(FlushLog(log, 10'000));
  LogLine(log, "after");
  StopLogWriter(log);
  close(fds[1]);
  reader.join();
  close(fds[0]);

  // The lines in order, none twice; in each gap one notice with the number
  // of lines lost in it; the line after them all.
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_EQ(lines.back(), "after");
  int next = 0;
  std::uint64_t told = 0;
  bool afterNotice = false;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    unsigned long long lost = 0;
    if (std::sscanf(lines[i].c_str(), "log: %llu line", &lost) == 1) {
      EXPECT_EQ(lines[i], "log: " + std::to_string(lost) + (lost == 1 ? " line" : " lines") +
                              " lost (the log did not take them in time)");
      EXPECT_FALSE(afterNotice) << "two notices for one gap, at line " << i;
      afterNotice = true;
      told += lost;
      next += static_cast<int>(lost);
      continue;
    }
    afterNotice = false;
    EXPECT_EQ(lines[i], "line " + std::to_string(next)) << "at line " << i;
    ++next;
  }
  EXPECT_EQ(next, kLines);
  EXPECT_GT(told, 0u);
  EXPECT_EQ(LogLinesLost(log), told);
}

// `lwclkd 2>&1 | head -n 3`: every write fails (EPIPE; the SIGPIPE it
// raises stays with the writer's thread, which blocks it), and nothing
// can be told.
TEST(LogWriter, AReaderThatHasGoneEndsNothing) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  LogWriter log;
  log.fd = fds[1];
  ASSERT_EQ(StartLogWriter(log), "");
  for (int i = 0; i < 10; ++i) {
    LogLine(log, "line " + std::to_string(i));
  }
  EXPECT_TRUE(FlushLog(log, 5000));
  StopLogWriter(log);
  EXPECT_EQ(LogLinesLost(log), 10u);
  close(fds[1]);
}

// A full disk (/dev/full), then room again (the same descriptor on a
// pipe): the first line written tells how many were lost, and why.
TEST(LogWriter, AFullDiskIsToldOfOnceThereIsRoomAgain) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) {
    GTEST_SKIP() << "no /dev/full here";
  }
  LogWriter log;
  log.fd = full;
  ASSERT_EQ(StartLogWriter(log), "");
  for (int i = 0; i < 3; ++i) {
    LogLine(log, "line " + std::to_string(i));
  }
  ASSERT_TRUE(FlushLog(log, 5000));
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(dup2(fds[1], full), full);
  close(fds[1]);
  LogLine(log, "room again");
  LogLine(log, "and more");
  StopLogWriter(log);
  close(full);
  EXPECT_EQ(ReadToEnd(fds[0]),
            "log: 3 lines lost (No space left on device)\nroom again\nand more\n");
  close(fds[0]);
}

} // namespace
