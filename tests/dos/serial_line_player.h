// A receiver played live into DOSBox's COM1. DOSBox's nullmodem port
// connects to this TCP server on 127.0.0.1; each two bytes 0xff, X that the
// server sends set CTS from bit 0 of X and DSR from bit 1, which the
// program reads at port 3FEh (CTS is bit 4 there). A pulse is CTS on.
// The other way, DOSBox (transparent:0) sends 0xff, X whenever its own
// lines change, and once on connecting: RTS in bit 0 of X, DTR in bit 1,
// a break in bit 2 (0xff, 0xff is a data byte 0xff).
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

  // Each line state that DOSBox reported, in order (bit 0 RTS, bit 1 DTR,
  // bit 2 break), with the microseconds after the connection at which the
  // player read it: at once while the line is idle, during a play at the
  // next edge. Read it after Finish.
  struct ReportedLines {
    long micros = 0;
    unsigned char lines = 0;
  };
  const std::vector<ReportedLines> &Reported() const { return reported_; }

private:
  void Run(std::vector<Step> steps, int leadMs);
  // Takes what DOSBox sent, split anywhere.
  void Received(const unsigned char *bytes, long count, long micros);

  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string failure_;
  long worstLateness_ = 0;
  std::vector<ReportedLines> reported_;
  bool escaped_ = false; // the last byte received was an unpaired 0xff
};
