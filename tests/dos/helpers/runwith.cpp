// RUNWITH [options] PROGRAM [ARGUMENTS]: runs PROGRAM as a child with
// runwith_hooks.S in place and then writes RUNWITH.TXT (what the child left
// behind) and SCREEN.TXT (what it wrote to handle 1).
//   /Bn  Ctrl-Break at the child's nth write to handle 1
//   /T /D  DOS refuses Set Time / Set Date;  /R  the BIOS refuses the RTC
//   /W   the BIOS takes every event wait (int 15h 83h) and never ends one
//   /M   leaves the child its load size and little more, so that it can
//        grow its memory block by no more than about 1 KiB
//   /Nn  midnight n ticks after the start: the BIOS's tick count is set
//        1800B0h - n, and goes back to 0 at 1800B0h as an AT BIOS does it
//   /Ena a critical error at the child's nth write to handle 1, /Fa at its
//        first write to a file; the user answers a: I(gnore), R(etry),
//        A(bort) or F(ail)
//   /V   DOS 3.00: int 21h 30h says so, and a critical error cannot fail
//   /Lhh COM1's modem control register set to hh (hex) before the child
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_calls.h"

extern "C" {
extern std::uint32_t HookOld21, HookOld2F, HookOld1A, HookOld15, HookOld1C, HookMidnightWait;
extern std::uint8_t HookRefuse, HookFileError, HookUserAnswer, HookDos30, HookAnswer, HookMcrAtWait,
    HookSawWait;
extern std::uint16_t HookBreakAt, HookWrites, HookCritBegins, HookCritEnds, HookTeeLength,
    HookErrorAt, HookUserAsked, HookMidnights, HookMcrPort;
extern char HookTee[];
void HookInt21();
void HookInt2F();
void HookInt1A();
void HookInt15();
void HookInt1C();
void HookInt24();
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

std::uint16_t Number(const char *digits, unsigned base) {
  std::uint16_t value = 0;
  for (const char *d = digits;; ++d) {
    const unsigned digit = *d >= '0' && *d <= '9'   ? static_cast<unsigned>(*d - '0')
                           : *d >= 'A' && *d <= 'F' ? static_cast<unsigned>(*d - 'A' + 10)
                           : *d >= 'a' && *d <= 'f' ? static_cast<unsigned>(*d - 'a' + 10)
                                                    : base;
    if (digit >= base) {
      return value;
    }
    value = static_cast<std::uint16_t>(value * base + digit);
  }
}

// The user's answer to a critical error, from the option's letter after
// its number.
bool SetAnswer(const char *text) {
  while (*text >= '0' && *text <= '9') {
    ++text;
  }
  const char *letters = "IRAF";
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (*text == letters[i]) {
      HookUserAnswer = i;
      return true;
    }
  }
  return false;
}

// The BIOS's tick count, both words at once.
void SetTimerCount(std::uint32_t count) {
  asm volatile("pushfw\n\tcli\n\tmovw %w1, %%fs\n\tmovl %0, %%fs:0x6c\n\tpopfw"
               :
               : "r"(count), "r"(std::uint16_t{0x0040})
               : "memory");
}

