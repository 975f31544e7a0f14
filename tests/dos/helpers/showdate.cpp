// SHOWDATE: prints the DOS date (int 21h 2Ah) as YYYY-MM-DD, the DOS time
// (2Ch) and the RTC's date and time (int 1Ah 04h/02h, BCD as hexadecimal).
#include <cstdio>

#include "platform/dos/dos_calls.h"

int main() {
  DosRegs r = Regs(0x2a00);
  CallInt21(&r);
  std::printf("DOS date %04u-%02u-%02u\n", r.cx, r.dx >> 8, r.dx & 0xff);
  r = Regs(0x2c00);
  CallInt21(&r);
  std::printf("DOS time %02u:%02u:%02u\n", r.cx >> 8, r.cx & 0xff, r.dx >> 8);
  r = Regs(0x0400);
  CallInt1A(&r);
  std::printf("RTC date %02x%02x-%02x-%02x\n", r.cx >> 8, r.cx & 0xff, r.dx >> 8, r.dx & 0xff);
  r = Regs(0x0200);
  CallInt1A(&r);
  std::printf("RTC time %02x:%02x:%02x\n", r.cx >> 8, r.cx & 0xff, r.dx >> 8);
  return 0;
}
