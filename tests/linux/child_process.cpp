/*
 * Forks a child whose standard output feeds a descriptor held by the parent, then gathers that
 * output until it ends or a time limit passes. Both public functions go through Spawn and then
 * Collect, which closes the descriptor and reaps the child. A failed spawn yields status -1
 * without collecting.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

// The child starts with the signals a user's shell would give it.
void PlainSignals() {
  // An ignored SIGINT or a blocked mask would survive both fork and execv, and the SIGINT sent by
  // Collect would then have no effect.
  signal(SIGINT, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

pid_t Spawn(Stdout where, int *readEnd, const std::function<void()> &inChild) {
  if (where == Stdout::Terminal) {
    const pid_t pid = forkpty(readEnd, nullptr, nullptr, nullptr);
    if (pid == 0) {
      PlainSignals();
      inChild();
      // _exit skips the stdio flush, so `inChild` must flush what it printed through stdio.
      _exit(0);
    }
    return pid;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    PlainSignals();
    inChild();
    _exit(0);
  }
  // While the parent held this write end open, read would never report the end of the output.
  close(fds[1]);
  *readEnd = fds[0];
  return pid;
}

ChildOutcome Collect(pid_t pid, int fd, const std::string &interruptAfter) {
  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  // An empty text counts as already interrupted, so no SIGINT is sent.
  bool interrupted = interruptAfter.empty();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[512];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break; // end of output (a terminal reports EIO once the child is gone)
    }
    outcome.output.append(chunk, static_cast<std::size_t>(got));
    // Searches all the output so far, since the text may be split between two reads.
    if (!interrupted && outcome.output.find(interruptAfter) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  close(fd);
  waitpid(pid, &outcome.status, 0);
  return outcome;
}

} // namespace

ChildOutcome RunInChild(Stdout where, const std::function<void()> &body) {
  int fd = -1;
  const pid_t pid = Spawn(where, &fd, body);
  if (pid < 0) {
    return ChildOutcome{-1, "", false};
  }
  return Collect(pid, fd, "");
}

ChildOutcome RunProgram(Stdout where, const std::string &program,
                        const std::vector<std::string> &args, const std::string &interruptAfter) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  int fd = -1;
  const pid_t pid = Spawn(where, &fd, [&argv] {
    execv(argv[0], argv.data());
    // Reached only when execv fails; 127 is also the shell's status for a command not found.
    _exit(127);
  });
  if (pid < 0) {
    return ChildOutcome{-1, "", false};
  }
  return Collect(pid, fd, interruptAfter);
}
