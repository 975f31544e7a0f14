// lwclkd's log on standard error, written by a thread of its own: a log
// that cannot take a line (a pipe whose reader stopped reading, a full
// disk, a reader gone) never holds up the loop that dates the edges and
// sends the samples, and never ends lwclkd. The loop only queues its
// lines; a line that finds the queue full is dropped and counted, and a
// line "log: N lines lost (why)" takes the place of those lost once the
// log takes lines again. Where it never does (a closed pipe), nothing more
// is said.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

struct LogWriter {
  int fd = 2;
  std::size_t capacity = 256; // lines queued at most
  std::mutex mutex;
  std::condition_variable wake; // the writer: a line, or the stop
  std::condition_variable idle; // FlushLog, StopLogWriter: all written, or the writer ended
  std::deque<std::string> queue;
  bool threaded = false;     // a writer thread runs; without one a line is written at once
  bool writing = false;      // the writer holds a line taken off the queue
  bool stop = false;         // StopLogWriter: end once the queue is written
  bool ended = false;        // the writer thread has ended
  std::uint64_t dropped = 0; // lines that found the queue full, since the last notice
  std::uint64_t failed = 0;  // lines whose write failed, since the last notice
  int failure = 0;           // the errno of the latest failed write
  std::uint64_t lostAll = 0; // lines lost since the start, either way
};

// Starts the writer on `log.fd`, with `log.capacity`. "" or why no thread
// could be made; lines are then written by LogLine itself.
std::string StartLogWriter(LogWriter &log);

// Queues one line (without its newline). Never waits for the log.
void LogLine(LogWriter &log, const std::string &line);

// Waits up to `timeoutMs` for every queued line to be written (or to fail);
// true when none is left.
bool FlushLog(LogWriter &log, int timeoutMs);

// Writes what is queued and ends the writer; returns once it has ended, so
// a write it is stuck in must end first (its reader reads, or goes).
void StopLogWriter(LogWriter &log);

// Lines lost since the start.
std::uint64_t LogLinesLost(LogWriter &log);
