// The program file for saving the defaults, through DOS's handle calls.
// DOS cannot replace a file in one step, so the save rewrites the file in
// place, and only the bytes that differ from what the file holds: the
// values inside the block, in one write, inside the file's first sector
// (where the link places the block), then committed to disk. The code,
// the header and the file's length are never written, so no interruption
// can damage them or leave the file missing.
#include <cstddef>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

static const char *Name = nullptr;
static std::uint16_t Handle = 0;
static bool HandleOpen = false;
static const char *LastError = "no error";

// DOS's own account of the last error (int 21h 59h), which names the cause
// behind a failed critical error too.
static void NoteDosError() {
  DosRegs r = Regs(0x5900);
  r.bx = 0;
  CallInt21(&r);
  switch (r.ax) {
  case 0x02:
    LastError = "file not found";
    break;
  case 0x03:
    LastError = "path not found";
    break;
  case 0x04:
    LastError = "too many open files";
    break;
  case 0x05:
    LastError = "access denied";
    break;
  case 0x13:
    LastError = "disk write-protected";
    break;
  case 0x15:
    LastError = "drive not ready";
    break;
  case 0x1d:
    LastError = "write fault";
    break;
  case 0x1e:
    LastError = "read fault";
    break;
  case 0x20:
    LastError = "sharing violation";
    break;
  case 0x21:
    LastError = "lock violation";
    break;
  default:
    LastError = "DOS error";
    break;
  }
}

static bool OpenReadWrite(const char *name, std::uint16_t *handle) {
  // Read and write, compatibility sharing: DOS refuses a file with the
  // read-only attribute here, and a directory.
  DosRegs r = Regs(0x3d02);
  r.dx = Offset(name);
  CallInt21(&r);
  if (Carry(r)) {
    NoteDosError();
    return false;
  }
  *handle = r.ax;
  return true;
}

static bool Seek(std::uint16_t handle, std::uint8_t from, std::uint32_t offset,
                 std::uint32_t *position) {
  DosRegs r = Regs(static_cast<std::uint16_t>(0x4200 | from));
  r.bx = handle;
  r.cx = High(offset);
  r.dx = Low(offset);
  CallInt21(&r);
  if (Carry(r)) {
    NoteDosError();
    return false;
  }
  if (position != nullptr) {
    *position = std::uint32_t{r.dx} << 16 | r.ax;
  }
  return true;
}

// Reads or writes `length` bytes; false, with the reason noted, when DOS
// fails or moves fewer.
static bool Transfer(std::uint16_t function, std::uint16_t handle, void *bytes,
                     std::uint16_t length, const char *shortText) {
  DosRegs r = Regs(function);
  r.bx = handle;
  r.cx = length;
  r.dx = Offset(bytes);
  CallInt21(&r);
  if (Carry(r)) {
    NoteDosError();
    return false;
  }
  if (r.ax != length) {
    LastError = shortText;
    return false;
  }
  return true;
}

static bool Close(std::uint16_t handle) {
  DosRegs r = Regs(0x3e00);
  r.bx = handle;
  CallInt21(&r);
  if (Carry(r)) {
    NoteDosError();
    return false;
  }
  return true;
}

// From the open to the end of the replacement, a disk error fails the call
// instead of asking the user "Abort, Retry, Fail?", where DOS can (3.1 and
// later): the save then says what went wrong.
std::int16_t OpenProgramFile(const char *name) {
  FailCriticalErrors(true);
  if (!OpenReadWrite(name, &Handle)) {
    FailCriticalErrors(false);
    return 0;
  }
  Name = name;
  HandleOpen = true;
  return 1;
}

std::int64_t ProgramFileLength() {
  std::uint32_t length = 0;
  if (!HandleOpen || !Seek(Handle, 2, 0, &length) || !Seek(Handle, 0, 0, nullptr)) {
    return -1;
  }
  return std::int64_t{length};
}

std::int16_t ReadProgramFile(std::uint8_t *buffer, std::size_t length) {
  // The buffer lies in the program's segment: no file it can hold reaches
  // 64 KiB.
  if (length > 0xffff) {
    LastError = "the file is too large";
    return 0;
  }
  return HandleOpen && Transfer(0x3f00, Handle, buffer, static_cast<std::uint16_t>(length),
                                "the file ended early")
             ? 1
             : 0;
}

std::int16_t CloseProgramFile() {
  if (!HandleOpen) {
    return 1;
  }
  HandleOpen = false;
  return Close(Handle) ? 1 : 0;
}

// The first and last offsets at which the file differs from `image`, read
// back from the file in pieces; false with the reason noted when the read
// fails. first > last when nothing differs.
static bool FindChange(std::uint16_t handle, const std::uint8_t *image, std::size_t length,
                       std::size_t *first, std::size_t *last) {
  *first = length;
  *last = 0;
  std::uint8_t piece[256];
  for (std::size_t at = 0; at < length; at += sizeof piece) {
    const std::size_t n = length - at < sizeof piece ? length - at : sizeof piece;
    if (!Transfer(0x3f00, handle, piece, static_cast<std::uint16_t>(n), "the file ended early")) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (piece[i] != image[at + i]) {
        if (*first == length) {
          *first = at + i;
        }
        *last = at + i;
      }
    }
  }
  return true;
}

static bool Commit(std::uint16_t handle) {
  DosRegs r = Regs(0x6800);
  r.bx = handle;
  CallInt21(&r);
  // Before DOS 3.3 there is no commit call (error 1); the close writes the
  // buffers out all the same.
  if (Carry(r) && r.ax != 0x01) {
    NoteDosError();
    return false;
  }
  return true;
}

std::int16_t ReplaceProgramFile(const std::uint8_t *image, std::size_t length) {
  std::uint16_t handle = 0;
  if (Name == nullptr || length > 0xffff || !OpenReadWrite(Name, &handle)) {
    FailCriticalErrors(false);
    return 0;
  }
  std::size_t first = 0;
  std::size_t last = 0;
  bool done = FindChange(handle, image, length, &first, &last);
  if (done && first <= last) {
    const auto count = static_cast<std::uint16_t>(last - first + 1);
    done = Seek(handle, 0, first, nullptr) &&
           Transfer(0x4000, handle, const_cast<std::uint8_t *>(image + first), count,
                    "the disk is full") &&
           Commit(handle);
  }
  done = Close(handle) && done;
  FailCriticalErrors(false);
  return done ? 1 : 0;
}

const char *ProgramFileError() {
  return LastError;
}
