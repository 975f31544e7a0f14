// What the guest's scenario scripts measure, each as one small command:
//
//   vm_probe stamp                      "REALTIME_NS MONO_NS", read together
//   vm_probe rtc                        "YYYY-MM-DD HH:MM:SS REALTIME_NS MONO_NS": the RTC
//                                       (RTC_RD_TIME on /dev/rtc0), then the clocks
//   vm_probe wait-line STAMPFILE MS     sleeps until line time MS of the injector
//   vm_probe interrupt OUTFILE WAIT_MS -- PROGRAM ARGS...
//       runs PROGRAM on a pseudo-terminal, WAIT_MS after its output first
//       shows "Synchronizing ... " sends SIGINT, and prints
//       "policy_before N", "policy_after N" (the scheduling policy just
//       before the signal, and of the ended process before it is reaped)
//       and "status N" (or "signal N"); what it wrote goes to OUTFILE.
//   vm_probe as-user UID -- PROGRAM ARGS...
//       runs PROGRAM as user and group UID, with no supplementary groups and
//       so no capabilities but those of PROGRAM's file.
//   vm_probe watch-opens LOGFILE -- PROGRAM ARGS...
//       runs PROGRAM and writes one line "MONO_NS PATH" to LOGFILE for
//       each file it opens (open, openat, openat2, creat: also those the C
//       library makes inside itself, which no preloaded library sees),
//       stamped on CLOCK_MONOTONIC while the call waits; ends with
//       PROGRAM's exit status. A seccomp filter hands each such call to
//       this process and lets it go on, so PROGRAM stops at its opens only.
//   vm_probe watch CPU OUTFILE
//       a witness of the host: on CPU, at the highest real-time priority,
//       wakes every millisecond until SIGTERM; then OUTFILE gets "wakes N",
//       "held_ms N" (the time it was held off in all) and one line
//       "held DUE_NS LATE_NS" for each wake later than 1.5 ms (the first
//       65536; CLOCK_MONOTONIC). Nothing in the guest can keep it waiting that
//       long, so such a wake means the host did not run the guest's vCPU or
//       its timers.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/filter.h>
#include <linux/rtc.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::int64_t Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

[[noreturn]] void Fail(const std::string &why) {
  std::fprintf(stderr, "vm_probe: %s\n", why.c_str());
  std::exit(2);
}

void PrintStamp() {
  // Realtime on both sides of the monotonic read, averaged: the pair is
  // then exact to well below a microsecond.
  const std::int64_t before = Now(CLOCK_REALTIME);
  const std::int64_t mono = Now(CLOCK_MONOTONIC);
  const std::int64_t after = Now(CLOCK_REALTIME);
  std::printf("%lld %lld", static_cast<long long>(before + (after - before) / 2),
              static_cast<long long>(mono));
}

int Stamp() {
  PrintStamp();
  std::printf("\n");
  return 0;
}

int Rtc() {
  const int device = open("/dev/rtc0", O_RDONLY | O_CLOEXEC);
  if (device < 0) {
    Fail(std::string("/dev/rtc0: ") + std::strerror(errno));
  }
  rtc_time t{};
  if (ioctl(device, RTC_RD_TIME, &t) != 0) {
    Fail(std::string("RTC_RD_TIME: ") + std::strerror(errno));
  }
  close(device);
  std::printf("%04d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
              t.tm_hour, t.tm_min, t.tm_sec);
  PrintStamp();
  std::printf("\n");
  return 0;
}

int WaitLine(const std::string &stampPath, long long ms) {
  std::ifstream in(stampPath);
  std::string key;
  long long start = -1;
  while (in >> key) {
    long long value = 0;
    in >> value;
    if (key == "start_mono_ns") {
      start = value;
    }
  }
  if (start < 0) {
    Fail("no start_mono_ns in " + stampPath);
  }
  const long long at = start + ms * 1'000'000;
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(at / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(at % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  return 0;
}

// Field 41 of /proc/PID/stat; it stays readable while the ended process
// waits to be reaped.
int PolicyOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number == 41) {
      return std::atoi(field.c_str());
    }
  }
  return -1;
}

void ReadAvailable(int fd, std::string &into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

int Interrupt(const std::string &outPath, long waitMs, char **command) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    Fail(std::string("pseudo-terminal: ") + std::strerror(errno));
  }
  const std::string slaveName = ptsname(master);
  const pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) {
      _exit(126);
    }
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execv(command[0], command);
    _exit(127);
  }
  std::string output;
  const std::string marker = "Synchronizing ... ";
  const std::int64_t giveUp = Now(CLOCK_MONOTONIC) + 30'000'000'000;
  while (output.find(marker) == std::string::npos && Now(CLOCK_MONOTONIC) < giveUp) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      ReadAvailable(master, output);
    }
  }
  const std::int64_t signalAt = Now(CLOCK_MONOTONIC) + std::int64_t{waitMs} * 1'000'000;
  while (Now(CLOCK_MONOTONIC) < signalAt) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      ReadAvailable(master, output);
    }
  }
  std::printf("policy_before %d\n", PolicyOf(child));
  kill(child, SIGINT);
  // Ended but not reaped: its last scheduling policy is still on record.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::printf("policy_after %d\n", PolicyOf(child));
  int status = 0;
  waitpid(child, &status, 0);
  // What it wrote last is still in the terminal's buffer.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0 || (p.revents & POLLIN) == 0) {
      break;
    }
    const std::size_t before = output.size();
    ReadAvailable(master, output);
    if (output.size() == before) {
      break;
    }
  }
  std::ofstream(outPath, std::ios::binary) << output;
  if (WIFEXITED(status)) {
    std::printf("status %d\n", WEXITSTATUS(status));
  } else {
    std::printf("signal %d\n", WTERMSIG(status));
  }
  return 0;
}

