// RUNWITH [/Bn] [/T] [/D] [/R] [/W] [/M] PROGRAM [ARGUMENTS]: runs PROGRAM as a
// child with runwith_hooks.S in place and then writes RUNWITH.TXT (what
// the child left behind) and SCREEN.TXT (what it wrote to handle 1).
//   /Bn  Ctrl-Break at the child's nth write to handle 1
//   /T /D  DOS refuses Set Time / Set Date;  /R  the BIOS refuses the RTC
//   /W   the BIOS takes every event wait (int 15h 83h) and never ends one
//   /M   leaves the child its load size and little more, so that it can
//        grow its memory block by no more than about 1 KiB
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_calls.h"

extern "C" {
extern std::uint32_t HookOld21, HookOld2F, HookOld1A, HookOld15;
extern std::uint8_t HookRefuse;
extern std::uint16_t HookBreakAt, HookWrites, HookCritBegins, HookCritEnds, HookTeeLength;
extern char HookTee[];
void HookInt21();
void HookInt2F();
void HookInt1A();
void HookInt15();
int DosExec(const char *path, const void *parameters);
}

namespace {

struct [[gnu::packed]] ExecParameters {
  std::uint16_t environment; // 0: a copy of ours
  std::uint16_t tailOffset, tailSegment;
  std::uint16_t fcb1Offset, fcb1Segment;
  std::uint16_t fcb2Offset, fcb2Segment;
};

std::uint32_t Hook(std::uint8_t number, void (*entry)()) {
  DosRegs r = Regs(static_cast<std::uint16_t>(0x3500 | number));
  CallInt21(&r);
  const std::uint32_t old = std::uint32_t{r.es} << 16 | r.bx;
  r = Regs(static_cast<std::uint16_t>(0x2500 | number));
  r.dx = Offset(reinterpret_cast<const void *>(entry));
  CallInt21(&r);
  return old;
}

void Unhook(std::uint8_t number, std::uint32_t old) {
  DosRegs r = Regs(static_cast<std::uint16_t>(0x2500 | number));
  r.ds = High(old);
  r.dx = Low(old);
  CallInt21(&r);
}

std::uint16_t CursorShape() {
  DosRegs r = Regs(0x0300);
  CallInt10(&r);
  return r.cx;
}

// Whether the BIOS would take an interval now: it refuses while one is
// still armed, for instance one the child left behind.
bool EventWaitFree() {
  static volatile std::uint8_t flag = 0;
  DosRegs r = Regs(0x8300);
  r.bx = Offset(const_cast<std::uint8_t *>(&flag));
  r.cx = 0x000f; // about a second
  r.dx = 0x4240;
  CallInt15(&r);
  if (Carry(r)) {
    return false;
  }
  r = Regs(0x8301);
  CallInt15(&r);
  return true;
}

// Paragraphs the child's load takes (its PSP, image and minimum), from its
// MZ header; 0 when it cannot be read.
std::uint16_t LoadParagraphs(const char *path) {
  DosRegs r = Regs(0x3d00);
  r.dx = Offset(path);
  CallInt21(&r);
  if (Carry(r)) {
    return 0;
  }
  const std::uint16_t handle = r.ax;
  std::uint16_t header[14] = {};
  r = Regs(0x3f00);
  r.bx = handle;
  r.cx = sizeof header;
  r.dx = Offset(header);
  CallInt21(&r);
  r = Regs(0x3e00);
  r.bx = handle;
  CallInt21(&r);
  const std::uint32_t bytes =
      std::uint32_t{header[2]} * 512u - (header[1] != 0 ? 512u - header[1] : 0u);
  return static_cast<std::uint16_t>(16u + (bytes - header[4] * 16u + 15u) / 16u + header[5]);
}

// All of DOS's free memory but `leave` paragraphs, in one block; its segment
// or 0.
std::uint16_t Hog(std::uint16_t leave) {
  DosRegs r = Regs(0x4800);
  r.bx = 0xffff;
  CallInt21(&r);
  const std::uint16_t largest = r.bx;
  if (largest <= leave) {
    return 0;
  }
  r = Regs(0x4800);
  r.bx = static_cast<std::uint16_t>(largest - leave);
  CallInt21(&r);
  return Carry(r) ? 0 : r.ax;
}

void WriteWhole(const char *name, const char *bytes, std::uint16_t length) {
  DosRegs r = Regs(0x3c00);
  r.cx = 0;
  r.dx = Offset(name);
  CallInt21(&r);
  if (Carry(r)) {
    return;
  }
  const std::uint16_t handle = r.ax;
  r = Regs(0x4000);
  r.bx = handle;
  r.cx = length;
  r.dx = Offset(bytes);
  CallInt21(&r);
  r = Regs(0x3e00);
  r.bx = handle;
  CallInt21(&r);
}

} // namespace

