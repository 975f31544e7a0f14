// All of a buffer written to a file descriptor, the one way: interrupted
// writes go on, a short one is continued. Async-signal-safe, for the exit
// paths' last words too.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// false with errno set when a write fails (EIO when one writes nothing).
inline bool WriteAll(int fd, const void *data, std::size_t length) {
  const char *from = static_cast<const char *>(data);
  while (length > 0) {
    const ssize_t n = write(fd, from, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    from += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}
