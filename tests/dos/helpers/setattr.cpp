// SETATTR NAME +R|-R: sets or clears the read-only attribute of a file
// (int 21h 4301h) and prints the attributes it has afterwards (4300h), so a
// test sees that DOS took the change.
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_calls.h"

int main(int argc, char **argv) {
  if (argc != 3 || (std::strcmp(argv[2], "+R") != 0 && std::strcmp(argv[2], "-R") != 0)) {
    std::printf("usage: SETATTR NAME +R|-R\n");
    return 2;
  }
  DosRegs r = Regs(0x4300);
  r.dx = Offset(argv[1]);
  CallInt21(&r);
  if (Carry(r)) {
    std::printf("cannot read the attributes: error %u\n", r.ax);
    return 1;
  }
  const std::uint16_t readOnly = 0x01;
  const std::uint16_t wanted =
      argv[2][0] == '+' ? (r.cx | readOnly) : static_cast<std::uint16_t>(r.cx & ~readOnly);
  r = Regs(0x4301);
  r.cx = wanted;
  r.dx = Offset(argv[1]);
  CallInt21(&r);
  if (Carry(r)) {
    std::printf("cannot set the attributes: error %u\n", r.ax);
    return 1;
  }
  r = Regs(0x4300);
  r.dx = Offset(argv[1]);
  CallInt21(&r);
  std::printf("attributes %02x\n", r.cx);
  return 0;
}
