// The receiver line's changes, each dated on the three clocks as exactly as
// its way allows: a GPIO line by the kernel's edge events and their own
// timestamps; a tty's modem line by the kernel's wait for its change
// (TIOCMIWAIT), dated on waking; a FIFO of the tests and of replays, dated
// on waking; every other way (a parport, a tty's RI, raw port I/O) read
// every millisecond at absolute deadlines (every 10 ms where the lock
// expects no edge), an edge dated midway between the read before it and the
// read that saw it. No way spins a core.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "lwclkd/edge_time.h"
#include "lwclkd/options.h"
#include "platform/linux/port_input.h"

enum class EdgeWay : std::uint8_t { Poll, ModemWait, Fifo, GpioEvents };

struct EdgeSource {
  std::uint16_t port = 0;
  std::uint8_t mask = 0;
  std::uint8_t pattern = 0;
  PortWatch watch;
  EdgeWay way = EdgeWay::Poll;
  bool active = false;           // the line's level at the last edge or read
  EdgeTime lastRead;             // Poll: the read before
  std::int64_t nextPollNs = 0;   // Poll: CLOCK_MONOTONIC deadline of the next read
  std::int64_t expectedRaw = -1; // Poll: where the lock expects the next edge, or -1
  int waitPipe = -1;             // ModemWait: the waiting thread's edges
  int modemLine = 0;             // ModemWait: TIOCM_CTS, TIOCM_DSR or TIOCM_CD
  long modemCount = -1;          // ModemWait: the kernel's count of its changes when last told
  std::int64_t modemToldRaw = 0; // ModemWait: when the thread last told of a change
  bool forcedPoll = false;       // LWCLKD_POLL=1
  std::string note;              // said once: a fallback to polling, and why
};

// All three clocks now.
EdgeTime ClocksNow();

// LWCLKD_POLL=1: every way read by polling, to set the ways' dating side by
// side on one receiver (a GPIO line is then requested without its edges).
bool PollingForced();

// Opens the receiver as `o` names it and reads the line once. "" or the
// text of the error line.
std::string OpenEdgeSource(EdgeSource &s, const DaemonOptions &o, EdgeTime *at);

// The way the port is read and how its edges are dated, for the log.
std::string EdgeSourceText(const EdgeSource &s);

enum class EdgeWait : std::uint8_t { Edge, Deadline, Stopped, Failed };

// Waits for the line's next change until raw time `deadline`. Edge: *edge
// holds it. Deadline: *now holds the clocks. Stopped: *stop became
// non-zero (a signal for the caller to see to; the wait may be called
// again). Failed: *fault holds the text of the error line.
EdgeWait WaitForEdge(EdgeSource &s, std::int64_t deadline, const volatile std::sig_atomic_t *stop,
                     LineEdge *edge, EdgeTime *now, std::string *fault);
