// lwclkd: reads the receiver's edges, turns them into verified samples and
// hands them to chronyd (SOCK) and ntpd or chronyd (SHM). It sets no clock.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lwclkd/edge_source.h"
#include "lwclkd/line_record.h"
#include "lwclkd/line_replay.h"
#include "lwclkd/log_writer.h"
#include "lwclkd/minute_log.h"
#include "lwclkd/options.h"
#include "lwclkd/service_notify.h"
#include "lwclkd/shm_writer.h"
#include "lwclkd/signal_chain.h"
#include "lwclkd/sock_sender.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t stateRequested = 0;
// Either of them: it ends the wait for an edge.
volatile std::sig_atomic_t signalled = 0;

void OnStop(int) {
  stopRequested = 1;
  signalled = 1;
}

void OnState(int) {
  stateRequested = 1;
  signalled = 1;
}

// SIGTERM and SIGINT end the run with status 0, SIGHUP has the state
// logged; the handlers do not restart the waits, so they end at once.
// SIGPIPE is ignored: a reader of the log that has gone is a write that
// fails, not the end of the run.
void CatchSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnState;
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

// Standard input, output and error open, on /dev/null where one was
// closed: else the first file lwclkd opens would take its number, and the
// log would go into a socket or the receiver.
void KeepStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

// Never destroyed: its thread may still be stuck in a write when main
// returns.
LogWriter &TheLog() {
  static LogWriter *const log = new LogWriter;
  return *log;
}

void Log(const std::string &line) {
  LogLine(TheLog(), line);
}

// The end of the run: what the log still holds written, within a second
// where it takes lines at all.
int Finish(int status) {
  FlushLog(TheLog(), 1000);
  return status;
}

int Fail(const std::string &what) {
  Log("Error: " + what);
  return Finish(1);
}

std::string Joined(const std::vector<std::string> &parts, const std::string &none) {
  std::string text;
  for (const std::string &part : parts) {
    text += (text.empty() ? "" : ", ") + part;
  }
  return text.empty() ? none : text;
}

const char kNoDestination[] = "none (no --sock, no --shm): the log only";

std::string Destinations(const DaemonOptions &o) {
  std::vector<std::string> parts;
  for (const std::string &path : o.sockets) {
    parts.push_back("chronyd's socket " + path);
  }
  for (const int unit : o.shmUnits) {
    parts.push_back("NTP shared memory unit " + std::to_string(unit));
  }
  return Joined(parts, kNoDestination);
}

// SIGHUP's line: the last minute's line (the lock's state with it), where
// the samples go and how each destination fares, the log's losses.
std::string StateLine(const std::string &lastMinute, const std::vector<SockSender> &sockets,
                      const std::vector<ShmWriter> &segments) {
  std::vector<std::string> parts;
  for (const SockSender &s : sockets) {
    const std::string fate = s.lastError == 0 ? ""
                             : s.lastError == -1
                                 ? " (none sent yet)"
                                 : std::string(" (") + std::strerror(s.lastError) + ")";
    parts.push_back("chronyd's socket " + s.path + fate);
  }
  for (const ShmWriter &w : segments) {
    parts.push_back("NTP shared memory unit " + std::to_string(w.unit) +
                    (w.segment == nullptr ? " (not written)" : ""));
  }
  const std::uint64_t lost = LogLinesLost(TheLog());
  return "state: " + (lastMinute.empty() ? std::string("no minute yet") : lastMinute) +
         "; samples to " + Joined(parts, kNoDestination) +
         (lost > 0 ? "; log lines lost " + std::to_string(lost) : "");
}

// How often the segments are checked for having been removed or replaced.
constexpr std::int64_t kShmCheckNs = 10 * kNsPerSecond;

} // namespace

