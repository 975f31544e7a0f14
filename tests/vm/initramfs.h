// An initramfs in the kernel's "newc" cpio format, built in memory: every
// entry owned by root, dated 0, with the mode given. Parent directories are
// added as needed, so a caller names only what it puts in.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class Initramfs {
public:
  void Directory(const std::string &path, std::uint32_t mode = 0755);
  void File(const std::string &path, const std::string &content, std::uint32_t mode = 0644);
  void Symlink(const std::string &path, const std::string &target);
  bool Has(const std::string &path) const { return names_.count(Clean(path)) != 0; }

  // The archive with its trailer.
  std::string Bytes() const;

private:
  static std::string Clean(const std::string &path);
  void Parents(const std::string &path);
  void Entry(const std::string &path, std::uint32_t mode, const std::string &data);

  std::string archive_;
  std::set<std::string> names_;
  std::uint32_t inode_ = 1;
};
