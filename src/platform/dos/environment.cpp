#include <cstdint>

#include "platform/dos/dos_calls.h"
#include "platform/dos/runtime/program_segment_prefix.h"
#include "platform/platform.h"

// The runtime keeps no time zone: its calendar time is the DOS clock as it
// stands, which is what "TZ=MEZ+0" asks for. The program's copy of the DOS
// environment has no room to grow, so it is left as it is.
void PutEnvironment(const char *) {}

// The environment block lies in a segment of its own: "NAME=value" strings,
// each ended by a 0 byte, the last followed by another 0. COMMAND.COM's SET
// writes names in upper case. A value is copied out, cut at the buffer's end.
const char *EnvironmentValue(const char *name) {
  static char value[128];
  const std::uint16_t segment = PeekWord(ProgramSegmentPrefix(), 0x2c);
  if (segment == 0) {
    return nullptr;
  }
  // A block is at most 32 KiB; the bound keeps a damaged one from running on.
  std::uint16_t at = 0;
  while (at < 0x7ff0 && PeekByte(segment, at) != 0) {
    std::uint16_t i = 0;
    while (name[i] != '\0' && PeekByte(segment, static_cast<std::uint16_t>(at + i)) ==
                                  static_cast<std::uint8_t>(name[i])) {
      ++i;
    }
    std::uint16_t p = static_cast<std::uint16_t>(at + i);
    const bool found = name[i] == '\0' && PeekByte(segment, p) == '=';
    if (found) {
      ++p;
      std::uint16_t n = 0;
      for (char c; n + 1u < sizeof value && (c = static_cast<char>(PeekByte(segment, p))) != 0;
           ++n, ++p) {
        value[n] = c;
      }
      value[n] = '\0';
      return value;
    }
    while (at < 0x7ff0 && PeekByte(segment, at) != 0) {
      ++at;
    }
    ++at;
  }
  return nullptr;
}