std::uint8_t InByte(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void OutByte(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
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
  bool criticalError = false;
  int midnightIn = -1;
  int modemControl = -1;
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
    } else if (*option == 'N') {
      midnightIn = Number(option + 1, 10);
    } else if (*option == 'E') {
      HookErrorAt = Number(option + 1, 10);
      criticalError = SetAnswer(option + 1);
    } else if (*option == 'F') {
      HookFileError = 1;
      criticalError = SetAnswer(option + 1);
    } else if (*option == 'V') {
      HookDos30 = 1;
    } else if (*option == 'L') {
      modemControl = Number(option + 1, 16);
    }
  }
  if (first >= argc) {
    std::printf("usage: RUNWITH [/Bn] [/T] [/D] [/R] [/W] [/M] [/Nn] [/Ena] [/Fa] [/V] [/Lhh] "
                "PROGRAM [ARGUMENTS]\n");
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
  // COM1 as the BIOS found it.
  const std::uint16_t com1 = PeekWord(0x0040, 0x0000);
  if (modemControl >= 0 && com1 != 0) {
    HookMcrPort = static_cast<std::uint16_t>(com1 + 4);
    OutByte(HookMcrPort, static_cast<std::uint8_t>(modemControl));
  }
  const std::uint8_t modemBefore = HookMcrPort != 0 ? InByte(HookMcrPort) : 0;
  HookOld21 = Hook(0x21, HookInt21);
  HookOld2F = Hook(0x2f, HookInt2F);
  HookOld1A = Hook(0x1a, HookInt1A);
  HookOld15 = Hook(0x15, HookInt15);
  std::uint32_t old24 = 0;
  HookAnswer = 0xff;
  if (criticalError) {
    old24 = Hook(0x24, HookInt24);
  }
  if (midnightIn >= 0) {
    HookOld1C = Hook(0x1c, HookInt1C);
    SetTimerCount(0x1800b0u - static_cast<std::uint32_t>(midnightIn));
  }
  const int error = DosExec(argv[first], &parameters);
  if (midnightIn >= 0) {
    Unhook(0x1c, HookOld1C);
  }
  if (criticalError) {
    Unhook(0x24, old24);
  }
  Unhook(0x15, HookOld15);
  const bool waitFree = EventWaitFree();
  Unhook(0x1a, HookOld1A);
  Unhook(0x2f, HookOld2F);
  Unhook(0x21, HookOld21);
  const std::uint16_t cursorAfter = CursorShape();
  const std::uint8_t modemAfter = HookMcrPort != 0 ? InByte(HookMcrPort) : 0;
  const std::uint8_t midnightFlag = PeekByte(0x0040, 0x0070);
  if (hog != 0) {
    DosRegs r = Regs(0x4900);
    r.es = hog;
    CallInt21(&r);
  }

  DosRegs r = Regs(0x4d00);
  CallInt21(&r);
  const int code = r.ax & 0xff;
  static char report[512];
  int n =
      std::snprintf(report, sizeof report,
                    "exec %d\r\nexit %d type %d\r\ncursor before %04x after %04x\r\n"
                    "critical begin %u end %u\r\nevent wait %s\r\nhog %s\r\n",
                    error, code, r.ax >> 8, cursorBefore, cursorAfter, HookCritBegins, HookCritEnds,
                    waitFree ? "free" : "busy", lowMemory ? (hog != 0 ? "yes" : "failed") : "no");
  // The answer the child's critical error got, and how often the user was
  // asked (none when the child answered itself).
  if (criticalError) {
    n += std::snprintf(report + n, sizeof report - static_cast<std::size_t>(n),
                       "critical error answered %d, user asked %u\r\n",
                       HookAnswer == 0xff ? -1 : HookAnswer, HookUserAsked);
  }
  // How often the count went back to 0, the event wait (its length) that
  // was asked for last before the first time, and the flag that tells DOS
  // of it, as the child left it.
  if (midnightIn >= 0) {
    n += std::snprintf(report + n, sizeof report - static_cast<std::size_t>(n),
                       "midnight %u during a wait of %lu us, flag %02x\r\n", HookMidnights,
                       static_cast<unsigned long>(HookMidnightWait), midnightFlag);
  }
  // The register before the child, at its first event wait ("--": none),
  // and after it.
  if (modemControl >= 0) {
    char atWait[4] = "--";
    if (HookSawWait != 0) {
      std::snprintf(atWait, sizeof atWait, "%02x", HookMcrAtWait);
    }
    n += HookMcrPort == 0 ? std::snprintf(report + n, sizeof report - static_cast<std::size_t>(n),
                                          "modem control: no COM1\r\n")
                          : std::snprintf(report + n, sizeof report - static_cast<std::size_t>(n),
                                          "modem control before %02x first wait %s after %02x\r\n",
                                          modemBefore, atWait, modemAfter);
  }
  WriteWhole("RUNWITH.TXT", report, static_cast<std::uint16_t>(n));
  WriteWhole("SCREEN.TXT", HookTee, HookTeeLength);
  return error != 0 ? 3 : code;
}
