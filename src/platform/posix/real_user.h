// Rights that the process has and its user does not. A program file with
// capabilities (setcap) or the set-user-ID or set-group-ID bit starts with
// more than its user may do, and the kernel then marks the process
// AT_SECURE. Every file the user names (a device route, the recording, the
// program file that "-d" rewrites) is then opened, made and renamed with the
// user's own rights, so that the process is no way for the user past the
// machine's own permissions. Root, and a user who runs the program with
// rights of his own (ambient capabilities, a service's
// AmbientCapabilities=), are not AT_SECURE and keep their own rights.
#pragma once

#include <sys/types.h>

// True when the kernel started this process with rights its user lacks.
bool RaisedRights();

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
