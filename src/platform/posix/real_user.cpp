#include "platform/posix/real_user.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/capability.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// setfsuid(2) answers with the ID it had; -1 changes nothing.
bool FsIdsAre(uid_t uid, gid_t gid) {
  return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

} // namespace

bool RaisedRights() {
  static const bool raised = getauxval(AT_SECURE) != 0;
  return raised;
}

AsRealUser::AsRealUser() {
  if (!RaisedRights()) {
    return;
  }
  held_ = false;
  cap_t saved = cap_get_proc();
  if (saved == nullptr) {
    return;
  }
  savedCaps_ = saved;
  switched_ = true; // from here on the destructor puts everything back
  // The group first: with the user ID changed the group might no longer be.
  setfsgid(getgid());
  setfsuid(getuid()); // leaving ID 0 also drops the file-system capabilities
  if (!FsIdsAre(getuid(), getgid())) {
    return;
  }
  if (getuid() != 0) {
    cap_t none = cap_dup(saved);
    const bool cleared =
        none != nullptr && cap_clear_flag(none, CAP_EFFECTIVE) == 0 && cap_set_proc(none) == 0;
    cap_free(none);
    if (!cleared) {
      return;
    }
  }
  held_ = true;
}

AsRealUser::~AsRealUser() {
  if (!switched_) {
    return;
  }
  const int savedErrno = errno; // the caller reads the open's errno
  // Back at ID 0 the kernel raises the file-system capabilities again; the
  // saved set then puts the effective set back exactly.
  setfsuid(geteuid());
  setfsgid(getegid());
  cap_set_proc(static_cast<cap_t>(savedCaps_));
  cap_free(savedCaps_);
  errno = savedErrno;
}

int OpenAsRealUser(const char *path, int flags, mode_t mode) {
  const AsRealUser user;
  if (!user.Held()) {
    errno = EPERM;
    return -1;
  }
  return open(path, flags, mode);
}
