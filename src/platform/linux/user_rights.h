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
//   with the user's own rights.
//
// Root, and a user who runs the program with rights of his own (ambient
// capabilities, a service's AmbientCapabilities=), are not AT_SECURE and
// keep every port and their own rights.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// True when the kernel started this process with rights its user lacks.
bool RaisedRights();

// Whether raw port I/O may read `port` in a process whose rights are
// raised (`raised`) or not.
bool RawPortAllowed(std::uint16_t port, bool raised);

// Why this process may not read `port` by raw port I/O; "" when it may.
std::string RawPortRefusal(std::uint16_t port);

// While one lives, the calling thread opens files with the real user's
// rights: its file-system user and group IDs are the real ones and, for a
// user other than root, its effective capabilities are empty; both are
// given back at the end of the scope. Does nothing without raised rights.
// Opening under the user's own credentials is the kernel's own check, with
// no window between a check and the open (as access(2) before open(2)
// would leave) and for every file a library opens inside the scope too.
// setfsuid(2) and capset(2) act on the calling thread only, so other
// threads keep their rights meanwhile.
class AsRealUser {
public:
  AsRealUser();
  ~AsRealUser();
  AsRealUser(const AsRealUser &) = delete;
  AsRealUser &operator=(const AsRealUser &) = delete;

  // false: the user's rights could not be taken, and nothing may be opened
  // (errno EPERM is the answer to give).
  bool Held() const { return held_; }

private:
  bool held_ = true;
  bool switched_ = false;
  void *savedCaps_ = nullptr; // cap_t
};

// open(2) inside an AsRealUser scope: -1 with errno on failure.
int OpenAsRealUser(const char *path, int flags, mode_t mode = 0);