int main(int argc, char **argv) {
  DaemonOptions o;
  const std::string usage = ParseOptions(argc, argv, o);
  if (!usage.empty()) {
    std::fprintf(stderr, "lwclkd: %s (lwclkd --help gives the usage)\n", usage.c_str());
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
  // --replay runs a line file through the chain instead of a receiver.
  if (!o.replay.empty()) {
    return RunReplay(o);
  }

  KeepStandardStreams();
  CatchSignals();
  // One malloc arena for both threads: the log's thread would otherwise
  // get one of its own, some 100 KiB more of private memory for a few
  // lines a minute.
  mallopt(M_ARENA_MAX, 1);
  // Before any other thread: each takes the signal mask it was made with.
  StartLogWriter(TheLog());
  StartWatchedPorts(!PollingForced());

  std::vector<ShmWriter> segments(o.shmUnits.size());
  // A start that fails leaves no segment behind that it made.
  const auto failStart = [&segments](const std::string &what) {
    for (ShmWriter &segment : segments) {
      RemoveCreatedShm(segment);
    }
    return Fail(what);
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string fault = OpenShmWriter(segments[i], o.shmUnits[i]);
    if (!fault.empty()) {
      return failStart(fault);
    }
  }
  std::vector<SockSender> sockets(o.sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const std::string fault = OpenSockSender(sockets[i], o.sockets[i]);
    if (!fault.empty()) {
      return failStart("cannot make a socket for " + o.sockets[i] + ": " + fault);
    }
  }
  EdgeSource source;
  EdgeTime now;
  const std::string unreadable = OpenEdgeSource(source, o, &now);
  if (!unreadable.empty()) {
    return failStart(unreadable);
  }
  char port[64];
  std::snprintf(port, sizeof port, "I/O port %04xh bit %d, a pulse reads %d",
                static_cast<unsigned>(o.port), o.bit, o.invert != 0 ? 0 : 1);
  Log(std::string("lwclkd ") + LWCLK_VERSION + ": " + port + ": " + EdgeSourceText(source));
  Log("samples to " + Destinations(o));
  static LineRecord record;
  if (!o.record.empty()) {
    const std::string unwritable =
        OpenLineRecord(record, o.record, o, EdgeSourceText(source), source.active, now);
    if (!unwritable.empty()) {
      return failStart(unwritable);
    }
    Log("the line recorded into " + o.record);
  }

  SignalChain chain;
  StartChain(chain, source.active, now);
  ChainOutput out;
  std::string lastMinute;
  std::int64_t nextShmCheck = now.raw + kShmCheckNs;
  NotifyReady();
  for (;;) {
    if (!source.note.empty()) {
      Log(source.note);
      source.note.clear();
    }
    source.expectedRaw = NextExpectedEdge(chain, now.raw);
    const std::int64_t chainDeadline = ChainDeadline(chain);
    std::int64_t deadline = chainDeadline;
    if (!segments.empty() && nextShmCheck < deadline) {
      deadline = nextShmCheck;
    }
    LineEdge edge;
    std::string fault;
    const EdgeWait got = WaitForEdge(source, std::min(deadline, RecordDeadline(record)), &signalled,
                                     &edge, &now, &fault);
    if (got == EdgeWait::Stopped) {
      signalled = 0; // before the flags: a signal from now on ends the next wait
      if (stopRequested != 0) {
        break;
      }
      if (stateRequested != 0) {
        stateRequested = 0;
        Log(StateLine(lastMinute, sockets, segments));
      }
      continue;
    }
    if (got == EdgeWait::Failed) {
      FinishLineRecord(record, now);
      return Fail(fault);
    }
    if (got == EdgeWait::Edge) {
      FeedEdge(chain, edge, out);
    } else if (now.raw >= chainDeadline) {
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
      for (const SecondReport &r : out.seconds) {
        Log(SecondLine(r));
      }
    }
    for (const MinuteReport &r : out.minutes) {
      lastMinute = MinuteLine(r);
      Log(lastMinute);
      NotifyStatus(lastMinute);
    }
    out.Clear();
    // After the samples: a segment removed (ipcrm) or replaced under its
    // key is noticed within kShmCheckNs, and the one there now written.
    if (!segments.empty() && now.raw >= nextShmCheck) {
      for (ShmWriter &segment : segments) {
        const std::string changed = CheckShmWriter(segment);
        if (!changed.empty()) {
          Log(changed);
        }
      }
      nextShmCheck = now.raw + kShmCheckNs;
    }
  }
  const std::string unfinished = FinishLineRecord(record, now);
  return unfinished.empty() ? Finish(0) : Fail(unfinished);
}
