/*
 * Serves one TCP client on the loopback address and turns a list of timed line states into
 * two-byte messages, each sent at its moment on the monotonic clock. The constructor opens the
 * listening socket, Play hands the steps to a thread, and Run there accepts the client, sends the
 * edges and collects what comes back through Received. Finish or the destructor raises the stop
 * flag and joins the thread. The results are plain members that the thread writes, so they are
 * settled only after that join.
 */
#include "serial_line_player.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

SerialLinePlayer::SerialLinePlayer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one. On failure
  // port_ stays 0.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
      listen(listenFd_, 1) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    failure_ = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
}

SerialLinePlayer::~SerialLinePlayer() {
  stop_ = true;
  // A joined thread is no longer joinable, so the destructor may follow Finish. The join comes
  // before the close because Run still uses listenFd_.
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
  }
}

void SerialLinePlayer::Play(std::vector<Step> steps, int leadMs) {
  if (!failure_.empty()) {
    return;
  }
  thread_ =
      std::thread([this, s = std::move(steps), leadMs]() mutable { Run(std::move(s), leadMs); });
}

std::vector<SerialLinePlayer::Step>
SerialLinePlayer::StepsOf(const std::vector<LineSecond> &seconds) {
  std::vector<Step> steps;
  for (const LineSecond &second : seconds) {
    // A second without a pulse becomes one idle step; 100 ms of 1000 gives 100000 µs on, then
    // 900000 off.
    if (second.pulseMs > 0) {
      steps.push_back({true, second.pulseMs * 1000L});
    }
    steps.push_back({false, (second.periodMs - second.pulseMs) * 1000L});
  }
  return steps;
}

std::string SerialLinePlayer::Finish() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  return failure_;
}

static timespec Plus(timespec t, long micros) {
  t.tv_sec += micros / 1000000;
  t.tv_nsec += (micros % 1000000) * 1000;
  // One carry is enough for non-negative micros, as both parts are below a second: 0.9995 s plus
  // 1500 µs gives 1 s and 1000000 ns.
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

static long MicrosBetween(const timespec &from, const timespec &to) {
  return (to.tv_sec - from.tv_sec) * 1000000L + (to.tv_nsec - from.tv_nsec) / 1000;
}

void SerialLinePlayer::Received(const unsigned char *bytes, long count, long micros) {
  for (long i = 0; i < count; ++i) {
    // The flag outlives the call, so a pair split between two reads is still joined.
    if (escaped_) {
      escaped_ = false;
      if (bytes[i] != 0xff) {
        reported_.push_back({micros, bytes[i]});
      }
    } else if (bytes[i] == 0xff) {
      escaped_ = true;
    }
  }
}

void SerialLinePlayer::Run(std::vector<Step> steps, int leadMs) {
  // The edges' deadlines at the lowest real-time priority where the host
  // allows it, as DOSBox runs; elsewhere at the ordinary one.
  sched_param lowest{};
  lowest.sched_priority = sched_get_priority_min(SCHED_RR);
  sched_setscheduler(0, SCHED_RR, &lowest);
  // DOSBox connects while it starts up.
  pollfd waiting{listenFd_, POLLIN, 0};
  int client = -1;
  // Waiting in slices of 100 ms lets stop_ end the wait early.
  for (int waited = 0; waited < 60000 && !stop_; waited += 100) {
    if (poll(&waiting, 1, 100) > 0) {
      client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      break;
    }
  }
  if (client < 0) {
    failure_ = "DOSBox did not connect to the serial line";
    return;
  }
  const int one = 1;
  // Without this, TCP could hold back a small message until the previous one is acknowledged,
  // shifting the edge.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // What DOSBox sends (its own line states), taken as it comes.
  auto receive = [&](int flags) {
    unsigned char bytes[256];
    long n = 0;
    while ((n = recv(client, bytes, sizeof bytes, flags)) > 0) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      Received(bytes, n, MicrosBetween(start, now));
      // A blocking call takes one read and returns; a non-blocking one drains what is there.
      if (flags == 0) {
        return true;
      }
    }
    return false;
  };
  long at = leadMs * 1000L; // µs from start of the next edge
  auto sendAt = [&](long micros, unsigned char lines) {
    const timespec deadline = Plus(start, micros);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    worstLateness_ = std::max(worstLateness_, MicrosBetween(deadline, now));
    const unsigned char bytes[2] = {0xff, lines};
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the process.
    if (send(client, bytes, 2, MSG_NOSIGNAL) != 2) {
      return false;
    }
    receive(MSG_DONTWAIT);
    return true;
  };
  // DOSBox may end before the play does, once the program is done. Only
  // changes of the line are sent.
  bool open = sendAt(0, 0x00);
  bool pulse = false;
  for (const Step &step : steps) {
    if (stop_ || !open) {
      break;
    }
    // Neighbouring steps of equal state merge, as only the time advances. With a lead of 1000 ms,
    // a 100 ms pulse goes on at 1000000 µs and off at 1100000.
    if (step.pulse != pulse) {
      pulse = step.pulse;
      open = sendAt(at, pulse ? 0x01 : 0x00);
    }
    at += step.micros;
  }
  // The line stays as it is until DOSBox has ended.
  pollfd peer{client, POLLIN, 0};
  while (open && !stop_ && poll(&peer, 1, 100) >= 0) {
    // After POLLIN the blocking read returns at once; false means the peer closed or the read
    // failed.
    if ((peer.revents & POLLIN) != 0 && !receive(0)) {
      break;
    }
  }
  close(client);
}
