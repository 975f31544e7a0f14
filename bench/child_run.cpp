/*
 * Runs one child from spawn to reaping. RunChild builds the argument and environment arrays,
 * redirects the three standard streams and starts the clock just before the spawn. AwaitEnd then
 * only observes whether the child has ended and leaves it unreaped, so that the final wait4 can
 * still collect status and resource usage in one call. DescribeEnd turns the filled result into
 * text.
 */
#include "child_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The result points into `strings` and ends with the null that exec-style arrays need. The strings
// must outlive it and stay unmodified while it is used.
std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

// Waits for the child to end or for `seconds` to pass; true when it ended.
// A pidfd lets poll() wait for exactly that; without one, short naps.
bool AwaitEnd(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  while (!ended) {
    // Worked out afresh on each pass, so an interrupted poll doesn't extend the budget. The cast
    // truncates: with 0.9 ms left the count is 0 and the wait is over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left.count()));
      ended = r > 0;
      if (r < 0 && errno != EINTR) {
        break;
      }
    } else {
      siginfo_t info{};
      info.si_pid = 0;
      // WNOWAIT keeps the child reapable for wait4. With WNOHANG, waitid also returns 0 when
      // nothing has ended, so only a filled si_pid proves the end.
      ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == pid;
      if (!ended) {
        usleep(200);
      }
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  return ended;
}

} // namespace

ChildResult RunChild(const ChildCommand &command) {
  ChildResult result;
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> envp = command.environment;
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(envp);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, command.stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, command.stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // Returns an error number rather than setting errno, and takes the program as a path, without a
  // PATH search.
  const int rc = posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argvPointers.data(),
                             envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return result;
  }
  result.started = true;
  if (!AwaitEnd(pid, command.budgetSeconds)) {
    kill(pid, SIGKILL);
    result.killed = true;
  }
  rusage usage{};
  // Blocks until the child is gone, killed or not, and retries when a signal interrupts it.
  while (wait4(pid, &result.status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  result.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  result.maxRssKiB = usage.ru_maxrss;
  return result;
}

std::string DescribeEnd(const ChildResult &result) {
  if (!result.started) {
    return "not started";
  }
  // Tested before the status, since a child ended by SIGKILL would otherwise read as "signal 9".
  if (result.killed) {
    return "killed after budget";
  }
  if (WIFEXITED(result.status)) {
    return "exit " + std::to_string(WEXITSTATUS(result.status));
  }
  if (WIFSIGNALED(result.status)) {
    return "signal " + std::to_string(WTERMSIG(result.status));
  }
  return "status " + std::to_string(result.status);
}
