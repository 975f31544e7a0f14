/*
 * Runs several decoder commands at once as child processes, feeds all of them the same input in
 * lockstep, and gathers their sample lines, the end of their error output, memory peaks, CPU time
 * and exit status. FeedDecoders starts the children through Spawn, then runs a single poll loop
 * that writes input, drains both outputs and samples memory from /proc. Bytes read from a child's
 * standard output pass through TakeOutput, which cuts them into lines for TakeLine to parse.
 * Children are reaped only after the loop, so their pids stay valid for the /proc reads inside it.
 */
#include "replay_child.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Child {
  // Stays -1 if the child did not start, which excludes it from measuring and waiting. The
  // descriptors below use -1 for closed.
  pid_t pid = -1;
  int in = -1;  // its standard input, written
  int out = -1; // its standard output, read
  int err = -1; // its standard error, read
  // Bytes of the current piece this child has taken; back to 0 with each new piece.
  std::size_t written = 0;
  std::string partial; // a sample line not yet ended
  DecoderRun run;
};

// Reads the number after a label at the start of the line: "VmHWM:   1234 kB" gives 1234, since
// atol skips the blanks and stops at the unit. A line with another label gives -1, which loses to
// any real reading in the callers' std::max.
long KiBAfter(const std::string &line, const char *name) {
  return line.rfind(name, 0) == 0 ? std::atol(line.c_str() + std::strlen(name)) : -1;
}

// Anonymous: the pages the process wrote itself (heap, stack, its data and
// relocations as copied on write). Private_Clean and Private_Dirty are not
// its own: they count a file's pages as private whenever no other process
// maps them, as the decoder's own code is when only one of them runs (dirty
// while a fresh build is not yet written back).
void MeasureMemory(Child &c) {
  const std::string proc = "/proc/" + std::to_string(c.pid);
  std::ifstream rollup(proc + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    c.run.peakPrivateKiB = std::max(c.run.peakPrivateKiB, KiBAfter(line, "Private_Dirty:"));
    c.run.peakAnonKiB = std::max(c.run.peakAnonKiB, KiBAfter(line, "Anonymous:"));
  }
  // VmHWM is a peak the kernel keeps itself, while the two figures above are peaks only over the
  // moments sampled.
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    c.run.peakRssKiB = std::max(c.run.peakRssKiB, KiBAfter(line, "VmHWM:"));
  }
}

void TakeLine(Child &c, const std::string &line) {
  ReplaySample s;
  if (!ParseSampleLine(line, &s)) {
    // Only the first fault is kept; later bad lines are dropped without replacing it.
    if (c.run.fault.empty()) {
      c.run.fault = "not a sample line: '" + line + "'";
    }
    return;
  }
  c.run.samples.push_back(s);
}

// A read can end anywhere in a line. With "x" held over, the bytes "ab\ncd" yield the line "xab"
// and leave "cd" for the next call.
void TakeOutput(Child &c, const char *data, std::size_t length) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] == '\n') {
      c.partial.append(data + from, i - from);
      TakeLine(c, c.partial);
      c.partial.clear();
      from = i + 1;
    }
  }
  c.partial.append(data + from, length - from);
}

bool Spawn(Child &c, const std::vector<std::string> &argv) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of the other children. A sibling holding the write end of
  // this child's input would keep it from ever seeing the end. The dup2 copies made below do
  // survive the exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    c.run.fault = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char *> args;
  for (const std::string &a : argv) {
    args.push_back(const_cast<char *>(a.c_str()));
  }
  args.push_back(nullptr);
  const int failed = posix_spawn(&c.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends, or reading the outputs would never report
  // end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  c.in = in[1];
  c.out = out[0];
  c.err = err[0];
  if (failed != 0) {
    c.run.fault = "cannot start " + argv[0] + ": " + std::strerror(failed);
    c.pid = -1;
    return false;
  }
  // Poll reports room for some bytes, not a whole piece. A blocking write could stall here while
  // the child itself waits for its output to be read.
  fcntl(c.in, F_SETFL, O_NONBLOCK);
  return true;
}

} // namespace

