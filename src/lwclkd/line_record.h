// lwclkd --record FILE: the receiver line as lwclkd reads it, written as a
// line file that `lwclkd --replay FILE` with the same --bit and --invert
// reads as the same levels: one token per level, lasting on the raw clock
// to the next edge (a level held long is written in pieces of the same
// byte). Tokens are written within a second of their end and a level held
// long every few seconds, so that a crash loses only the last seconds; a
// clean stop completes the file and flushes it to disk.
#pragma once

#include <cstdint>
#include <string>

#include "lwclkd/edge_time.h"
#include "lwclkd/options.h"

struct LineRecord {
  int fd = -1; // -1: nothing is recorded
  std::string path;
  std::uint8_t activeByte = 0xdf; // the port byte of each level, as --bit and --invert read it
  std::uint8_t idleByte = 0xff;
  bool level = false;
  std::int64_t startRaw = 0;    // the file's 0 on the raw clock
  std::int64_t writtenUs = 0;   // the file's time up to which tokens are made
  std::int64_t pendingRaw = -1; // the end of the oldest token not yet written, or -1
  std::int64_t syncedRaw = 0;   // the last flush to disk
  std::size_t used = 0;
  char buffer[4096];
};

// Creates `path` and writes its header: the date (from at.real), the
// receiver as `o` and `receiver` (EdgeSourceText) name it, how to replay
// it. The line reads `active` at `at`. "" or the text of the error line.
std::string OpenLineRecord(LineRecord &r, const std::string &path, const DaemonOptions &o,
                           const std::string &receiver, bool active, const EdgeTime &at);

// The live loop's pass: `edge` when one came (else nullptr), the clocks
// `now`. Writes what is due. "" or a note for the log when the recording
// cannot be written and stops.
std::string RecordLine(LineRecord &r, const LineEdge *edge, const EdgeTime &now);

// The raw time by which RecordLine has something to write; INT64_MAX when
// nothing is recorded.
std::int64_t RecordDeadline(const LineRecord &r);

// The last level up to `now`, then the file flushed to disk and closed.
// Harmless when nothing is recorded. "" or the text of the error line.
std::string FinishLineRecord(LineRecord &r, const EdgeTime &now);
