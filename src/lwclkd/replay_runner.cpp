/*
 * Opens, reads and closes the line file for ReplayLine, and formats the texts it prints.
 * OpenReplay gives both output streams large buffers, so a line may stay unseen until its buffer
 * fills or CloseReplay or ReplayFails flushes it. After a fault in the input ReplayLine closes
 * first and reports second, so the samples found up to the fault are still written.
 */
#include "lwclkd/replay_runner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/civil_calendar.h"

namespace {

// Large enough that a replay writes in few calls; a second's sample line
// is all that a replay of a clean signal prints.
char outBuffer[1 << 14];
char errBuffer[1 << 14];

} // namespace

std::string OpenReplay(ReplayInput &in, const ReplaySetup &setup) {
  if (setup.path == "-") {
    in.fd = STDIN_FILENO;
    in.name = "standard input";
  } else {
    in.name = setup.path;
    in.fd = open(setup.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
      return "cannot read the line file " + setup.path + ": " + std::strerror(errno);
    }
  }
  // The buffers are static because the streams use them long after this returns; setvbuf must come
  // before the first output on a stream.
  std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
  std::setvbuf(stderr, errBuffer, _IOFBF, sizeof errBuffer);
  return "";
}

long ReadReplayPiece(ReplayInput &in, std::string *fault) {
  for (;;) {
    const ssize_t got = read(in.fd, in.piece, sizeof in.piece);
    if (got >= 0) {
      return static_cast<long>(got);
    }
    // A read interrupted by a signal is tried again.
    if (errno != EINTR) {
      *fault = "cannot read the line file " + in.name + ": " + std::strerror(errno);
      return -1;
    }
  }
}

std::string CloseReplay(ReplayInput &in) {
  // Standard input is left open.
  if (in.fd > STDIN_FILENO) {
    close(in.fd);
  }
  in.fd = -1;
  // ferror also catches a write that failed earlier, when a full buffer went out mid-replay.
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  // Taken before the next flush can change errno.
  const int reason = errno;
  std::fflush(stderr);
  return written ? "" : std::string("cannot write the samples: ") + std::strerror(reason);
}

std::size_t FormatSampleLine(std::int64_t edgeNs, std::int32_t utcMinute, std::int32_t second,
                             int leap, char *out) {
  // Rounds down, so minutes before 1970 work: -1 gives day -1 and minute 1439, 23:59 on
  // 1969-12-31.
  const std::int32_t day = FloorDiv<std::int32_t>(utcMinute, 1440);
  const std::int32_t minuteOfDay = utcMinute - day * 1440;
  const CivilTime date = CivilFromDays(day);
  const int n =
      std::snprintf(out, 64, "%lld %04d-%02d-%02dT%02d:%02d:%02dZ %d\n",
                    static_cast<long long>(FloorDiv<std::int64_t>(edgeNs, 1000)), date.year,
                    date.month, date.day, minuteOfDay / 60, minuteOfDay % 60, second, leap);
  // A line that would not fit gives 0, so the caller writes none of it.
  return n > 0 && n < 64 ? static_cast<std::size_t>(n) : 0;
}

int ReplayFails(const std::string &what) {
  std::fprintf(stderr, "Error: %s\n", what.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  return 1;
}

std::string ReplayTooLong(const LineTokenReader &reader) {
  return reader.name + ":" + std::to_string(reader.lineNumber) +
         ": the line runs longer than a replay can follow (100 years)";
}

std::string ReplayHeader(const ReplaySetup &setup) {
  int bit = 0;
  // Stops at the highest set bit: 0x20 >> 5 is 1, so bit 5.
  while (bit < 7 && (setup.mask >> bit) != 1) {
    ++bit;
  }
  return setup.program + ": replay of " +
         (setup.path == "-" ? std::string("standard input") : setup.path) + ", bit " +
         std::to_string(bit) + " of each byte, a pulse reads " + (setup.pattern != 0 ? "1" : "0") +
         "; its time line from 0 at the file's start";
}