int main(int argc, char **argv) {
  int first = 1;
  bool lowMemory = false;
  for (; first < argc && argv[first][0] == '/'; ++first) {
    const char *option = argv[first] + 1;
    if (*option == 'B') {
      for (const char *d = option + 1; *d >= '0' && *d <= '9'; ++d) {
        HookBreakAt = static_cast<std::uint16_t>(HookBreakAt * 10 + (*d - '0'));
      }
    } else if (*option == 'T') {
      HookRefuse |= 1;
    } else if (*option == 'D') {
      HookRefuse |= 2;
    } else if (*option == 'R') {
      HookRefuse |= 4;
    } else if (*option == 'W') {
      HookRefuse |= 8;
    } else if (*option == 'M') {
      lowMemory = true;
    }
  }
  if (first >= argc) {
    std::printf("usage: RUNWITH [/Bn] [/T] [/D] [/R] [/W] [/M] PROGRAM [ARGUMENTS]\n");
    return 2;
  }
  static char tail[128];
  std::size_t length = 0;
  for (int i = first + 1; i < argc; ++i) {
    const std::size_t n = std::strlen(argv[i]);
    if (length + n + 2 >= sizeof tail - 1) {
      break;
    }
    tail[1 + length++] = ' ';
    std::memcpy(tail + 1 + length, argv[i], n);
    length += n;
  }
  tail[0] = static_cast<char>(length);
  tail[1 + length] = '\r';
  static char blankFcb[37] = {};
  const std::uint16_t segment = ProgramSegment();
  const ExecParameters parameters{0,       Offset(tail),     segment, Offset(blankFcb),
                                  segment, Offset(blankFcb), segment};

  const std::uint16_t hog =
      lowMemory ? Hog(static_cast<std::uint16_t>(LoadParagraphs(argv[first]) + 64 + 32)) : 0;
  const std::uint16_t cursorBefore = CursorShape();
  HookOld21 = Hook(0x21, HookInt21);
  HookOld2F = Hook(0x2f, HookInt2F);
  HookOld1A = Hook(0x1a, HookInt1A);
  HookOld15 = Hook(0x15, HookInt15);
  const int error = DosExec(argv[first], &parameters);
  Unhook(0x15, HookOld15);
  const bool waitFree = EventWaitFree();
  Unhook(0x1a, HookOld1A);
  Unhook(0x2f, HookOld2F);
  Unhook(0x21, HookOld21);
  const std::uint16_t cursorAfter = CursorShape();
  if (hog != 0) {
    DosRegs r = Regs(0x4900);
    r.es = hog;
    CallInt21(&r);
  }

  DosRegs r = Regs(0x4d00);
  CallInt21(&r);
  const int code = r.ax & 0xff;
  static char report[256];
  const int n =
      std::snprintf(report, sizeof report,
                    "exec %d\r\nexit %d type %d\r\ncursor before %04x after %04x\r\n"
                    "critical begin %u end %u\r\nevent wait %s\r\nhog %s\r\n",
                    error, code, r.ax >> 8, cursorBefore, cursorAfter, HookCritBegins, HookCritEnds,
                    waitFree ? "free" : "busy", lowMemory ? (hog != 0 ? "yes" : "failed") : "no");
  WriteWhole("RUNWITH.TXT", report, static_cast<std::uint16_t>(n));
  WriteWhole("SCREEN.TXT", HookTee, HookTeeLength);
  return error != 0 ? 3 : code;
}
