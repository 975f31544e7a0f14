#include "decode/receiver_line.h"

#include "control/settings.h"

CritSectionFlag CritSectionActive{0};

void WaitTick(TickFlagByte *flag) {
  while (PollTickFlag(flag) == 0) {
  }
  flag->store(0);
  // TickLen widened with its sign; the event wait refuses a negative length
  // and ends a zero one at once, so the wait for the next tick always ends.
  ArmEventWait(flag, std::int32_t{Settings.TickLen});
}

std::int16_t ReadLevel() {
  const std::uint8_t b = ReadPortByte(Settings.Port);
  return (b & Settings.BitMask) == Settings.ActivePattern ? 1 : 0;
}

void BeginCriticalSection() {
  BeginWinCritical();
  CritSectionActive = 1;
}

void EndCriticalSection() {
  EndWinCritical();
  CritSectionActive = 0;
}
