// From DOS's entry to main: the standard output, the arguments from the
// command tail, the constructors, and the exit with main's result.
#include <cstdint>
#include <cstdlib>

#include "platform/dos/dos_calls.h"
#include "platform/dos/runtime/console_stream.h"
#include "platform/dos/runtime/program_segment_prefix.h"

int main(int argc, char **argv);

using Constructor = void (*)();
extern "C" Constructor __init_array_start[];
extern "C" Constructor __init_array_end[];

static std::uint16_t Psp = 0;

std::uint16_t ProgramSegmentPrefix() {
  return Psp;
}

// The command tail holds at most 127 characters, so at most 64 words.
static char Tail[128];
static char ProgramName[80] = "LWCLK.EXE";
static char *Arguments[66];

// DOS 3 and later put the program's full name behind the environment's
// strings (their empty string, then a count word of 1).
static void ReadProgramName() {
  const std::uint16_t environment = PeekWord(Psp, 0x2c);
  if (environment == 0) {
    return;
  }
  std::uint16_t at = 0;
  while (at < 0x7ff0 && (PeekByte(environment, at) != 0 || PeekByte(environment, at + 1) != 0)) {
    ++at;
  }
  at = static_cast<std::uint16_t>(at + 2);
  if (PeekWord(environment, at) != 1) {
    return;
  }
  at = static_cast<std::uint16_t>(at + 2);
  std::size_t n = 0;
  for (char c;
       n + 1 < sizeof ProgramName && (c = static_cast<char>(PeekByte(environment, at))) != 0;
       ++n, ++at) {
    ProgramName[n] = c;
  }
  ProgramName[n] = '\0';
}

// Words of the tail, split at blanks and tabs.
static int SplitTail() {
  const std::uint8_t length = PeekByte(Psp, 0x80);
  std::size_t n = 0;
  for (; n < length && n + 1 < sizeof Tail; ++n) {
    const char c = static_cast<char>(PeekByte(Psp, static_cast<std::uint16_t>(0x81 + n)));
    if (c == '\r') {
      break;
    }
    Tail[n] = c;
  }
  Tail[n] = '\0';
  int argc = 0;
  Arguments[argc++] = ProgramName;
  for (char *p = Tail; *p != '\0';) {
    if (*p == ' ' || *p == '\t') {
      *p++ = '\0';
      continue;
    }
    Arguments[argc++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') {
      ++p;
    }
  }
  Arguments[argc] = nullptr;
  return argc;
}

extern "C" [[noreturn]] void DosStart(std::uint32_t psp) {
  Psp = static_cast<std::uint16_t>(psp);
  OpenStandardOutput();
  ReadProgramName();
  const int argc = SplitTail();
  for (Constructor *c = __init_array_start; c != __init_array_end; ++c) {
    (*c)();
  }
  std::exit(main(argc, Arguments));
}
