// A line file run through a signal chain in virtual time, as fast as it
// goes: each token's byte read through the port's bit as the receiver's
// level, the chain started, fed each edge and advanced to each of its
// deadlines exactly as the live loop does, and every sample printed. The
// runner knows no chain: lwclkd's and the frozen one the benchmarks compare
// it with are run by this one copy.
//
// The file's time line is all three clocks: raw, system and boot time are
// 0 ns at the file's start and run with it. The samples' offsets in the log
// are therefore UTC against the file's start: a recording's median offset is
// the UTC at which it began (less the receiver's delay).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lwclkd/edge_time.h"
#include "platform/line_tokens.h"

struct ReplaySetup {
  std::string path;            // "-": standard input
  std::uint8_t mask = 0x20;    // the port byte's bit that carries the receiver
  std::uint8_t pattern = 0x00; // its value during a pulse
  bool verbose = false;        // the log's line for every pulse
  std::string program;         // the log's first line names it
};

// The input, read piece by piece.
struct ReplayInput {
  int fd = -1;
  std::string name; // "standard input" or the path, as the faults name it
  char piece[1 << 16];
};

// Opens the input and sets standard output and error to large buffers.
// "" or the text of the error line.
std::string OpenReplay(ReplayInput &in, const ReplaySetup &setup);

// The next piece: its length, 0 at the end, -1 with `fault` set.
long ReadReplayPiece(ReplayInput &in, std::string *fault);

// Closes the input and flushes the outputs. "" or the text of the error
// line (the samples could not be written).
std::string CloseReplay(ReplayInput &in);

// "1325987241000123 2012-01-09T23:49:00Z 0\n" into `out` (64 bytes): the
// edge's time from the file's start, the UTC second (minutes since 1970 and
// the second, 60 in a leap second), the leap flag. Its length.
std::size_t FormatSampleLine(std::int64_t edgeNs, std::int32_t utcMinute, std::int32_t second,
                             int leap, char *out);

// "Error: " and the text, on standard error; status 1.
int ReplayFails(const std::string &what);

// The longest line a replay runs: its nanoseconds stay far inside their
// range.
inline constexpr std::int64_t kReplayLongestUs = 100LL * 366 * 86400 * 1'000'000;

// The fault of a line that runs longer, at the reader's line.
std::string ReplayTooLong(const LineTokenReader &reader);

// The first line of the log: what is replayed, and how a byte is read.
std::string ReplayHeader(const ReplaySetup &setup);

// What a replay shows besides its samples: the reception picture watches
// the line's levels, what the chain gives and how it ends. The plain
// replay, and the frozen chain's, watch nothing.
struct NoWatch {};
// Before the input is read: "" or the text of the error line.
inline std::string WatchStart(NoWatch &) {
  return "";
}
// The line holds `active` for `durationNs` from `startNs` (the file's time line).
template <class Chain>
void WatchLevel(NoWatch &, const Chain &, bool, std::int64_t, std::int64_t) {}
// The chain gave `out` when time had come to `nowNs`.
template <class Chain, class Output>
void WatchOutput(NoWatch &, const Chain &, const Output &, std::int64_t) {}
// The replay ends at `endNs`, at the file's end or at `fault` (its error
// line's text, "" at the end): "" or the text of the error line.
template <class Chain>
std::string WatchEnd(NoWatch &, const Chain &, std::int64_t, const std::string &) {
  return "";
}

