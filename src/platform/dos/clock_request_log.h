// A record of each clock request and what the machine shows afterwards, in
// the debugging build (LWCLKLOG.EXE): it shows which requests the machine
// took and which it answered without acting on them. The program's build
// links the version that records nothing.
#pragma once

#include <cstdint>

// true in the debugging build: only then is the clock read back.
bool ClockRequestsLogged();

// One line: the request with its values, the answer, and what reading the
// clock back gives.
void LogClockRequest(const char *request, bool accepted, const char *readBack);
