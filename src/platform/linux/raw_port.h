// Raw x86 port input: the way of last resort, which needs CAP_SYS_RAWIO.
#pragma once

#include <cstdint>

// Reads one byte of I/O port `port`: x86 port input once ioperm has granted
// the port, else a byte of /dev/port at the port's offset. false with the
// errno value that says why neither worked. With raised rights only the
// receiver registers of user_rights.h are read: EPERM elsewhere, before any
// access (RawPortRefusal says why, for the user).
bool ReadRawPort(std::uint16_t port, std::uint8_t *byte, int *reason);

// How the last successful raw read was made: "ioperm" or "/dev/port".
const char *RawPortMethod();