// Runs the file at setup.path through a chain of types Chain and Output (its
// ChainOutput), fed LineEdges and reached by their own functions:
// StartChain, FeedEdge, AdvanceChain, ChainDeadline, MinuteLine, SecondLines.
// Samples to standard output, the log to standard error, and what the
// chain does to `watch`. 0 at the file's end; 1 after an "Error: " line for
// an unreadable file, a bad token or a watch that fails.
template <class Chain, class Output, class Watch>
int ReplayLine(const ReplaySetup &setup, Watch &watch) {
  static ReplayInput in; // its piece is too large for a stack
  const std::string unreadable = OpenReplay(in, setup);
  if (!unreadable.empty()) {
    return ReplayFails(unreadable);
  }
  // Its output is made before any work, so that a path it cannot write
  // costs no replay.
  if (const std::string refused = WatchStart(watch); !refused.empty()) {
    CloseReplay(in);
    return ReplayFails(refused);
  }
  std::fprintf(stderr, "%s\n", ReplayHeader(setup).c_str());
  const auto at = [](std::int64_t ns) {
    EdgeTime t;
    t.raw = t.real = t.boot = ns;
    return t;
  };
  Chain chain;
  Output out;
  bool started = false;
  bool level = false;
  std::int64_t nowNs = 0;   // the latest time the chain was given
  std::int64_t tokenUs = 0; // where the next token begins
  const auto report = [&] {
    WatchOutput(watch, chain, out, nowNs);
    char line[64];
    for (const auto &s : out.samples) {
      std::fwrite(line, 1,
                  FormatSampleLine(s.edge.raw, s.label.minute, s.label.second, s.leap, line),
                  stdout);
    }
    if (setup.verbose) {
      for (const std::string &line : SecondLines(out)) {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
    for (const auto &r : out.minutes) {
      std::fprintf(stderr, "%s\n", MinuteLine(r).c_str());
    }
    out.Clear();
  };
  // The live loop wakes at each deadline up to the edge (one at the edge's
  // own time comes first); a deadline that AdvanceChain leaves where it was
  // is met again a microsecond later, as a live wait returns at once.
  const auto deadlinesUpTo = [&](std::int64_t untilNs) {
    for (;;) {
      std::int64_t deadline = ChainDeadline(chain);
      if (deadline <= nowNs) {
        deadline = nowNs + 1000;
      }
      if (deadline > untilNs) {
        return;
      }
      nowNs = deadline;
      AdvanceChain(chain, at(nowNs), out);
      report();
    }
  };
  LineTokenReader reader;
  StartLineTokens(reader, in.name);
  std::string tooLong; // the fault of a line that runs too long
  const auto take = [&](const LineToken &t) {
    // An empty token holds the line for no time: the byte after it counts.
    if (t.micros == 0 || !tooLong.empty()) {
      return;
    }
    if (t.micros > kReplayLongestUs - tokenUs) {
      tooLong = ReplayTooLong(reader);
      return;
    }
    const bool active = (t.byte & setup.mask) == setup.pattern;
    const std::int64_t startNs = tokenUs * 1000;
    if (!started) {
      StartChain(chain, active, at(startNs));
      started = true;
      level = active;
    } else if (active != level) {
      deadlinesUpTo(startNs);
      nowNs = startNs;
      level = active;
      LineEdge edge;
      edge.active = active;
      edge.at = at(startNs);
      FeedEdge(chain, edge, out);
      report();
    }
    WatchLevel(watch, chain, active, startNs, t.micros * 1000);
    tokenUs += t.micros;
  };
  std::string fault;
  for (;;) {
    const long got = ReadReplayPiece(in, &fault);
    if (got <= 0) {
      break;
    }
    if (!ReadLineTokens(reader, std::string_view(in.piece, static_cast<std::size_t>(got)), take) ||
        !tooLong.empty()) {
      fault = tooLong.empty() ? reader.fault : tooLong;
      break;
    }
  }
  if (fault.empty() && (!EndLineTokens(reader, take) || !tooLong.empty())) {
    fault = tooLong.empty() ? reader.fault : tooLong;
  }
  if (fault.empty() && started) {
    // The last level holds to the file's end.
    deadlinesUpTo(tokenUs * 1000);
  }
  // The watch ends with what was read, also up to a fault.
  const std::string unwatched = WatchEnd(watch, chain, tokenUs * 1000, fault);
  const std::string unwritten = CloseReplay(in);
  const std::string &first = !fault.empty() ? fault : !unwatched.empty() ? unwatched : unwritten;
  return first.empty() ? 0 : ReplayFails(first);
}

template <class Chain, class Output> int ReplayLine(const ReplaySetup &setup) {
  NoWatch none;
  return ReplayLine<Chain, Output>(setup, none);
}
