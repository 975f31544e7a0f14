// The tick clock: one POSIX timer on CLOCK_MONOTONIC, created on first use
// and re-armed for every interval. Its signal handler only stores into the
// lock-free flag byte that the last arm published.
//
// The poll sleeps through most of each interval and busy-waits only its last
// stretch. A task under SCHED_FIFO that never sleeps is held off the CPU by
// the kernel's real-time limit (sched_rt_runtime_us) for tens of
// milliseconds every second, which would cost a pulse several ticks.
#include "platform/linux/exit_paths.h"
#include "platform/linux/line_recorder.h"
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <time.h>

namespace {

static_assert(TickFlagByte::is_always_lock_free, "the signal handler writes the flag");
static_assert(std::atomic<TickFlagByte *>::is_always_lock_free, "the handler reads the pointer");

// The flag the running interval ends on; nullptr when none may be written.
std::atomic<TickFlagByte *> armedFlag{nullptr};
timer_t tickTimer{};
bool timerReady = false;

// The end of the interval armed last, on CLOCK_MONOTONIC; zero when none.
timespec deadline{};

// How long before the end the poll stops sleeping and spins: enough for the
// wake-up of a real-time task, short enough to stay far from the limit.
constexpr long SpinNanos = 1'000'000;

timespec Plus(timespec t, long nanos) {
  t.tv_nsec += nanos;
  while (t.tv_nsec >= 1'000'000'000L) {
    t.tv_nsec -= 1'000'000'000L;
    ++t.tv_sec;
  }
  while (t.tv_nsec < 0) {
    t.tv_nsec += 1'000'000'000L;
    --t.tv_sec;
  }
  return t;
}

int TickSignal() {
  return SIGRTMIN;
}

void OnTick(int) {
  TickFlagByte *flag = armedFlag.load(std::memory_order_acquire);
  if (flag != nullptr) {
    flag->store(1, std::memory_order_release);
  }
}

[[noreturn]] void NoTimer() {
  EndWithError(std::string("cannot create the tick timer: ") + std::strerror(errno));
}

// Without the timer every tick would end at once and the samples would run
// back to back, so the run ends with the error instead, like a refused port.
void EnsureTimer() {
  if (timerReady) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnTick;
  sigemptyset(&action.sa_mask);
  // The console writes of a tick's work must not fail with EINTR.
  action.sa_flags = SA_RESTART;
  if (sigaction(TickSignal(), &action, nullptr) != 0) {
    NoTimer();
  }
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = TickSignal();
  if (timer_create(CLOCK_MONOTONIC, &event, &tickTimer) != 0) {
    NoTimer();
  }
  timerReady = true;
}

std::int16_t Refuse(TickFlagByte *flag) {
  // Set at once, so the wait for this interval ends.
  flag->store(1, std::memory_order_release);
  return 0;
}

} // namespace

std::int16_t ArmEventWait(TickFlagByte *flag, std::int32_t micros) {
  RecordArm(micros);
  if (micros < 0) {
    return Refuse(flag);
  }
  if (micros == 0) {
    flag->store(1, std::memory_order_release);
    return 1;
  }
  EnsureTimer();
  // Published before the timer runs, so its signal finds this flag.
  armedFlag.store(flag, std::memory_order_release);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  deadline = Plus(now, static_cast<long>(micros) * 1000L);
  itimerspec interval{};
  interval.it_value.tv_sec = micros / 1000000;
  interval.it_value.tv_nsec = static_cast<long>(micros % 1000000) * 1000L;
  if (timer_settime(tickTimer, 0, &interval, nullptr) != 0) {
    return Refuse(flag);
  }
  return 1;
}

std::uint8_t PollTickFlag(TickFlagByte *flag) {
  const std::uint8_t value = flag->load(std::memory_order_acquire);
  if (value != 0 || armedFlag.load(std::memory_order_acquire) != flag) {
    return value;
  }
  // Sleep to shortly before the end; the tick's signal may cut it short.
  const timespec wake = Plus(deadline, -SpinNanos);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec < wake.tv_sec || (now.tv_sec == wake.tv_sec && now.tv_nsec < wake.tv_nsec)) {
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
  }
  return flag->load(std::memory_order_acquire);
}

void CancelEventWait(TickFlagByte *flag) {
  RecordCancel();
  if (!timerReady || armedFlag.load(std::memory_order_acquire) != flag) {
    return; // nothing armed on this flag
  }
  // With the signal blocked, a signal generated before the disarm stays
  // pending until the pointer is gone, and then writes nothing.
  sigset_t tick;
  sigset_t previous;
  sigemptyset(&tick);
  sigaddset(&tick, TickSignal());
  sigprocmask(SIG_BLOCK, &tick, &previous);
  itimerspec disarm{};
  timer_settime(tickTimer, 0, &disarm, nullptr);
  armedFlag.store(nullptr, std::memory_order_release);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}
