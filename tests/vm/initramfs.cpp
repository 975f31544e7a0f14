/*
 * Appends each entry to one growing byte string as header, name and data, padded to four bytes.
 * The public adders first normalise the path, then check it against the set of names already
 * written, then write missing parents, so a directory precedes its contents as the kernel's
 * unpacker needs.
 */
#include "initramfs.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

// "/vm/bin/" becomes "vm/bin"; a path of slashes alone throws. Slashes inside stay as they are.
std::string Initramfs::Clean(const std::string &path) {
  std::size_t start = 0;
  while (start < path.size() && path[start] == '/') {
    ++start;
  }
  std::string clean = path.substr(start);
  while (!clean.empty() && clean.back() == '/') {
    clean.pop_back();
  }
  if (clean.empty()) {
    throw std::invalid_argument("initramfs entry without a name: '" + path + "'");
  }
  return clean;
}

// Outermost first: "a/b/c" gives "a", then "a/b". Needs a cleaned path, since a leading slash
// would give an empty parent.
void Initramfs::Parents(const std::string &path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (names_.count(parent) == 0) {
      Entry(parent, S_IFDIR | 0755, "");
    }
  }
}

void Initramfs::Entry(const std::string &path, std::uint32_t mode, const std::string &data) {
  names_.insert(path);
  // 13 fields of 8 hex digits: inode, mode, uid, gid, links, mtime, size,
  // device major/minor, special device major/minor, name size, checksum.
  char header[6 + 13 * 8 + 1];
  std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X",
                inode_++, mode, 0u, 0u, (mode & S_IFMT) == S_IFDIR ? 2u : 1u, 0u,
                static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                static_cast<unsigned>(path.size() + 1), 0u);
  archive_ += header;
  archive_ += path;
  archive_ += '\0';
  // The header's 110 bytes plus "bin" and its NUL make 114, so two zeros follow.
  archive_.append((4 - archive_.size() % 4) % 4, '\0');
  archive_ += data;
  archive_.append((4 - archive_.size() % 4) % 4, '\0');
}

void Initramfs::Directory(const std::string &path, std::uint32_t mode) {
  const std::string clean = Clean(path);
  if (names_.count(clean) != 0) {
    // A directory already there, even one made as a parent, keeps its first mode.
    return;
  }
  Parents(clean);
  Entry(clean, S_IFDIR | (mode & 07777), "");
}

void Initramfs::File(const std::string &path, const std::string &content, std::uint32_t mode) {
  const std::string clean = Clean(path);
  if (names_.count(clean) != 0) {
    throw std::invalid_argument("initramfs entry twice: " + clean);
  }
  Parents(clean);
  Entry(clean, S_IFREG | (mode & 07777), content);
}

void Initramfs::Symlink(const std::string &path, const std::string &target) {
  const std::string clean = Clean(path);
  if (names_.count(clean) != 0) {
    throw std::invalid_argument("initramfs entry twice: " + clean);
  }
  Parents(clean);
  Entry(clean, S_IFLNK | 0777, target);
}

std::string Initramfs::Bytes() const {
  // A separate object leaves this archive open for more entries.
  Initramfs tail;
  tail.inode_ = 0;
  tail.Entry("TRAILER!!!", 0, "");
  return archive_ + tail.archive_;
}
