/*
 * Formats simulator events into single lines and writes them unbuffered to one descriptor shared
 * by the whole file. Until OpenEventLog succeeds, LogEvent drops its lines, while ReportClockEvent
 * sends them to stderr without the time.
 */
#include "platform/sim/event_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/write_all.h"

namespace {

int logFd = -1;

// Formats "<prefix><text>\n" into one buffer and writes it at once.
void WriteLine(int fd, const char *prefix, const char *format, va_list args) {
  char line[256];
  int used = std::snprintf(line, sizeof line, "%s", prefix);
  // Keeps one byte for the newline: after the prefix "1000 " (5 bytes) room is 250, so a longer
  // text is cut there and the newline lands in line[255], over the terminating null.
  const int room = static_cast<int>(sizeof line) - used - 1;
  int n = std::vsnprintf(line + used, static_cast<std::size_t>(room) + 1, format, args);
  used += (n < 0) ? 0 : (n > room ? room : n);
  line[used++] = '\n';
  // A log that cannot be written must not stop the program.
  (void)WriteAll(fd, line, static_cast<std::size_t>(used));
}

} // namespace

std::string OpenEventLog(const std::string &path) {
  // Closing first means an empty path or a failed open leaves logging off, not still going to the
  // previous log.
  if (logFd >= 0) {
    close(logFd);
    logFd = -1;
  }
  if (path.empty()) {
    return "";
  }
  logFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFd < 0) {
    return "cannot create '" + path + "': " + std::strerror(errno);
  }
  return "";
}

void LogEvent(std::int64_t now, const char *format, ...) {
  if (logFd < 0) {
    return;
  }
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%lld ", static_cast<long long>(now));
  va_list args;
  va_start(args, format);
  WriteLine(logFd, prefix, format, args);
  va_end(args);
}

void ReportClockEvent(std::int64_t now, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (logFd >= 0) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%lld ", static_cast<long long>(now));
    WriteLine(logFd, prefix, format, args);
  } else {
    WriteLine(STDERR_FILENO, "sim: ", format, args);
  }
  va_end(args);
}