std::vector<DecoderRun> FeedDecoders(const std::vector<std::vector<std::string>> &commands,
                                     const std::function<std::size_t(char *, std::size_t)> &next) {
  // Results keep the order of the commands, and a command that failed to start still has its
  // entry, with the fault set.
  std::vector<Child> children(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    Spawn(children[i], commands[i]);
  }
  constexpr std::size_t kPiece = 1 << 20;
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  std::size_t length = 0;
  bool ended = false;
  char readBuffer[1 << 16];
  auto lastMeasure = std::chrono::steady_clock::now();
  for (Child &c : children) {
    if (c.pid > 0) {
      MeasureMemory(c);
    }
  }
  for (;;) {
    // A new piece once every child has taken the last one.
    bool allTaken = true;
    // One buffer serves all children, so it may be refilled only when the slowest has finished
    // with it. A child whose input is closed no longer holds the others back.
    for (const Child &c : children) {
      allTaken = allTaken && (c.in < 0 || c.written == length);
    }
    if (allTaken && !ended) {
      length = next(piece.get(), kPiece);
      for (Child &c : children) {
        c.written = 0;
      }
      // A length of zero from next means the end of input; next is not called again.
      if (length == 0) {
        ended = true;
        for (Child &c : children) {
          // The last look before the child reads the end.
          if (c.pid > 0) {
            MeasureMemory(c);
          }
          if (c.in >= 0) {
            close(c.in);
            c.in = -1;
          }
        }
      }
    }
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, int>> whose; // child, 0 in, 1 out, 2 err
    for (std::size_t i = 0; i < children.size(); ++i) {
      Child &c = children[i];
      if (c.in >= 0 && c.written < length) {
        fds.push_back({c.in, POLLOUT, 0});
        whose.emplace_back(i, 0);
      }
      if (c.out >= 0) {
        fds.push_back({c.out, POLLIN, 0});
        whose.emplace_back(i, 1);
      }
      if (c.err >= 0) {
        fds.push_back({c.err, POLLIN, 0});
        whose.emplace_back(i, 2);
      }
    }
    if (fds.empty()) {
      break;
    }
    // The timeout keeps memory sampling going when no child is active. After EINTR the revents are
    // still zero as initialised, so the loop below skips every entry.
    if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t f = 0; f < fds.size(); ++f) {
      if (fds[f].revents == 0) {
        continue;
      }
      Child &c = children[whose[f].first];
      const int which = whose[f].second;
      if (which == 0) {
        const ssize_t n = write(c.in, piece.get() + c.written, length - c.written);
        if (n > 0) {
          c.written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          // The child is gone: it takes no more.
          close(c.in);
          c.in = -1;
        }
        continue;
      }
      int &fd = which == 1 ? c.out : c.err;
      const ssize_t n = read(fd, readBuffer, sizeof readBuffer);
      if (n > 0) {
        if (which == 1) {
          TakeOutput(c, readBuffer, static_cast<std::size_t>(n));
        } else {
          c.run.errTail.append(readBuffer, static_cast<std::size_t>(n));
          // Trimming waits until 8192 is passed, so it doesn't happen on each read: 8000 bytes
          // held plus 500 read makes 8500, cut to the last 4096.
          if (c.run.errTail.size() > 8192) {
            c.run.errTail.erase(0, c.run.errTail.size() - 4096);
          }
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastMeasure > std::chrono::milliseconds(100)) {
      lastMeasure = now;
      for (Child &c : children) {
        if (c.pid > 0 && c.out >= 0) {
          MeasureMemory(c);
        }
      }
    }
  }
  std::vector<DecoderRun> runs;
  for (Child &c : children) {
    if (c.pid > 0) {
      int status = 0;
      rusage usage{};
      while (wait4(c.pid, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      // A child ended by a signal has no exit code and is reported as -1.
      c.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      c.run.cpuSeconds =
          static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    // The last line may lack its newline and still counts.
    if (!c.partial.empty()) {
      TakeLine(c, c.partial);
    }
    runs.push_back(std::move(c.run));
  }
  return runs;
}
