// What the guest's receiver scenarios need beside the injector:
//
//   vm_receiver as UID GID[,GID...] -- PROGRAM ARGS...
//       runs PROGRAM as that user with those groups (the first is its own),
//       without a capability: a user with only the rights of device files,
//       with Ctrl-C and Ctrl-\ at their default (a shell's background job
//       starts with them ignored)
//   vm_receiver status DEVICE PORT
//       "ppdev XX inb YY": a parallel port's status register read through
//       its ppdev DEVICE and by x86 port input at PORT (hex), one right
//       after the other
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "vm_receiver: %s\n", why.c_str());
  std::exit(2);
}

int As(int argc, char **argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    Fail("usage: vm_receiver as UID GID[,GID...] -- PROGRAM ARGS...");
  }
  const auto uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
  std::vector<gid_t> groups;
  for (char *item = std::strtok(argv[3], ","); item != nullptr; item = std::strtok(nullptr, ",")) {
    groups.push_back(static_cast<gid_t>(std::strtoul(item, nullptr, 10)));
  }
  if (groups.empty() || setgroups(groups.size(), groups.data()) != 0 || setgid(groups[0]) != 0 ||
      setuid(uid) != 0) {
    Fail(std::string("cannot become the user: ") + std::strerror(errno));
  }
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  execv(argv[5], argv + 5);
  Fail(std::string(argv[5]) + ": " + std::strerror(errno));
}

int Status(const char *device, const char *portText) {
  const auto port = static_cast<unsigned short>(std::strtoul(portText, nullptr, 16));
  const int fd = open(device, O_RDWR | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
    Fail(std::string(device) + ": " + std::strerror(errno));
  }
  if (ioperm(port, 1, 1) != 0) {
    Fail(std::string("ioperm: ") + std::strerror(errno));
  }
  unsigned char viaPpdev = 0;
  if (ioctl(fd, PPRSTATUS, &viaPpdev) != 0) {
    Fail(std::string("PPRSTATUS: ") + std::strerror(errno));
  }
  const unsigned char viaInb = inb(port);
  std::printf("ppdev %02x inb %02x\n", viaPpdev, viaInb);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "as") {
    return As(argc, argv);
  }
  if (command == "status" && argc == 4) {
    return Status(argv[2], argv[3]);
  }
  Fail("usage: vm_receiver as UID GID[,GID...] -- PROGRAM ARGS... | status DEVICE PORT");
}
