// The program file for saving the defaults. A running executable cannot be
// opened for writing on Linux, and an in-place rewrite cut off half-way
// would leave a broken program, so the new image goes to a new file beside
// the old one and is renamed over it once it is complete on disk.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/real_user.h"
#include "platform/posix/write_all.h"

static int ReadFd = -1;
static std::string TargetPath; // the file itself, symbolic links resolved
static char LastError[320] = "no error";

static void NoteError(const char *what) {
  std::snprintf(LastError, sizeof LastError, "%s", what);
}

static void NoteErrno() {
  NoteError(std::strerror(errno));
}

std::int16_t OpenProgramFile(const char *name) {
  // With rights its user lacks, the program saves only where the user could.
  const AsRealUser user;
  if (!user.Held()) {
    NoteError(std::strerror(EPERM));
    return 0;
  }
  char resolved[PATH_MAX];
  if (realpath(name, resolved) == nullptr) {
    NoteErrno();
    return 0;
  }
  struct stat st {};
  // Like a read-only attribute, a file without any write permission counts
  // as not writable, for root too.
  if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
      access(resolved, R_OK | W_OK) != 0) {
    NoteError("not a readable and writable file");
    return 0;
  }
  const int fd = open(resolved, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    NoteErrno();
    return 0;
  }
  ReadFd = fd;
  TargetPath = resolved;
  return 1;
}

std::int64_t ProgramFileLength() {
  struct stat st {};
  if (ReadFd < 0 || fstat(ReadFd, &st) != 0) {
    NoteErrno();
    return -1;
  }
  return st.st_size;
}

std::int16_t ReadProgramFile(std::uint8_t *buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(ReadFd, buffer + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      NoteErrno();
      return 0;
    }
    if (n == 0) {
      NoteError("the file ended early");
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  return 1;
}

std::int16_t CloseProgramFile() {
  const int fd = ReadFd;
  ReadFd = -1;
  if (fd >= 0 && close(fd) != 0) {
    NoteErrno();
    return 0;
  }
  return 1;
}

static bool HasAttribute(int fd, const char *name, const char *value, std::size_t size) {
  std::vector<char> own(size + 1);
  const ssize_t got = fgetxattr(fd, name, own.data(), own.size());
  return got == static_cast<ssize_t>(size) && std::memcmp(own.data(), value, size) == 0;
}

// Copies every extended attribute of the file at `from` to `to`, the
// capabilities (security.capability) and ACLs included, so that the saved
// program keeps its rights. False, with the reason noted, when one cannot
// be read or kept.
static bool CopyAttributes(const char *from, int to) {
  ssize_t size = listxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) {
      return true; // a file system without them: there is nothing to keep
    }
    NoteErrno();
    return false;
  }
  std::vector<char> names(static_cast<std::size_t>(size) + 1);
  size = listxattr(from, names.data(), names.size());
  if (size < 0) {
    NoteErrno();
    return false;
  }
  for (const char *name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    const ssize_t valueSize = getxattr(from, name, nullptr, 0);
    std::vector<char> value(valueSize > 0 ? static_cast<std::size_t>(valueSize) : 1);
    const ssize_t got = valueSize < 0 ? -1 : getxattr(from, name, value.data(), value.size());
    if (got >= 0 && HasAttribute(to, name, value.data(), static_cast<std::size_t>(got))) {
      continue; // the new file has it already (a security label given by the system)
    }
    if (got < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
      char reason[sizeof LastError];
      std::snprintf(reason, sizeof reason, "cannot keep its attribute %s: %s", name,
                    std::strerror(errno));
      NoteError(reason);
      return false;
    }
  }
  return true;
}

// The signals a user ends a program with. Held back while the new file
// exists beside the old one, so that neither Ctrl-C nor a kill leaves it
// there: the save completes or is undone first, then the signal acts.
// (SIGKILL cannot be held back.)
static sigset_t TerminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    sigaddset(&set, signal);
  }
  return set;
}

static std::int16_t WriteAndRename(const std::string &dir, const struct stat &st,
                                   const std::uint8_t *image, std::size_t length) {
  std::string temp = dir + ".lwclk.exe.XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    NoteErrno();
    return 0;
  }
  // Owner first: a chown may clear set-id bits and capabilities, the chmod
  // after it sets the mode, and the attributes come last, once no write or
  // chown can clear them again.
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not allowed for an ordinary user; the file then belongs to whoever saved it.
  }
  bool written = WriteAll(fd, image, length) && fchmod(fd, st.st_mode & 07777) == 0;
  if (!written) {
    NoteErrno();
  } else if (CopyAttributes(TargetPath.c_str(), fd)) {
    written = fsync(fd) == 0;
    if (!written) {
      NoteErrno();
    }
  } else {
    written = false; // CopyAttributes noted why
  }
  if (!written) {
    close(fd);
    unlink(temp.c_str());
    return 0;
  }
  if (close(fd) != 0) {
    NoteErrno();
    unlink(temp.c_str());
    return 0;
  }
  if (rename(temp.c_str(), TargetPath.c_str()) != 0) {
    NoteErrno();
    unlink(temp.c_str());
    return 0;
  }
  // Make the rename itself durable; the file is complete either way.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return 1;
}

std::int16_t ReplaceProgramFile(const std::uint8_t *image, std::size_t length) {
  // With rights its user lacks, the program saves only where the user could.
  const AsRealUser user;
  if (!user.Held()) {
    NoteError(std::strerror(EPERM));
    return 0;
  }
  struct stat st {};
  if (TargetPath.empty() || stat(TargetPath.c_str(), &st) != 0) {
    NoteErrno();
    return 0;
  }
  // realpath gave an absolute path: it has a slash.
  const std::string dir = TargetPath.substr(0, TargetPath.rfind('/') + 1);
  const sigset_t held = TerminatingSignals();
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &held, &previous);
  const std::int16_t done = WriteAndRename(dir, st, image, length);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return done;
}

const char *ProgramFileError() {
  return LastError;
}
