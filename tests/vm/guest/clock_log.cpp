// Preloaded into the program under test in the guest (LD_PRELOAD): every
// call that can set a clock is written to the file named by
// LWCLK_CLOCK_LOG, one line each, then passed on unchanged:
//
//   step CLOCKID SECONDS.NANOSECONDS RESULT ERRNO BEFORE  clock_settime
//   step_tod SECONDS.MICROSECONDS RESULT ERRNO        settimeofday
//   adjust MODES RESULT ERRNO                         adjtimex
//   adjust_clock CLOCKID MODES RESULT ERRNO           clock_adjtime
//   rtc_write YYYY-MM-DD HH:MM:SS RESULT ERRNO        the RTC_SET_TIME ioctl
//
// each followed by the CLOCK_MONOTONIC after the call in ns (a step also by
// the one before it, as BEFORE); and, when the
// program ends normally, "arm MONO_NS" for each of its last 512 timer_settime
// calls (the tick clock arms the next tick right before it samples the
// line, so these are the sampling instants). So a scenario sees each step
// the program made, not only where the clock ended up, and when. The first
// timer_settime also creates LWCLK_CLOCK_LOG.sampling: the run has begun
// to sample its line.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

namespace {

long long Monotonic() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

constexpr int kArms = 512;
long long arms[kArms];
int armCount = 0;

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
  const long long before = Monotonic();
  const int result = next(clock, value);
  const int error = result == 0 ? 0 : errno;
  Log("step %d %lld.%09ld %d %d %lld %lld\n", static_cast<int>(clock),
      static_cast<long long>(value->tv_sec), value->tv_nsec, result, error, before, Monotonic());
  errno = error;
  return result;
}

int settimeofday(const struct timeval *value, const struct timezone *zone) {
  static const auto next =
      Next<int (*)(const struct timeval *, const struct timezone *)>("settimeofday");
  const int result = next(value, zone);
  const int error = result == 0 ? 0 : errno;
  Log("step_tod %lld.%06ld %d %d %lld\n", value ? static_cast<long long>(value->tv_sec) : -1LL,
      value ? static_cast<long>(value->tv_usec) : 0L, result, error, Monotonic());
  errno = error;
  return result;
}

int adjtimex(struct timex *buffer) {
  static const auto next = Next<int (*)(struct timex *)>("adjtimex");
  const unsigned modes = buffer->modes;
  const int result = next(buffer);
  const int error = result >= 0 ? 0 : errno;
  Log("adjust %u %d %d %lld\n", modes, result, error, Monotonic());
  errno = error;
  return result;
}

int clock_adjtime(clockid_t clock, struct timex *buffer) {
  static const auto next = Next<int (*)(clockid_t, struct timex *)>("clock_adjtime");
  const unsigned modes = buffer->modes;
  const int result = next(clock, buffer);
  const int error = result >= 0 ? 0 : errno;
  Log("adjust_clock %d %u %d %d %lld\n", static_cast<int>(clock), modes, result, error,
      Monotonic());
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
    Log("rtc_write %04d-%02d-%02d %02d:%02d:%02d %d %d %lld\n", t->tm_year + 1900, t->tm_mon + 1,
        t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, result, error, Monotonic());
    errno = error;
  }
  return result;
}

int timer_settime(timer_t timer, int flags, const struct itimerspec *value,
                  struct itimerspec *old) {
  static const auto next =
      Next<int (*)(timer_t, int, const struct itimerspec *, struct itimerspec *)>("timer_settime");
  // Only stored here: a write per tick would slow the ticks down.
  arms[armCount % kArms] = Monotonic();
  if (armCount++ == 0) {
    if (const char *path = std::getenv("LWCLK_CLOCK_LOG")) {
      const int fd =
          open((std::string(path) + ".sampling").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  return next(timer, flags, value, old);
}

} // extern "C"

namespace {

__attribute__((destructor)) void WriteArms() {
  const int first = armCount > kArms ? armCount - kArms : 0;
  for (int i = first; i < armCount; ++i) {
    Log("arm %lld\n", arms[i % kArms]);
  }
}

} // namespace
