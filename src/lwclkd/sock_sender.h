// chronyd's SOCK reference clock: one datagram a sample, sent on an unbound
// datagram socket to the socket chronyd binds (refclock SOCK PATH). chronyd
// may start later or restart: the sender keeps sending and says once when
// nobody listens and once when someone listens again.
#pragma once

#include <string>
#include <sys/time.h>

#include "lwclkd/signal_chain.h"

// The datagram chronyd reads: at system time tv the true time was
// tv + offset; pulse 0 (a whole sample, not a bare pulse), leap 1 while an
// inserted leap second is announced.
struct SockSample {
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int _pad;
  int magic;
};

inline constexpr int kSockMagic = 0x534f434b;

// The datagram of a sample: tv the edge's system time to the microsecond
// below it, offset the second's UTC less that tv.
SockSample SockSampleOf(const Sample &s);

struct SockSender {
  std::string path;
  int fd = -1;
  int lastError = -1;     // -1 before the first send, 0 after one that arrived
  bool delivered = false; // a sample arrived once: a listener after a gap listens again
};

// "" or why no socket could be made.
std::string OpenSockSender(SockSender &sender, const std::string &path);

// Sends one datagram. A line for the log when the socket's state changed
// (the first delivery, nobody listening, listening again after a delivery
// before), else "".
std::string SendSockSample(SockSender &sender, const SockSample &sample);
