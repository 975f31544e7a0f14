/*
 * Turns a sample into chronyd's datagram and sends it without blocking. OpenSockSender must run
 * first: it stores the path and the unbound socket that SendSockSample uses. The path is addressed
 * anew with every datagram, so a restarted chronyd needs no reconnect here. lastError and
 * delivered carry the outcome from one send to the next and decide whether there is a line to log.
 */
#include "lwclkd/sock_sender.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

SockSample SockSampleOf(const Sample &s) {
  SockSample out{};
  // An edge at 1700000000.000400900 labelled 1700000000 gives tv_usec 400 and offset -0.0004: the
  // 900 ns are dropped from both.
  const std::int64_t microseconds = s.edge.real / 1000; // CLOCK_REALTIME: not negative
  out.tv.tv_sec = static_cast<time_t>(microseconds / 1'000'000);
  out.tv.tv_usec = static_cast<suseconds_t>(microseconds % 1'000'000);
  // Exact to the microsecond: the second less the truncated tv.
  const std::int64_t offsetUs = PosixSecondOf(s.label) * 1'000'000 - microseconds;
  out.offset = static_cast<double>(offsetUs) / 1e6;
  out.pulse = 0;
  out.leap = s.leap;
  out._pad = 0;
  out.magic = kSockMagic;
  return out;
}

std::string OpenSockSender(SockSender &sender, const std::string &path) {
  sender.path = path;
  sender.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sender.fd < 0) {
    return std::strerror(errno);
  }
  return "";
}

std::string SendSockSample(SockSender &sender, const SockSample &sample) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strncpy(to.sun_path, sender.path.c_str(), sizeof to.sun_path - 1);
  const ssize_t sent = sendto(sender.fd, &sample, sizeof sample, MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr *>(&to), sizeof to);
  // A short send sets no errno, so EMSGSIZE stands in for it.
  const int error = sent == static_cast<ssize_t>(sizeof sample) ? 0 : sent < 0 ? errno : EMSGSIZE;
  // Only a changed outcome is reported; -1 matches none, so the first send always yields a line.
  if (error == sender.lastError) {
    return "";
  }
  sender.lastError = error;
  const std::string where = "chronyd's socket " + sender.path;
  if (error == 0) {
    const bool again = sender.delivered;
    sender.delivered = true;
    return again ? where + " listens again" : where + ": samples delivered";
  }
  if (error == ENOENT || error == ECONNREFUSED) {
    return where + ": nobody listens (" + std::strerror(error) +
           "); samples are dropped until chronyd does";
  }
  if (error == EAGAIN) {
    return where + ": its queue is full; samples are dropped until chronyd reads them";
  }
  return where + ": cannot send (" + std::string(std::strerror(error)) +
         "); samples are dropped until it can";
}
