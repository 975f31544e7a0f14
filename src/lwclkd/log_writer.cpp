#include "lwclkd/log_writer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "lwclkd/quiet_thread.h"

namespace {

// Writes all of `text`: 0, or the errno of the write that failed.
int WriteAll(int fd, const std::string &text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor shared with others as non-blocking: this thread may wait.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return n == 0 ? EIO : errno;
    }
  }
  return 0;
}

std::string ErrorText(int error) {
  char buffer[96];
  return strerror_r(error, buffer, sizeof buffer); // the GNU one: the text, wherever it is
}

const char kTooSlow[] = "the log did not take them in time";

std::string LostNotice(std::uint64_t lines, const std::string &why) {
  return "log: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " lost (" + why +
         ")";
}

// The notice of the lines that found the queue full, queued where the
// next line finds room beside it: they came after every line queued
// before it, and a line that found no room after the notice would make a
// second notice for the same gap. Called with the lock held.
void QueueDroppedNotice(LogWriter &log) {
  if (log.dropped > 0 && log.queue.size() + 1 < log.capacity) {
    log.queue.push_back(LostNotice(log.dropped, kTooSlow));
    log.dropped = 0;
  }
}

void RunWriter(LogWriter &log) {
  std::unique_lock<std::mutex> lock(log.mutex);
  for (;;) {
    log.wake.wait(lock, [&] { return !log.queue.empty() || log.dropped > 0 || log.stop; });
    std::string text;
    if (!log.queue.empty()) {
      text = std::move(log.queue.front());
      log.queue.pop_front();
    } else if (log.dropped > 0) {
      // Lost after the last line written, and no line has come since.
      text = LostNotice(log.dropped, kTooSlow);
      log.dropped = 0;
    } else {
      break;
    }
    log.writing = true;
    const std::uint64_t failedBefore = log.failed;
    const int failure = log.failure;
    lock.unlock();
    // The lines whose writes failed are told of before the first line that
    // can be written again, in the same write.
    std::string out = failedBefore > 0 ? LostNotice(failedBefore, ErrorText(failure)) + "\n" : "";
    out += text + "\n";
    const int error = WriteAll(log.fd, out);
    lock.lock();
    log.writing = false;
    if (error == 0) {
      log.failed = 0;
    } else {
      ++log.failed;
      ++log.lostAll;
      log.failure = error;
    }
    if (log.queue.empty() && log.dropped == 0) {
      log.idle.notify_all();
    }
  }
  log.ended = true;
  log.idle.notify_all();
}

} // namespace

std::string StartLogWriter(LogWriter &log) {
  log.threaded = true;
  const std::string refused = StartQuietThread([&log] { RunWriter(log); });
  if (!refused.empty()) {
    log.threaded = false;
  }
  return refused;
}

void LogLine(LogWriter &log, const std::string &line) {
  std::unique_lock<std::mutex> lock(log.mutex);
  if (!log.threaded) {
    lock.unlock();
    const bool lost = WriteAll(log.fd, line + "\n") != 0;
    lock.lock();
    log.lostAll += lost ? 1 : 0;
    return;
  }
  QueueDroppedNotice(log);
  // Behind an untold gap a line waits for room for the notice too: it is
  // dropped with the gap's lines, never queued before the notice of them.
  if (log.queue.size() >= log.capacity || log.dropped > 0) {
    ++log.dropped;
    ++log.lostAll;
  } else {
    log.queue.push_back(line);
  }
  log.wake.notify_one();
}

bool FlushLog(LogWriter &log, int timeoutMs) {
  std::unique_lock<std::mutex> lock(log.mutex);
  if (!log.threaded) {
    return true;
  }
  return log.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return (log.queue.empty() && log.dropped == 0 && !log.writing) || log.ended;
  });
}

void StopLogWriter(LogWriter &log) {
  std::unique_lock<std::mutex> lock(log.mutex);
  if (!log.threaded) {
    return;
  }
  log.stop = true;
  log.wake.notify_one();
  log.idle.wait(lock, [&] { return log.ended; });
  log.threaded = false;
}

std::uint64_t LogLinesLost(LogWriter &log) {
  const std::lock_guard<std::mutex> lock(log.mutex);
  return log.lostAll;
}
