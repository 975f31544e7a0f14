/*
 * Forks a child, wires its standard streams, and either executes a program or calls a function in
 * it. RunProgram prepares the argument and environment arrays, has Start fork, then polls the
 * output and the child's end together until all are finished or time runs out, and reaps the child
 * last. StartProgram shares the same start but collects nothing and leaves the reaping to
 * WaitProgram. Between fork and the program, failures can only be told by exit status: 124, 125 or
 * 127.
 */
#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// After SIGKILL, how long to wait for the pipes to close: a grandchild may
// hold them open.
constexpr auto kAfterKill = std::chrono::seconds(5);

// argv and envp point into the strings of argText and envText, so those must outlive them
// unchanged. Moving the struct keeps the pointers good; a copy's would still point into the
// source.
struct Prepared {
  std::vector<std::string> argText;
  std::vector<std::string> envText;
  std::vector<char *> argv;
  std::vector<char *> envp;
};

Prepared Prepare(const ProgramCall &call) {
  Prepared p;
  p.argText.push_back(call.program);
  p.argText.insert(p.argText.end(), call.args.begin(), call.args.end());
  for (const char *keep : {"PATH", "HOME"}) {
    if (const char *v = std::getenv(keep)) {
      p.envText.push_back(std::string(keep) + "=" + v);
    }
  }
  for (const auto &[name, value] : call.env) {
    p.envText.push_back(name + "=" + value);
  }
  // Pointers are taken only once both lists are complete: a later push_back could reallocate and
  // move the strings away.
  for (std::string &a : p.argText) {
    p.argv.push_back(a.data());
  }
  p.argv.push_back(nullptr);
  for (std::string &e : p.envText) {
    p.envp.push_back(e.data());
  }
  p.envp.push_back(nullptr);
  return p;
}

void ToFile(int fd, const std::string &path, int flags) {
  const int file = open(path.c_str(), flags, 0644);
  if (file < 0) {
    _exit(124);
  }
  dup2(file, fd);
  close(file);
}

