/*
 * Claims a parallel port through ppdev, then reads its status with one ioctl each time.
 */
#include "platform/linux/parallel_status.h"

#include <cerrno>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

int StartParallelPort(int fd) {
  // ppdev refuses PPRSTATUS on an unclaimed port, so this comes first.
  if (ioctl(fd, PPCLAIM) != 0) {
    return errno;
  }
  std::uint8_t byte = 0;
  int reason = 0;
  return ReadParallelStatus(fd, &byte, &reason) ? 0 : reason;
}

bool ReadParallelStatus(int fd, std::uint8_t *byte, int *reason) {
  unsigned char status = 0;
  if (ioctl(fd, PPRSTATUS, &status) != 0) {
    *reason = errno;
    return false;
  }
  *byte = status;
  return true;
}
