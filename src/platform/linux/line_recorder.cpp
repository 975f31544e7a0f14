#include "platform/linux/line_recorder.h"

#include "platform/line_tokens.h"
#include "platform/linux/exit_paths.h"
#include "platform/linux/user_rights.h"
#include "platform/posix/write_all.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read by the exit paths");

std::string path;
std::int64_t pcClockAtStart = 0;

// The simulated PC's time of the next sample, and the end of the interval
// armed last (no later than `now` when none runs).
std::int64_t now = 0;
std::int64_t armEnd = 0;
std::int32_t lastTick = 0;

// The file and the run of equal bytes not yet written. Read by the exit
// paths, which may interrupt the main flow: every change to them is made
// with the termination signals blocked.
static_assert(std::atomic<int>::is_always_lock_free, "taken by the exit paths");
std::atomic<int> fd{-1};
bool started = false;
std::uint16_t recordedPort = 0;
std::uint8_t runByte = 0;
std::atomic<std::int64_t> runStart{0};
std::atomic<std::int64_t> runEnd{0}; // end of the last sample's tick

// Keeps the exit paths out while the run's state changes. Async-signal-
// safe: inside a termination handler the signals are held already.
class TerminationBlocked {
public:
  TerminationBlocked() {
    const sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~TerminationBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TerminationBlocked(const TerminationBlocked &) = delete;
  TerminationBlocked &operator=(const TerminationBlocked &) = delete;

private:
  sigset_t previous_;
};

std::string Header(std::uint16_t port, const std::string &way) {
  char clock[32] = "";
  const auto seconds = static_cast<std::time_t>(pcClockAtStart);
  std::tm fields{};
  if (gmtime_r(&seconds, &fields) != nullptr) {
    std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &fields);
  }
  char port4[8];
  char port1[8];
  std::snprintf(port4, sizeof port4, "%04x", static_cast<unsigned>(port));
  std::snprintf(port1, sizeof port1, "%x", static_cast<unsigned>(port));
  std::string text =
      "# lwclk.exe: the receiver line as sampled, one BYTE:DURATION per run of equal\n"
      "# bytes, each sample lasting its tick (" +
      std::to_string(lastTick) + " us)\n";
  // A line break in a device's name would end the comment.
  std::string oneLine = way;
  std::replace(oneLine.begin(), oneLine.end(), '\n', '?');
  std::replace(oneLine.begin(), oneLine.end(), '\r', '?');
  text += "# I/O port " + std::string(port4) + "h: " + oneLine + "\n";
  text += "# replay: LWCLK_SIM_PORT=" + std::string(port1) + " LWCLK_SIM_CLOCK='" + clock +
          "' LWCLK_SIM_LINE=<this file>\n#   lwclk-sim <the same options>\n";
  return text;
}

} // namespace

void StartRecorder(const char *file, std::int64_t pcClock) {
  path = file != nullptr ? file : "";
  pcClockAtStart = pcClock;
}

void RecordArm(std::int32_t micros) {
  // The program arms only once the last interval has ended (or none ran).
  now = std::max(now, armEnd);
  lastTick = std::max<std::int32_t>(micros, 0);
  armEnd = now + lastTick;
}

void RecordCancel() {
  armEnd = now; // the interval never ends
}

void RecordDelay(std::uint16_t milliseconds) {
  now += std::int64_t{milliseconds} * 1000;
}

std::string RecordSample(std::uint16_t port, std::uint8_t byte, const std::string &way) {
  if (path.empty() || (started && port != recordedPort)) {
    return "";
  }
  if (!started) {
    TerminationBlocked blocked;
    started = true;
    recordedPort = port;
    // With the user's own rights: raised rights must not write where the
    // user may not.
    const int file =
        OpenAsRealUser(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file < 0) {
      return std::strerror(errno);
    }
    const std::string header = Header(port, way);
    if (!WriteAll(file, header.data(), header.size())) {
      const int reason = errno;
      close(file);
      return std::strerror(reason);
    }
    fd = file;
    runByte = byte;
    runStart = 0; // the time before the first sample reads as its byte
    runEnd = now + lastTick;
    return "";
  }
  if (fd < 0) {
    return "";
  }
  if (byte != runByte) {
    TerminationBlocked blocked;
    if (now > runStart) {
      char token[kLineTokenTextMax];
      const std::size_t length = FormatLineToken(runByte, now - runStart, token);
      if (!WriteAll(fd, token, length)) {
        return std::strerror(errno);
      }
      runStart = now;
    }
    // Two samples at one instant: the later byte is the one the replay reads.
    runByte = byte;
  }
  runEnd = now + lastTick;
  return "";
}

bool FinishRecording(int *reason) {
  // The termination signals wait until the finish is complete: one that
  // came in the middle of the main flow's finish would otherwise end the
  // process with the last token unwritten. And whoever comes first takes
  // the file, so that the last token is written once and never into a
  // closed descriptor.
  const TerminationBlocked blocked;
  const int file = fd.exchange(-1);
  if (file < 0) {
    return true;
  }
  char token[kLineTokenTextMax];
  const std::size_t length = FormatLineToken(runByte, runEnd - runStart, token);
  bool ok = WriteAll(file, token, length);
  if (!ok) {
    *reason = errno;
  }
  if (fsync(file) != 0 && ok) {
    *reason = errno;
    ok = false;
  }
  if (close(file) != 0 && ok) {
    *reason = errno;
    ok = false;
  }
  return ok;
}

const std::string &RecordingPath() {
  return path;
}
