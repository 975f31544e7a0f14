// A receiver played live into DOSBox's COM1. DOSBox's nullmodem port
// connects to this TCP server on 127.0.0.1; each two bytes 0xff, X that the
// server sends set CTS from bit 0 of X and DSR from bit 1, which the
// program reads at port 3FEh (CTS is bit 4 there). A pulse is CTS on.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dcf77_signal.h"

class SerialLinePlayer {
public:
  // Listens on an unused port of 127.0.0.1 at once.
  SerialLinePlayer();
  ~SerialLinePlayer();

  int Port() const { return port_; }

  // One stretch of the line: a pulse (CTS on) or not, for `micros`.
  struct Step {
    bool pulse = false;
    long micros = 0;
  };

  // After DOSBox has connected and `leadMs` more have passed, plays the
  // steps in real time: each edge is sent at its absolute deadline from
  // the start, so lateness never accumulates. The line then stays idle
  // until Finish. Returns at once.
  void Play(std::vector<Step> steps, int leadMs);

  // The seconds of a telegram as steps.
  static std::vector<Step> StepsOf(const std::vector<LineSecond> &seconds);

  // Ends the play (call it once DOSBox has ended); "" or what failed. A
  // DOSBox that went away before the play's end is no failure.
  std::string Finish();

  // The largest lateness of an edge behind its deadline, in microseconds.
  long WorstLatenessMicros() const { return worstLateness_; }

private:
  void Run(std::vector<Step> steps, int leadMs);

  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string failure_;
  long worstLateness_ = 0;
};
