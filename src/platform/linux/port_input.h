// The receiver's port on Linux: how each port address is reached.
#pragma once

// At start: the environment's choices (LWCLK_PORT_<hex>, LWCLK_DTR,
// LWCLK_RTS, LWCLK_SHOW_PORT, LWCLK_RECORD), and the devices named there
// opened, so that a receiver powered from a tty has the initial delay to
// settle. A device that fails is reported at the first read of its port.
void StartReceiverPorts();