// In the child, once its standard streams are in place: never returns.
[[noreturn]] void BecomeChild(const ProgramCall &call, Prepared &p) {
  // The child starts with the signals a user's shell would give it.
  signal(SIGINT, SIG_DFL);
  // The signal mask passes through fork and execve; a SIGINT blocked in the caller would otherwise
  // stay pending in the child.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!call.stdoutPath.empty()) {
    ToFile(STDOUT_FILENO, call.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
  }
  if (!call.stderrPath.empty()) {
    ToFile(STDERR_FILENO, call.stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
  }
  if (call.stderrFd >= 0 && dup2(call.stderrFd, STDERR_FILENO) < 0) {
    _exit(124);
  }
  // Comes after the output files are opened, so their relative paths start from the caller's
  // directory, while a relative program path starts from cwd.
  if (!call.cwd.empty() && chdir(call.cwd.c_str()) != 0) {
    _exit(127);
  }
  if (call.program.empty()) {
    if (call.body) {
      call.body();
    }
    // _exit flushes no stdio buffers and runs no exit handlers, so the body must flush what it
    // printed.
    _exit(0);
  }
  if (call.beforeStart && !call.beforeStart()) {
    _exit(125);
  }
  // Returns only on failure. PATH is not searched.
  execve(p.argv[0], p.argv.data(), p.envp.data());
  _exit(127);
}

struct Started {
  pid_t pid = -1;
  int outFd = -1; // our end of standard output (pipe or terminal), or -1
  int errFd = -1;
};

Started Start(const ProgramCall &call, Prepared &p, bool collect) {
  Started s;
  if (call.where == Stdout::Terminal) {
    s.pid = forkpty(&s.outFd, nullptr, nullptr, nullptr);
    if (s.pid == 0) {
      BecomeChild(call, p);
    }
    return s;
  }
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // A stream gets a pipe only if its output is collected and not sent elsewhere; otherwise it
  // starts on /dev/null.
  const bool outPipe = collect && call.stdoutPath.empty();
  const bool errPipe = collect && call.stderrPath.empty() && call.stderrFd < 0;
  if ((outPipe && pipe(out) != 0) || (errPipe && pipe(err) != 0)) {
    return s;
  }
  s.pid = fork();
  if (s.pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(outPipe ? out[1] : devNull, STDOUT_FILENO);
    dup2(errPipe ? err[1] : devNull, STDERR_FILENO);
    // The dup2 copies stay open. The test spares descriptors 0 to 2 and skips the -1 of a pipe not
    // made.
    for (const int fd : {out[0], out[1], err[0], err[1], devNull}) {
      if (fd > STDERR_FILENO) {
        close(fd);
      }
    }
    BecomeChild(call, p);
  }
  // While the parent held a writing end, read would never report the end of the output.
  for (const int fd : {out[1], err[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  s.outFd = out[0];
  s.errFd = err[0];
  return s;
}

// Appends what `fd` has; closes it and sets it to -1 at its end (a
// terminal reports EIO once the child is gone).
void Drain(int &fd, std::string &into) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(fd);
    fd = -1;
  }
}

} // namespace

ProgramRun RunProgram(const ProgramCall &call) {
  ProgramRun run;
  Prepared p = Prepare(call);
  const auto start = Clock::now();
  Started s = Start(call, p, true);
  if (s.pid < 0) {
    return run;
  }
  run.started = true;
  // A pidfd lets poll() see the child end while nothing else is awaited.
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, s.pid, 0));
  auto deadline = start + std::chrono::milliseconds(static_cast<long>(call.timeoutSeconds * 1000));
  bool interrupted = call.interruptAfter.empty();
  bool exited = false;
  // Only the child's end is watched here; the output and the time limit wait until this is over.
  if (call.interruptAfterSeconds >= 0) {
    const auto stallEnd =
        start + std::chrono::milliseconds(static_cast<long>(call.interruptAfterSeconds * 1000));
    while (!exited && Clock::now() < stallEnd) {
      pollfd end{exitFd, POLLIN, 0};
      exited = poll(&end, exitFd >= 0 ? 1 : 0, 10) > 0;
    }
    kill(s.pid, SIGINT);
  }
  // Both conditions matter: output can remain in a pipe after the exit, and a child can close its
  // streams and run on.
  while (s.outFd >= 0 || s.errFd >= 0 || !exited) {
    const auto now = Clock::now();
    if (now >= deadline) {
      if (run.timedOut) {
        break; // killed, and something still holds its output open
      }
      kill(s.pid, SIGKILL);
      run.timedOut = true;
      deadline = now + kAfterKill;
    }
    // poll skips negative descriptors, so a finished stream or child drops out of the wait.
    pollfd fds[3] = {{s.outFd, POLLIN, 0}, {s.errFd, POLLIN, 0}, {exited ? -1 : exitFd, POLLIN, 0}};
    // Without a pidfd the end of the child is looked for every 10 ms.
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The added 1 makes up for the truncation to whole milliseconds: with 0.4 ms left, left is 0
    // and poll would spin.
    const int wait = exitFd < 0 && !exited ? 10 : static_cast<int>(std::min(left + 1, 1000L));
    if (poll(fds, 3, wait) < 0 && errno != EINTR) {
      break;
    }
    if (s.outFd >= 0 && fds[0].revents != 0) {
      Drain(s.outFd, run.out);
      // Searches everything read so far, so a text split between two reads is found.
      if (!interrupted && run.out.find(call.interruptAfter) != std::string::npos) {
        kill(s.pid, SIGINT);
        interrupted = true;
      }
    }
    if (s.errFd >= 0 && fds[1].revents != 0) {
      Drain(s.errFd, run.err);
    }
    if (!exited && (exitFd >= 0 ? fds[2].revents != 0 : s.outFd < 0 && s.errFd < 0)) {
      // WNOWAIT leaves the child for wait4 below, which also fetches its resource usage. If it
      // still runs, WNOHANG leaves si_pid at 0.
      siginfo_t info{};
      exited = waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == s.pid;
    }
  }
  for (const int fd : {s.outFd, s.errFd, exitFd}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  rusage usage{};
  while (wait4(s.pid, &run.waitStatus, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  run.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  run.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(run.waitStatus)) {
    run.status = WEXITSTATUS(run.waitStatus);
  } else if (WIFSIGNALED(run.waitStatus)) {
    run.signal = WTERMSIG(run.waitStatus);
  }
  return run;
}

ProgramRun RunInChild(Stdout where, const std::function<void()> &body) {
  ProgramCall call;
  call.body = body;
  call.where = where;
  return RunProgram(call);
}

pid_t StartProgram(const ProgramCall &call) {
  Prepared p = Prepare(call);
  ProgramCall quiet = call;
  // No terminal, since nobody would read its other end.
  quiet.where = Stdout::Pipe;
  return Start(quiet, p, false).pid;
}

int WaitProgram(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string DescribeEnd(const ProgramRun &run) {
  if (!run.started) {
    return "not started";
  }
  // Tested before the signal, or a timeout would read "signal 9".
  if (run.timedOut) {
    return "killed after budget";
  }
  if (WIFEXITED(run.waitStatus)) {
    return "exit " + std::to_string(WEXITSTATUS(run.waitStatus));
  }
  if (WIFSIGNALED(run.waitStatus)) {
    return "signal " + std::to_string(WTERMSIG(run.waitStatus));
  }
  return "status " + std::to_string(run.waitStatus);
}
