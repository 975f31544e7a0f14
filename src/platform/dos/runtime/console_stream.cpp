// printf, fputs and snprintf of the DOS runtime, over DOS handle 1.
#include "platform/dos/runtime/console_stream.h"

#include <cstdarg>
#include <cstdio>

#include "platform/dos/dos_calls.h"
#include "platform/dos/runtime/format.h"

// The library's stream object is never looked into: stdout only names it.
static FILE StandardOutputObject;
FILE *stdout = &StandardOutputObject;

static bool Buffered = false;
static char Pending[512];
static std::size_t PendingLength = 0;

static void WriteHandle(const char *bytes, std::size_t length) {
  // Results are not examined: a console that cannot take text has no one
  // to tell.
  DosRegs r = Regs(0x4000);
  r.bx = 1;
  r.cx = static_cast<std::uint16_t>(length);
  r.dx = Offset(bytes);
  CallInt21(&r);
}

void OpenStandardOutput() {
  DosRegs r = Regs(0x4400); // IOCTL: device information
  r.bx = 1;
  CallInt21(&r);
  Buffered = Carry(r) || (r.dx & 0x80) == 0;
}

void FlushStandardOutput() {
  if (PendingLength > 0) {
    WriteHandle(Pending, PendingLength);
    PendingLength = 0;
  }
}

static void Put(char c) {
  Pending[PendingLength++] = c;
  if (PendingLength == sizeof Pending) {
    FlushStandardOutput();
  }
}

// Each "\n" as CR LF; on a device the text leaves at the end of the printf
// or fputs that wrote it, or whenever 512 bytes wait.
static void WriteStandardOutput(const char *text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      if (PendingLength + 2 > sizeof Pending) {
        FlushStandardOutput();
      }
      Put('\r');
    }
    Put(text[i]);
  }
}

// A whole printf or fputs goes to the console in one DOS call where it fits.
static void EndOfCall() {
  if (!Buffered) {
    FlushStandardOutput();
  }
}

static void ToStandardOutput(void *, const char *text, std::size_t length) {
  WriteStandardOutput(text, length);
}

extern "C" {

int printf(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const int length = FormatText(ToStandardOutput, nullptr, format, args);
  va_end(args);
  EndOfCall();
  return length;
}

int vsnprintf(char *buffer, std::size_t size, const char *format, std::va_list args) {
  return FormatToBuffer(buffer, size, format, args);
}

int snprintf(char *buffer, std::size_t size, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const int length = FormatToBuffer(buffer, size, format, args);
  va_end(args);
  return length;
}

// Only standard output exists.
int fputs(const char *text, FILE *stream) {
  if (stream != stdout) {
    return EOF;
  }
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  WriteStandardOutput(text, length);
  EndOfCall();
  return 1;
}

int fflush(FILE *stream) {
  if (stream == stdout || stream == nullptr) {
    FlushStandardOutput();
  }
  return 0;
}
}
