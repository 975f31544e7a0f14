// The tick clock: one POSIX timer on CLOCK_MONOTONIC, created on first use
// and re-armed for every interval. Its signal handler only stores into the
// lock-free flag byte that the last arm published.
#include "platform/platform.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <time.h>

namespace {

static_assert(TickFlagByte::is_always_lock_free, "the signal handler writes the flag");
static_assert(std::atomic<TickFlagByte *>::is_always_lock_free, "the handler reads the pointer");

// The flag the running interval ends on; nullptr when none may be written.
std::atomic<TickFlagByte *> armedFlag{nullptr};
timer_t tickTimer{};
bool timerReady = false;

int TickSignal() {
  return SIGRTMIN;
}

void OnTick(int) {
  TickFlagByte *flag = armedFlag.load(std::memory_order_acquire);
  if (flag != nullptr) {
    flag->store(1, std::memory_order_release);
  }
}

bool EnsureTimer() {
  if (timerReady) {
    return true;
  }
  struct sigaction action {};
  action.sa_handler = OnTick;
  sigemptyset(&action.sa_mask);
  // The console writes of a tick's work must not fail with EINTR.
  action.sa_flags = SA_RESTART;
  if (sigaction(TickSignal(), &action, nullptr) != 0) {
    return false;
  }
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = TickSignal();
  if (timer_create(CLOCK_MONOTONIC, &event, &tickTimer) != 0) {
    return false;
  }
  timerReady = true;
  return true;
}

std::int16_t Refuse(TickFlagByte *flag) {
  // Set at once, so the wait for this interval ends.
  flag->store(1, std::memory_order_release);
  return 0;
}

} // namespace

std::int16_t ArmEventWait(TickFlagByte *flag, std::int32_t micros) {
  if (micros < 0) {
    return Refuse(flag);
  }
  if (micros == 0) {
    flag->store(1, std::memory_order_release);
    return 1;
  }
  if (!EnsureTimer()) {
    return Refuse(flag);
  }
  // Published before the timer runs, so its signal finds this flag.
  armedFlag.store(flag, std::memory_order_release);
  itimerspec interval{};
  interval.it_value.tv_sec = micros / 1000000;
  interval.it_value.tv_nsec = static_cast<long>(micros % 1000000) * 1000L;
  if (timer_settime(tickTimer, 0, &interval, nullptr) != 0) {
    return Refuse(flag);
  }
  return 1;
}

std::uint8_t PollTickFlag(TickFlagByte *flag) {
  return flag->load(std::memory_order_acquire);
}

void CancelEventWait(TickFlagByte *flag) {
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
