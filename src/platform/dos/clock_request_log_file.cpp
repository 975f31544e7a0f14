// The debugging build's record: appended to LWCLKREQ.LOG in the current
// directory, one CR LF line per request, each written and closed at once
// so that it is on disk whatever comes next.
#include <cstdio>

#include "platform/dos/clock_request_log.h"
#include "platform/dos/dos_calls.h"

static const char LogName[] = "LWCLKREQ.LOG";

static bool OpenForAppend(std::uint16_t *handle) {
  DosRegs r = Regs(0x3d01); // write only
  r.dx = Offset(LogName);
  CallInt21(&r);
  if (Carry(r)) {
    r = Regs(0x3c00); // create, no attributes
    r.cx = 0;
    r.dx = Offset(LogName);
    CallInt21(&r);
    if (Carry(r)) {
      return false;
    }
  }
  *handle = r.ax;
  r = Regs(0x4202); // to the end
  r.bx = *handle;
  CallInt21(&r);
  return true;
}

bool ClockRequestsLogged() {
  return true;
}

void LogClockRequest(const char *request, bool accepted, const char *readBack) {
  char line[120];
  const int length = std::snprintf(line, sizeof line, "%s -> %s; reads %s\r\n", request,
                                   accepted ? "accepted" : "refused", readBack);
  std::uint16_t handle = 0;
  if (length <= 0 || !OpenForAppend(&handle)) {
    return;
  }
  DosRegs r = Regs(0x4000);
  r.bx = handle;
  r.cx =
      static_cast<std::uint16_t>(length < static_cast<int>(sizeof line) ? length : sizeof line - 1);
  r.dx = Offset(line);
  CallInt21(&r);
  r = Regs(0x3e00);
  r.bx = handle;
  CallInt21(&r);
}
