// A parallel port's status register through ppdev (/dev/parportN): the
// register's bits as the hardware has them, with the rights of the device
// file, and also under kernel lockdown.
#pragma once

#include <cstdint>

// Claims the port behind `fd`, an open ppdev device, for the rest of the
// run, and reads the register once. 0 or the errno value (ENOTTY or EINVAL
// for a file that is no ppdev device). The claim waits while another driver
// (lp printing, say) holds the port.
int StartParallelPort(int fd);

// The status register, read afresh. false with the errno value.
bool ReadParallelStatus(int fd, std::uint8_t *byte, int *reason);
