// Virtual time and the tick clock. Time moves only in delays and in tick
// waits, jumping straight to the instant that ends the wait, so a run costs
// no more than the program's own work.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/sim/event_log.h"
#include "platform/sim/sim_state.h"

namespace {

// The flag value of an ended interval; the BIOS sets bit 7.
constexpr std::uint8_t kFlagSet = 0x80;

void PaceTo(const SimState &s, std::int64_t instant) {
  if (s.settings.realtime) {
    std::this_thread::sleep_until(s.wallStart + std::chrono::microseconds(instant));
  }
}

} // namespace

void AdvanceTo(std::int64_t target) {
  SimState &s = Sim();
  while (true) {
    const bool breakDue =
        !s.breakDelivered && s.settings.breakAt >= 0 && s.settings.breakAt <= target;
    if (s.waitFlag != nullptr && s.waitEnd <= target &&
        (!breakDue || s.waitEnd <= s.settings.breakAt)) {
      // The interval ends first (or together with the break): its flag is
      // set at that instant, whatever the program is doing.
      PaceTo(s, s.waitEnd);
      s.now = s.waitEnd;
      s.waitFlag->store(kFlagSet);
      s.waitFlag = nullptr;
      continue;
    }
    if (breakDue) {
      // Time stops at the break; with a handler that lets the program go
      // on, it then runs on to the target.
      if (s.now < s.settings.breakAt) {
        PaceTo(s, s.settings.breakAt);
        s.now = s.settings.breakAt;
      }
      DeliverBreak();
      continue;
    }
    if (s.now < target) {
      PaceTo(s, target);
      s.now = target;
    }
    return;
  }
}

std::int16_t ArmEventWait(TickFlagByte *flag, std::int32_t micros) {
  SimState &s = EnterOperation();
  if (s.settings.logTicks) {
    LogEvent(s.now, "Arm %ld", static_cast<long>(micros));
  }
  if (micros < 0) {
    // Refused; the flag is set so that the wait for it still ends.
    flag->store(kFlagSet);
    return 0;
  }
  if (micros == 0) {
    s.waitFlag = nullptr;
    flag->store(kFlagSet);
    return 1;
  }
  // A new arm replaces one still pending.
  s.waitFlag = flag;
  s.waitEnd = s.now + micros;
  return 1;
}

std::uint8_t PollTickFlag(TickFlagByte *flag) {
  SimState &s = EnterOperation();
  const std::uint8_t value = flag->load();
  if (value != 0) {
    return value;
  }
  if (s.waitFlag != flag) {
    // Polling forever would hang the run; nothing can ever set this flag.
    std::fprintf(stderr, "sim: tick wait with no interval armed\n");
    std::exit(2);
  }
  AdvanceTo(s.waitEnd);
  return flag->load();
}

void CancelEventWait(TickFlagByte *flag) {
  SimState &s = EnterOperation();
  if (s.waitFlag == flag) {
    s.waitFlag = nullptr;
  }
}

void DelayMs(std::uint16_t milliseconds) {
  SimState &s = EnterOperation();
  LogEvent(s.now, "Delay %u", static_cast<unsigned>(milliseconds));
  AdvanceTo(s.now + std::int64_t{milliseconds} * 1000);
}