int AsUser(long uid, char **command) {
  const auto id = static_cast<uid_t>(uid);
  if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
    Fail(std::string("cannot become user ") + std::to_string(uid) + ": " + std::strerror(errno));
  }
  execv(command[0], command);
  Fail(std::string("cannot run ") + command[0] + ": " + std::strerror(errno));
}

volatile sig_atomic_t watchEnds = 0;

void EndWatch(int) {
  watchEnds = 1;
}

int Watch(int cpu, const std::string &outPath) {
  constexpr std::int64_t kPeriodNs = 1'000'000;
  constexpr std::int64_t kHeldNs = 1'500'000;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_param top{};
  top.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (sched_setaffinity(0, sizeof set, &set) != 0 || sched_setscheduler(0, SCHED_FIFO, &top) != 0 ||
      mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    Fail(std::string("watch: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = EndWatch;
  sigaction(SIGTERM, &action, nullptr);
  std::vector<std::pair<std::int64_t, std::int64_t>> held;
  held.reserve(65536);
  long wakes = 0;
  std::int64_t heldNs = 0;
  std::int64_t due = Now(CLOCK_MONOTONIC);
  while (watchEnds == 0) {
    due += kPeriodNs;
    timespec at{};
    at.tv_sec = static_cast<time_t>(due / 1'000'000'000);
    at.tv_nsec = static_cast<long>(due % 1'000'000'000);
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
      continue; // the signal: the loop ends
    }
    ++wakes;
    const std::int64_t late = Now(CLOCK_MONOTONIC) - due;
    if (late > kHeldNs) {
      heldNs += late;
      if (held.size() < held.capacity()) {
        held.emplace_back(due, late);
      }
      due += late - late % kPeriodNs; // the wakes missed are not made up
    }
  }
  std::ofstream out(outPath);
  out << "wakes " << wakes << "\nheld_ms " << heldNs / 1'000'000 << "\n";
  for (const auto &[at, late] : held) {
    out << "held " << at << " " << late << "\n";
  }
  return 0;
}

// The calls that open a file, handed to the listener.
int OpenListener() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_creat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return -1;
  }
  return static_cast<int>(
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

std::string PathOf(pid_t pid, std::uint64_t address) {
  char path[4096] = {};
  iovec local{path, sizeof path - 1};
  iovec remote{reinterpret_cast<void *>(address), sizeof path - 1};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) <= 0) {
    return "?";
  }
  return path;
}

int WatchOpens(const std::string &logPath, char **command) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Fail(std::string("socketpair: ") + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    const int listener = OpenListener();
    if (listener < 0) {
      _exit(126);
    }
    // The listener to the parent, which answers the calls from now on.
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
    if (sendmsg(pair[1], &message, 0) != 1) {
      _exit(126);
    }
    close(listener);
    execvp(command[0], command);
    _exit(127);
  }
  close(pair[1]);
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  int listener = -1;
  if (recvmsg(pair[0], &message, 0) == 1 && CMSG_FIRSTHDR(&message) != nullptr) {
    std::memcpy(&listener, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof(int));
  }
  close(pair[0]);
  std::FILE *log = std::fopen(logPath.c_str(), "w");
  if (listener < 0 || log == nullptr) {
    kill(child, SIGKILL);
    Fail("no seccomp listener or no " + logPath);
  }
  // Until the program has ended (a kernel may tell the listener only once
  // the program is reaped, so it is looked for at every pause).
  int status = 0;
  bool ended = false;
  while (!ended) {
    pollfd p{listener, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready <= 0 || (p.revents & POLLIN) == 0) {
      ended = (ready < 0 && errno != EINTR) || waitpid(child, &status, WNOHANG) == child;
      continue;
    }
    seccomp_notif call{};
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
      continue; // interrupted, or the call went away
    }
    const long long at = static_cast<long long>(Now(CLOCK_MONOTONIC));
    const bool pathFirst = call.data.nr == SYS_open || call.data.nr == SYS_creat;
    const std::string path =
        PathOf(static_cast<pid_t>(call.pid), call.data.args[pathFirst ? 0 : 1]);
    seccomp_notif_resp answer{};
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    std::fprintf(log, "%lld %s\n", at, path.c_str());
  }
  std::fclose(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char **argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "stamp") {
    return Stamp();
  }
  if (what == "rtc") {
    return Rtc();
  }
  if (what == "wait-line" && argc == 4) {
    return WaitLine(argv[2], std::atoll(argv[3]));
  }
  if (what == "interrupt" && argc > 5 && std::strcmp(argv[4], "--") == 0) {
    return Interrupt(argv[2], std::atol(argv[3]), argv + 5);
  }
  if (what == "as-user" && argc > 4 && std::strcmp(argv[3], "--") == 0) {
    return AsUser(std::atol(argv[2]), argv + 4);
  }
  if (what == "watch-opens" && argc > 4 && std::strcmp(argv[3], "--") == 0) {
    return WatchOpens(argv[2], argv + 4);
  }
  if (what == "watch" && argc == 4) {
    return Watch(std::atoi(argv[2]), argv[3]);
  }
  Fail("usage: vm_probe stamp | rtc | wait-line STAMPFILE MS | interrupt OUTFILE WAIT_MS -- "
       "PROGRAM ARGS... | as-user UID -- PROGRAM ARGS... | watch CPU OUTFILE | watch-opens "
       "LOGFILE -- PROGRAM ARGS...");
}
