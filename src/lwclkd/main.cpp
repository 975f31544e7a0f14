// lwclkd: reads the receiver's edges, turns them into verified samples and
// hands them to chronyd (SOCK) and ntpd or chronyd (SHM). It sets no clock.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "lwclkd/edge_source.h"
#include "lwclkd/line_record.h"
#include "lwclkd/line_replay.h"
#include "lwclkd/minute_log.h"
#include "lwclkd/options.h"
#include "lwclkd/service_notify.h"
#include "lwclkd/shm_writer.h"
#include "lwclkd/signal_chain.h"
#include "lwclkd/sock_sender.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStop(int) {
  stopRequested = 1;
}

void Log(const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

int Fail(const std::string &what) {
  Log("Error: " + what);
  return 1;
}

// SIGTERM and SIGINT end the run with status 0; the handler does not
// restart the waits, so they end at once.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

std::string Destinations(const DaemonOptions &o) {
  std::string text;
  for (const std::string &path : o.sockets) {
    text += (text.empty() ? "" : ", ") + std::string("chronyd's socket ") + path;
  }
  for (const int unit : o.shmUnits) {
    text +=
        (text.empty() ? "" : ", ") + std::string("NTP shared memory unit ") + std::to_string(unit);
  }
  return text.empty() ? "none (no --sock, no --shm): the log only" : text;
}

} // namespace

int main(int argc, char **argv) {
  DaemonOptions o;
  const std::string usage = ParseOptions(argc, argv, o);
  if (!usage.empty()) {
    std::fprintf(stderr, "lwclkd: %s\nTry 'lwclkd --help'.\n", usage.c_str());
    return 2;
  }
  if (o.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("lwclkd %s\n", LWCLK_VERSION);
    return 0;
  }
  if (!o.replayPath.empty()) {
    return RunReplay(o);
  }
  CatchStopSignals();
  StartWatchedPorts(!PollingForced());

  std::vector<ShmWriter> segments(o.shmUnits.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string fault = OpenShmWriter(segments[i], o.shmUnits[i]);
    if (!fault.empty()) {
      return Fail(fault);
    }
  }
  std::vector<SockSender> sockets(o.sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const std::string fault = OpenSockSender(sockets[i], o.sockets[i]);
    if (!fault.empty()) {
      return Fail("cannot make a socket for " + o.sockets[i] + ": " + fault);
    }
  }
  EdgeSource source;
  EdgeTime now;
  const std::string unreadable = OpenEdgeSource(source, o, &now);
  if (!unreadable.empty()) {
    return Fail(unreadable);
  }
  char port[64];
  std::snprintf(port, sizeof port, "I/O port %04xh bit %d, a pulse reads %d",
                static_cast<unsigned>(o.port), o.bit, o.invert != 0 ? 0 : 1);
  Log(std::string("lwclkd ") + LWCLK_VERSION + ": " + port + ": " + EdgeSourceText(source));
  Log("samples to " + Destinations(o));
  static LineRecord record;
  if (!o.recordPath.empty()) {
    const std::string unwritable =
        OpenLineRecord(record, o.recordPath, o, EdgeSourceText(source), source.active, now);
    if (!unwritable.empty()) {
      return Fail(unwritable);
    }
    Log("the line recorded into " + o.recordPath);
  }

  SignalChain chain;
  StartChain(chain, source.active, now);
  ChainOutput out;
  NotifyReady();
  for (;;) {
    if (!source.note.empty()) {
      Log(source.note);
      source.note.clear();
    }
    source.expectedRaw = NextExpectedEdge(chain, now.raw);
    LineEdge edge;
    std::string fault;
    const std::int64_t deadline = ChainDeadline(chain);
    const EdgeWait got = WaitForEdge(source, std::min(deadline, RecordDeadline(record)),
                                     &stopRequested, &edge, &now, &fault);
    if (got == EdgeWait::Stopped) {
      break;
    }
    if (got == EdgeWait::Failed) {
      FinishLineRecord(record, now);
      return Fail(fault);
    }
    if (got == EdgeWait::Edge) {
      FeedEdge(chain, edge, out);
    } else if (now.raw >= deadline) {
      AdvanceChain(chain, now, out);
    }
    if (const std::string stopped =
            RecordLine(record, got == EdgeWait::Edge ? &edge : nullptr, now);
        !stopped.empty()) {
      Log(stopped);
    }
    for (const Sample &s : out.samples) {
      const SockSample datagram = SockSampleOf(s);
      for (SockSender &socket : sockets) {
        const std::string changed = SendSockSample(socket, datagram);
        if (!changed.empty()) {
          Log(changed);
        }
      }
      for (ShmWriter &segment : segments) {
        WriteShmSample(segment, s);
      }
    }
    if (o.verbose) {
      std::size_t next = 0;
      for (const SecondReport &r : out.seconds) {
        const Sample *sample = nullptr;
        if (r.label.sent && next < out.samples.size()) {
          sample = &out.samples[next++];
        }
        Log(SecondLine(r, sample));
      }
    }
    for (const MinuteReport &r : out.minutes) {
      const std::string line = MinuteLine(r);
      Log(line);
      NotifyStatus(line);
    }
    out.Clear();
  }
  const std::string unfinished = FinishLineRecord(record, now);
  return unfinished.empty() ? 0 : Fail(unfinished);
}
