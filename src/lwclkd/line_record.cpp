/*
 * Turns the line's levels into BYTE:DURATION tokens, gathers them in the record's buffer and
 * writes them in batches. OpenLineRecord sets the time origin and writes the header, RecordLine
 * then makes and writes what is due on each pass, RecordDeadline tells when that is, and
 * FinishLineRecord writes the rest. Each token begins at writtenUs, where the one before ended, so
 * the durations add up to the file's time.
 */
#include "lwclkd/line_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "platform/line_tokens.h"
#include "platform/posix/write_all.h"

namespace {

// Made tokens wait at most this long before they are written.
constexpr std::int64_t kWriteAfterNs = kNsPerSecond;
// A level held this long is written up to now, in a token of its own.
constexpr std::int64_t kPieceNs = 5 * kNsPerSecond;
// Written tokens are flushed to disk at most this often.
constexpr std::int64_t kSyncEveryNs = 60 * kNsPerSecond;

// Counted from the start each time, not from token to token, so the cut to whole microseconds
// never adds up over a long recording. A time before the start counts as 0.
std::int64_t FileUs(const LineRecord &r, std::int64_t raw) {
  return raw > r.startRaw ? (raw - r.startRaw) / 1000 : 0;
}

// The error text is taken before close, which may change errno. With fd at -1 the later calls of
// RecordLine and FinishLineRecord do nothing.
std::string Unwritable(LineRecord &r) {
  const std::string why = std::strerror(errno);
  close(r.fd);
  r.fd = -1;
  return "cannot write the recording " + r.path + ": " + why;
}

// "" or the fault.
std::string Flush(LineRecord &r, std::int64_t raw) {
  if (r.used > 0 && !WriteAll(r.fd, r.buffer, r.used)) {
    return Unwritable(r);
  }
  r.used = 0;
  r.pendingRaw = -1;
  if (raw - r.syncedRaw >= kSyncEveryNs) {
    fdatasync(r.fd);
    r.syncedRaw = raw;
  }
  return "";
}

// The current level from the last token's end to `raw`.
std::string MakeToken(LineRecord &r, std::int64_t raw) {
  // An edge dated before a piece written just now is taken at the piece's end.
  const std::int64_t to = std::max(FileUs(r, raw), r.writtenUs);
  char token[kLineTokenTextMax];
  const std::size_t length =
      FormatLineToken(r.level ? r.activeByte : r.idleByte, to - r.writtenUs, token);
  // Flush empties the buffer and clears pendingRaw, so the token that did not fit starts a new
  // wait below.
  if (r.used + length > sizeof r.buffer) {
    const std::string fault = Flush(r, raw);
    if (!fault.empty()) {
      return fault;
    }
  }
  std::memcpy(r.buffer + r.used, token, length);
  r.used += length;
  r.writtenUs = to;
  // Only the oldest waiting token sets the time; later ones must not put off the write.
  if (r.pendingRaw < 0) {
    r.pendingRaw = raw;
  }
  return "";
}

} // namespace

std::string OpenLineRecord(LineRecord &r, const std::string &path, const DaemonOptions &o,
                           const std::string &receiver, bool active, const EdgeTime &at) {
  r.path = path;
  const std::uint8_t mask = BitMaskOf(o);
  // Bits outside the mask read 1. With mask 0x20 and pattern 0, active is 0xdf and idle 0xff.
  r.activeByte = static_cast<std::uint8_t>((0xff & ~mask) | ActivePatternOf(o));
  r.idleByte = static_cast<std::uint8_t>((0xff & ~mask) | (ActivePatternOf(o) ^ mask));
  r.level = active;
  r.startRaw = at.raw;
  r.writtenUs = 0;
  r.pendingRaw = -1;
  r.syncedRaw = at.raw;
  r.used = 0;
  // An existing file is emptied; a symbolic link as the last part of the path is refused.
  r.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (r.fd < 0) {
    return "cannot write the recording " + path + ": " + std::strerror(errno);
  }
  char date[32] = "";
  const std::time_t seconds = static_cast<std::time_t>(at.real / kNsPerSecond);
  std::tm fields{};
  if (gmtime_r(&seconds, &fields) != nullptr) {
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &fields);
  }
  // A line break in a device's name would end the comment.
  std::string oneLine = receiver;
  std::replace(oneLine.begin(), oneLine.end(), '\n', '?');
  std::replace(oneLine.begin(), oneLine.end(), '\r', '?');
  char port[80];
  std::snprintf(port, sizeof port, "I/O port %04xh bit %d, a pulse reads %d",
                static_cast<unsigned>(o.port), o.bit, o.invert != 0 ? 0 : 1);
  const std::string header =
      std::string("# lwclkd ") + LWCLK_VERSION +
      ": the receiver line as read, one BYTE:DURATION per level, each lasting\n"
      "# to the next edge on the raw clock (a level held long is split)\n"
      "# started " +
      date + " (system time)\n# receiver: " + port + ": " + oneLine +
      "\n# replay: lwclkd --replay <this file> --bit " + std::to_string(o.bit) + " --invert " +
      std::to_string(o.invert) + "\n";
  if (!WriteAll(r.fd, header.data(), header.size())) {
    const std::string fault = Unwritable(r);
    unlink(path.c_str());
    return fault;
  }
  return "";
}

std::string RecordLine(LineRecord &r, const LineEdge *edge, const EdgeTime &now) {
  if (r.fd < 0) {
    return "";
  }
  std::string fault;
  // The token is made while r.level is still the level that just ended. An edge that repeats the
  // level makes none, and the running token goes on.
  if (edge != nullptr && edge->active != r.level) {
    fault = MakeToken(r, edge->at.raw);
    r.level = edge->active;
  }
  if (fault.empty() && (FileUs(r, now.raw) - r.writtenUs) * 1000 >= kPieceNs) {
    fault = MakeToken(r, now.raw);
  }
  if (fault.empty() && r.pendingRaw >= 0 && now.raw - r.pendingRaw >= kWriteAfterNs) {
    fault = Flush(r, now.raw);
  }
  return fault.empty() ? "" : fault + "; the recording stops here";
}

std::int64_t RecordDeadline(const LineRecord &r) {
  if (r.fd < 0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  // With the start at 0, tokens made up to 2 s and one pending since then, the piece is due at 7 s
  // but the write at 3 s, so 3 s is returned.
  const std::int64_t piece = r.startRaw + r.writtenUs * 1000 + kPieceNs;
  return r.pendingRaw >= 0 ? std::min(piece, r.pendingRaw + kWriteAfterNs) : piece;
}

std::string FinishLineRecord(LineRecord &r, const EdgeTime &now) {
  if (r.fd < 0) {
    return "";
  }
  // On a fault the descriptor is already closed, by Unwritable.
  std::string fault = MakeToken(r, now.raw);
  if (fault.empty()) {
    fault = Flush(r, now.raw);
  }
  if (!fault.empty()) {
    return fault;
  }
  const bool synced = fdatasync(r.fd) == 0;
  // Kept because close may overwrite errno; close runs even after a failed sync, so the descriptor
  // is given back.
  const int reason = errno;
  const bool closed = close(r.fd) == 0;
  r.fd = -1;
  if (!synced || !closed) {
    return "cannot write the recording " + r.path + ": " + std::strerror(synced ? errno : reason);
  }
  return "";
}
