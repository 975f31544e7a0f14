// The tick clock: the AT BIOS event wait (int 15h 83h). The BIOS sets bit 7
// of the flag byte when the interval has run out, counted in periods of the
// RTC's 1024 Hz interrupt (976.5625 µs).
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

// The flag the BIOS holds while an interval runs; nullptr when none does.
static TickFlagByte *Armed = nullptr;

// A BIOS may take the arm and never end the interval (an event wait that
// only looks supported, an RTC interrupt that is masked). Each interval is
// given the whole timer ticks (18.2 Hz) it spans and three more; past that the
// event wait counts as not running, and every later arm ends at once, as a
// refused one: the attempt then ends by its tick budget instead of hanging.
// The ticks are the changes of the BIOS's count that the polls see, not its
// difference: an AT BIOS sets the count back from 1800B0h to 0 at midnight,
// and DOS or another program may set the clock, and each of these is one
// change, one tick. (Polls that see several ticks as one give the interval
// more time, never less.)
static std::uint32_t SeenCount = 0;
static std::uint32_t TicksSeen = 0;
static std::uint32_t ArmedTicks = 0;
static bool NotRunning = false;

std::uint32_t BiosTimerCount() {
  // Both words in one read with interrupts off: the timer interrupt cannot
  // fall between them (the low word's carry into the high one). Never
  // through int 1Ah 00h: that hands over and clears the midnight flag at
  // 0040:0070h, which DOS needs to count the day.
  std::uint32_t count;
  asm volatile("pushfw\n\tcli\n\tmovw %w1, %%fs\n\tmovl %%fs:0x6c, %0\n\tpopfw"
               : "=r"(count)
               : "r"(std::uint16_t{0x0040})
               : "memory");
  return count;
}

std::int16_t ArmEventWait(TickFlagByte *flag, std::int32_t micros) {
  // A length of 0 is no interval at all (and CX:DX = 0 makes some BIOSes
  // do nothing); a negative one would be more than 71 minutes.
  if (micros <= 0 || NotRunning) {
    flag->store(0x80);
    return micros == 0 ? 1 : 0;
  }
  DosRegs r = Regs(0x8300);
  r.bx = Offset(flag);
  r.cx = High(static_cast<std::uint32_t>(micros));
  r.dx = Low(static_cast<std::uint32_t>(micros));
  CallInt15(&r);
  if (Carry(r)) {
    // Busy or not supported: the wait for this tick ends at once.
    flag->store(0x80);
    return 0;
  }
  Armed = flag;
  SeenCount = BiosTimerCount();
  TicksSeen = 0;
  ArmedTicks = static_cast<std::uint32_t>(micros) / 54925u + 3u;
  return 1;
}

std::uint8_t PollTickFlag(TickFlagByte *flag) {
  const std::uint8_t value = flag->load();
  if (flag != Armed) {
    return value;
  }
  if (value != 0) {
    Armed = nullptr; // the BIOS has let go of it
    return value;
  }
  const std::uint32_t count = BiosTimerCount();
  if (count != SeenCount) {
    SeenCount = count;
    ++TicksSeen;
  }
  if (TicksSeen > ArmedTicks) {
    RetireEventWait();
    NotRunning = true;
    flag->store(0x80);
    return 0x80;
  }
  return 0;
}

void CancelEventWait(TickFlagByte *flag) {
  if (flag == Armed) {
    RetireEventWait();
  }
}

void RetireEventWait() {
  if (Armed == nullptr) {
    return;
  }
  // CX:DX = 0 and a flag of our own: a BIOS that ignores AL (the first AT
  // BIOS) then sets no new interval either.
  static std::uint8_t spare = 0;
  DosRegs r = Regs(0x8301);
  r.bx = Offset(&spare);
  CallInt15(&r);
  // A wait that still polls it ends (the program may go on after a clean-up
  // that expected DOS to end it).
  Armed->store(0x80);
  Armed = nullptr;
}
