// Preloaded into the program under test in the guest (LD_PRELOAD): every
// call that can set a clock is written to the file named by
// LWCLK_CLOCK_LOG, one line each, then passed on unchanged:
//
//   step CLOCKID SECONDS.NANOSECONDS RESULT ERRNO     clock_settime
//   step_tod SECONDS.MICROSECONDS RESULT ERRNO        settimeofday
//   adjust MODES RESULT ERRNO                         adjtimex
//   adjust_clock CLOCKID MODES RESULT ERRNO           clock_adjtime
//   rtc_write YYYY-MM-DD HH:MM:SS RESULT ERRNO        the RTC_SET_TIME ioctl
//
// So a scenario sees each step the program made, not only where the clock
// ended up.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

namespace {

template <class Function> Function Next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));

void Log(const char *format, ...) {
  const char *path = std::getenv("LWCLK_CLOCK_LOG");
  if (path == nullptr) {
    return;
  }
  char line[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
  (void)written;
  close(fd);
}

} // namespace

extern "C" {

int clock_settime(clockid_t clock, const struct timespec *value) {
  static const auto next = Next<int (*)(clockid_t, const struct timespec *)>("clock_settime");
  const int result = next(clock, value);
  const int error = result == 0 ? 0 : errno;
  Log("step %d %lld.%09ld %d %d\n", static_cast<int>(clock), static_cast<long long>(value->tv_sec),
      value->tv_nsec, result, error);
  errno = error;
  return result;
}

int settimeofday(const struct timeval *value, const struct timezone *zone) {
  static const auto next =
      Next<int (*)(const struct timeval *, const struct timezone *)>("settimeofday");
  const int result = next(value, zone);
  const int error = result == 0 ? 0 : errno;
  Log("step_tod %lld.%06ld %d %d\n", value ? static_cast<long long>(value->tv_sec) : -1LL,
      value ? static_cast<long>(value->tv_usec) : 0L, result, error);
  errno = error;
  return result;
}

int adjtimex(struct timex *buffer) {
  static const auto next = Next<int (*)(struct timex *)>("adjtimex");
  const unsigned modes = buffer->modes;
  const int result = next(buffer);
  const int error = result >= 0 ? 0 : errno;
  Log("adjust %u %d %d\n", modes, result, error);
  errno = error;
  return result;
}

int clock_adjtime(clockid_t clock, struct timex *buffer) {
  static const auto next = Next<int (*)(clockid_t, struct timex *)>("clock_adjtime");
  const unsigned modes = buffer->modes;
  const int result = next(clock, buffer);
  const int error = result >= 0 ? 0 : errno;
  Log("adjust_clock %d %u %d %d\n", static_cast<int>(clock), modes, result, error);
  errno = error;
  return result;
}

int ioctl(int fd, unsigned long request, ...) {
  static const auto next = Next<int (*)(int, unsigned long, void *)>("ioctl");
  va_list args;
  va_start(args, request);
  void *argument = va_arg(args, void *);
  va_end(args);
  const int result = next(fd, request, argument);
  if (request == RTC_SET_TIME) {
    const int error = result == 0 ? 0 : errno;
    const auto *t = static_cast<const struct rtc_time *>(argument);
    Log("rtc_write %04d-%02d-%02d %02d:%02d:%02d %d %d\n", t->tm_year + 1900, t->tm_mon + 1,
        t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, result, error);
    errno = error;
  }
  return result;
}

} // extern "C"
