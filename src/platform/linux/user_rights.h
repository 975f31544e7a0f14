// Rights that the process has and its user does not. A program file with
// capabilities (setcap) or the set-user-ID or set-group-ID bit starts with
// more than its user may do, and the kernel then marks the process
// AT_SECURE. Such a process must not become a way for the user past the
// machine's own permissions:
//
// - raw port I/O is allowed only at the registers a receiver is read at:
//   a parallel port's status register (base + 1 of 278h, 378h, 3BCh) and a
//   serial port's modem status register (base + 6 of 3F8h, 2F8h, 3E8h,
//   2E8h). Elsewhere a read may change the hardware (a UART's receive
//   buffer) or show what is not the user's (the keyboard controller at
//   60h);
// - every file the user names (a device route, the recording) is opened
//   with the user's own rights (posix/real_user.h).
//
// Root, and a user who runs the program with rights of his own (ambient
// capabilities, a service's AmbientCapabilities=), are not AT_SECURE and
// keep every port and their own rights.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/real_user.h"

// Whether raw port I/O may read `port` in a process whose rights are
// raised (`raised`) or not.
bool RawPortAllowed(std::uint16_t port, bool raised);

// Why this process may not read `port` by raw port I/O; "" when it may.
std::string RawPortRefusal(std::uint16_t port);
