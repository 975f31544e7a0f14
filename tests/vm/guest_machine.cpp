/*
 * Boots a test script in a QEMU guest and brings back what it reported. RunVm first has Prepare
 * check the host's tools, collect programs, libraries, modules and the script in a GuestImage and
 * write that as the initramfs beside QEMU's command line. Boot then starts QEMU, polls it until it
 * ends or its time is up, and parses the report file into the VmResult. Something the host lacks
 * ends up in `unavailable` and stops the run before the boot; a guest that went wrong is told in
 * `fault`. The work directory, named after the setup, ties the two halves together: initramfs,
 * console, report and QEMU's own output all lie there.
 */
#include "guest_machine.h"

#include "initramfs.h"
#include "run_program.h"
#include "scratch_files.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Directories pass the X_OK test too, hence the second check.
bool Executable(const std::string &path) {
  return access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

// Takes the first match in PATH order, or "" when there is none. Empty entries, which a shell
// reads as the current directory, are skipped.
std::string FindInPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && Executable(dir + "/" + name)) {
      return dir + "/" + name;
    }
  }
  return "";
}

// The shared libraries `program` loads, the dynamic loader among them, as
// ldd names them; none for a static executable.
std::vector<std::string> SharedLibraries(const std::string &program, std::string &fault) {
  ProgramCall call;
  call.program = "/usr/bin/ldd";
  call.args = {program};
  const ProgramRun run = RunProgram(call);
  std::vector<std::string> libraries;
  // ldd exits with a failure for a static program as well, so its message decides: with that text
  // the list is just empty, otherwise `fault` is set. On success `fault` is left as it was.
  if (run.status != 0) {
    if (run.out.find("not a dynamic executable") == std::string::npos &&
        run.err.find("not a dynamic executable") == std::string::npos) {
      fault = "ldd " + program + " failed: " + run.err;
    }
    return libraries;
  }
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // ldd still succeeds when a library is missing, so the line itself has to be checked. The
    // guest could not start the program without it.
    if (line.find("not found") != std::string::npos) {
      fault = program + ": " + line;
      continue;
    }
    // Two forms carry a path: "libc.so.6 => /lib/libc.so.6 (0x7f...)", where it starts 3
    // characters after the arrow's first, and "/lib64/ld-linux-x86-64.so.2 (0x7f...)" for the
    // loader, where it starts at the first slash. Both end before " (".
    const std::size_t arrow = line.find("=> ");
    std::size_t start = arrow != std::string::npos ? arrow + 3 : line.find('/');
    if (start == std::string::npos || start >= line.size() || line[start] != '/') {
      continue; // the vDSO, which the kernel provides
    }
    libraries.push_back(line.substr(start, line.find(" (", start) - start));
  }
  return libraries;
}

// Collects the guest's files. Adding does not stop at a problem: `fault` keeps the latest one, and
// Prepare looks at it once, after everything was added and before the image is written.
class GuestImage {
public:
  std::string fault;

  void AddHostFile(const std::string &guestPath, const std::string &hostPath, std::uint32_t mode,
                   bool withLibraries) {
    if (!fs::exists(hostPath)) {
      fault = "no " + hostPath;
      return;
    }
    image_.File(guestPath, ReadFile(hostPath), mode);
    if (withLibraries) {
      // Libraries go to the same path as on the host, where the guest's loader will look for them.
      // Programs share many of them, so each path is added once.
      for (const std::string &library : SharedLibraries(hostPath, fault)) {
        if (!image_.Has(library)) {
          image_.File(library, ReadFile(library), 0755);
        }
      }
    }
  }
  void AddContent(const std::string &guestPath, const std::string &content, std::uint32_t mode) {
    image_.File(guestPath, content, mode);
  }
  Initramfs &Image() { return image_; }

private:
  Initramfs image_;
};

// Modules of the kernel package, by name with "-" read as "_".
class ModuleTree {
public:
  explicit ModuleTree(const std::string &root) {
    // With the error code a missing or unreadable root throws nothing: the tree stays empty and
    // each name looked up in it is then reported as a missing module.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const fs::path &p = it->path();
      // Only plain .ko files count; a compressed "x.ko.xz" has the extension ".xz" and is passed
      // over.
      if (p.extension() == ".ko") {
        byName_[Key(p.stem().string())] = p.string();
      }
    }
  }
  // File names and dependency lists may spell one module both ways: "gpio-sim" and "gpio_sim" give
  // the same key. Both storing and finding go through here.
  static std::string Key(std::string name) {
    for (char &c : name) {
      c = c == '-' ? '_' : c;
    }
    return name;
  }
  std::string Find(const std::string &name) const {
    const auto it = byName_.find(Key(name));
    return it == byName_.end() ? "" : it->second;
  }

private:
  std::map<std::string, std::string> byName_;
};

// The "depends=" entry of a module's .modinfo strings.
std::vector<std::string> ModuleDepends(const std::string &bytes) {
  static const std::string key = "depends=";
  std::vector<std::string> depends;
  for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    // The strings in .modinfo are separated by NUL bytes, so a real entry follows one; a match
    // inside a longer string is skipped. "depends=a,b" gives a and b, and a bare "depends=" gives
    // nothing.
    if (at != 0 && bytes[at - 1] != '\0') {
      continue;
    }
    const std::size_t begin = at + key.size();
    std::istringstream list(bytes.substr(begin, bytes.find('\0', begin) - begin));
    std::string name;
    while (std::getline(list, name, ',')) {
      if (!name.empty()) {
        depends.push_back(name);
      }
    }
    break;
  }
  return depends;
}

// Adds the modules with their dependencies first, and /vm/modules.list in
// load order: "FILE PARAMETERS".
void AddModules(GuestImage &guest, const std::vector<std::string> &requests,
                const std::string &moduleRoot) {
  // Without requests the image holds no /vm/modules.list at all, not an empty one.
  if (requests.empty()) {
    return;
  }
  const ModuleTree tree(moduleRoot);
  std::set<std::string> added;
  std::string list;
  // A std::function, as the lambda has to call itself for the dependencies.
  std::function<void(const std::string &, const std::string &)> add =
      [&](const std::string &request, const std::string &parameters) {
        // A slash marks a module file given by its path, which need not lie in the kernel's tree;
        // its dependencies are still looked up there by name.
        const bool isPath = request.find('/') != std::string::npos;
        const std::string path = isPath ? request : tree.Find(request);
        if (path.empty() || !fs::exists(path)) {
          guest.fault = "no kernel module " + request + " in " + moduleRoot;
          return;
        }
        const std::string file = ModuleTree::Key(fs::path(path).stem().string()) + ".ko";
        // A module already listed keeps the parameters it came with first, and none if it came as
        // a dependency. A request with parameters must therefore stand before any that pulls the
        // same module in.
        if (added.count(file) != 0) {
          return;
        }
        const std::string bytes = ReadFile(path);
        for (const std::string &dependency : ModuleDepends(bytes)) {
          add(dependency, "");
        }
        // Listed only after its dependencies have been, which is what makes the list a load order:
        // if a needs b, the lines are b.ko, then a.ko.
        if (added.insert(file).second) {
          guest.AddContent("/vm/modules/" + file, bytes, 0644);
          list += file + (parameters.empty() ? "" : " " + parameters) + "\n";
        }
      };
  for (const std::string &request : requests) {
    // Splits at the first space only: "name x=1 y=2" is the module "name" with the parameters "x=1
    // y=2".
    const std::size_t space = request.find(' ');
    add(request.substr(0, space), space == std::string::npos ? "" : request.substr(space + 1));
  }
  guest.AddContent("/vm/modules.list", list, 0644);
}

// systemd as the first process, told by /vm/systemd to take over from
// init.sh, with one target of its own: the scenario, run as init.sh would
// run it, with the guest's console and report channel.
void AddSystemd(GuestImage &guest) {
  for (const char *program : {"/usr/lib/systemd/systemd", "/usr/bin/systemctl"}) {
    guest.AddHostFile(program, program, 0755, true);
  }
  // The unit that loads a module for a unit that wants one (busybox's
  // modprobe finds no module tree here: the scenario loads its modules).
  guest.AddHostFile("/usr/lib/systemd/system/modprobe@.service",
                    "/usr/lib/systemd/system/modprobe@.service", 0644, false);
  guest.AddContent("/vm/systemd", "", 0644);
  guest.AddContent("/etc/systemd/system/vm.target", R"(
[Unit]
Description=The test guest's scenario
Wants=vm-scenario.service
)",
                   0644);
  // Without the default dependencies the scenario does not wait for systemd's basic startup
  // targets. The start has no time limit of its own, so the host's timeoutSeconds is what bounds a
  // script that hangs.
  guest.AddContent("/etc/systemd/system/vm-scenario.service", R"(
[Unit]
DefaultDependencies=no
[Service]
Type=oneshot
ExecStart=/vm/run_scenario.sh
TimeoutStartSec=infinity
Environment=PATH=/vm/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp
WorkingDirectory=/tmp
StandardOutput=tty
StandardError=tty
TTYPath=/dev/console
)",
                   0644);
}

// The value 0 to 63 of a base64 character, or -1 for any other, '=' among them.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Shifts in 6 bits per character and takes a byte out as soon as 8 are there; bits left over at
// the end are dropped. "TWFu": T is 19 and W is 22, so 12 bits hold 1238, and 1238 >> 4 is 77,
// 'M', with 4 bits kept for the next byte. Old bits that overflow at the top of `bits` do no harm,
// as only the low ones are still needed.
std::string FromBase64(const std::string &text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int digit = Base64Digit(c);
    if (digit < 0) {
      continue; // padding, line breaks
    }
    bits = (bits << 6) | static_cast<unsigned>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// Each line is "KEY VALUE", split at the first space, or a KEY alone with an empty value. "log:b64
// TWFu" becomes the file "log" with the content "Man". A key that comes again replaces the earlier
// value.
void ParseReport(const std::string &text, VmResult &result) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A serial terminal ends its lines with "\r\n", and getline removes just the newline.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    static const std::string kFile = ":b64";
    if (key.size() > kFile.size() && key.ends_with(kFile)) {
      result.files[key.substr(0, key.size() - kFile.size())] = FromBase64(value);
    } else if (!key.empty()) {
      result.values[key] = value;
    }
  }
}

} // namespace

// A missing key and an empty value look the same here.
std::string VmResult::Value(const std::string &key) const {
  const auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

std::string VmResult::File(const std::string &key) const {
  const auto it = files.find(key);
  return it == files.end() ? "" : it->second;
}

// Walks back over `lines` + 1 newlines, as the one that ends the console's text counts as the
// first. For "a\nb\nc\n" and 1 it stops at the newline before c and returns "\nc\n". With fewer
// lines than asked for, the whole console comes back.
std::string VmResult::ConsoleTail(std::size_t lines) const {
  std::size_t at = console.size();
  for (std::size_t n = 0; n <= lines && at > 0; ++n) {
    at = console.rfind('\n', at - 1);
    if (at == std::string::npos) {
      return console;
    }
  }
  return console.substr(at);
}

// Only the exact value "1" counts; unset, empty or "true" give false.
bool VmMustRun() {
  const char *ci = std::getenv("LWCLK_CI");
  return ci != nullptr && std::string(ci) == "1";
}

// Empty when the module is there, otherwise the reason to show.
std::string GpioSimMissing() {
  if (std::filesystem::exists(LWCLK_VM_GPIO_SIM)) {
    return "";
  }
  return std::string("no ") + LWCLK_VM_GPIO_SIM + " (the vm.gpio_sim test builds it)";
}

namespace {

// Negative, so it raises the priority; the host grants that only to root or within RLIMIT_NICE.
constexpr int kGuestNice = -10;

// A guest ready to boot: its image written, QEMU's command line made.
struct Prepared {
  // When this has `unavailable` set, the fields below are not filled in and the guest must not be
  // booted.
  VmResult result;
  ProgramCall call;
  std::string work;
  bool realtime = true;
};

// Checks what the host must have before touching the disk; the first thing missing is the one
// named.
Prepared Prepare(const VmSetup &setup) {
  Prepared prepared;
  VmResult &result = prepared.result;
  const std::string kernelDir = LWCLK_VM_KERNEL_DIR;
  const std::string release = ReadFile(kernelDir + "/release");
  const std::string qemu = FindInPath("qemu-system-x86_64");
  const std::string busybox = Executable("/bin/busybox") ? "/bin/busybox" : FindInPath("busybox");
  if (qemu.empty()) {
    result.unavailable = "qemu-system-x86_64 is not installed (Debian: qemu-system-x86)";
  } else if (busybox.empty()) {
    result.unavailable = "busybox is not installed (Debian: busybox-static)";
  } else if (release.empty()) {
    result.unavailable = "no guest kernel in " + kernelDir + " (the vm.kernel test fetches it)";
  } else if (!Executable("/usr/bin/ldd")) {
    result.unavailable = "no /usr/bin/ldd";
  }
  if (!result.unavailable.empty()) {
    return prepared;
  }
  const std::string name = release.substr(0, release.find('\n'));
  const std::string vmlinuz = kernelDir + "/root/boot/vmlinuz-" + name;

  const std::string work = std::string(LWCLK_VM_WORK_DIR) + "/" + setup.name;
  // Starts from an empty directory, so that no log of an earlier run can pass for this one's. Two
  // guests with the same setup name must not run at once.
  fs::remove_all(work);
  fs::create_directories(work);

  GuestImage guest;
  const std::string guestSource = LWCLK_VM_GUEST_DIR;
  guest.AddHostFile("/init", guestSource + "/init.sh", 0755, false);
  guest.AddHostFile("/vm/run_scenario.sh", guestSource + "/run_scenario.sh", 0755, false);
  if (setup.systemd) {
    AddSystemd(guest);
  }
  guest.AddHostFile("/vm/lib.sh", guestSource + "/lib.sh", 0644, false);
  guest.AddContent("/vm/scenario.sh", setup.script, 0644);
  guest.AddHostFile("/bin/busybox", busybox, 0755, true);
  guest.AddHostFile("/vm/bin/lwclk.exe", LWCLK_EXE, 0755, true);
  guest.AddHostFile("/vm/bin/vm_inject", LWCLK_VM_INJECT, 0755, true);
  guest.AddHostFile("/vm/bin/vm_probe", LWCLK_VM_PROBE, 0755, true);
  guest.AddHostFile("/vm/lib/clock_log.so", LWCLK_VM_CLOCK_LOG, 0755, true);
  for (const char *zone : {"Europe/Berlin", "Europe/London", "UTC"}) {
    guest.AddHostFile(std::string("/usr/share/zoneinfo/") + zone,
                      std::string("/usr/share/zoneinfo/") + zone, 0644, false);
  }
  for (const VmFile &file : setup.files) {
    if (file.hostPath.empty()) {
      guest.AddContent(file.guestPath, file.content, file.mode);
    } else {
      guest.AddHostFile(file.guestPath, file.hostPath, file.mode, file.withLibraries);
    }
  }
  AddModules(guest, setup.modules, kernelDir + "/root/lib/modules/" + name);
  // Whatever went wrong while collecting, from a missing file to a failed ldd or an unknown
  // module, counts as something the host lacks and not as a failed guest.
  if (!guest.fault.empty()) {
    result.unavailable = guest.fault;
    return prepared;
  }
  const std::string initrd = work + "/initramfs.cpio";
  WriteFile(initrd, guest.Image().Bytes());

  // no_timer_check: on a busy host the boot's check of the timer interrupt
  // can time out, and the kernel then panics.
  std::string append = "console=ttyS0 panic=-1 quiet no_timer_check";
  for (const std::string &arg : setup.kernelArgs) {
    append += " " + arg;
  }
  // With panic=-1 the kernel reboots at once after a panic, and -no-reboot turns that into QEMU's
  // exit, so a crashed guest ends early instead of running into the timeout. Console and report
  // have a serial port each, which keeps kernel messages out of the report. QEMU splits -chardev
  // options at commas, so the work path must not contain one.
  std::vector<std::string> args = {"-nodefaults", "-display",
                                   "none",        "-no-reboot",
                                   "-accel",      "tcg",
                                   "-m",          std::to_string(setup.memoryMb),
                                   "-smp",        std::to_string(setup.cpus),
                                   "-kernel",     vmlinuz,
                                   "-initrd",     initrd,
                                   "-append",     append,
                                   "-chardev",    "file,id=console,path=" + work + "/console.log",
                                   "-serial",     "chardev:console",
                                   "-chardev",    "file,id=report,path=" + work + "/report.log",
                                   "-device",     "isa-serial,chardev=report",
                                   "-device",     "pc-testdev",
                                   "-rtc",        "base=" + setup.rtcStart,
                                   "-monitor",    "none"};
  args.insert(args.end(), setup.qemuArgs.begin(), setup.qemuArgs.end());

  prepared.work = work;
  prepared.call.program = qemu;
  prepared.call.args = args;
  prepared.call.cwd = work;
  prepared.call.timeoutSeconds = setup.timeoutSeconds;
  prepared.realtime = setup.hostRealtime;
  // Has to run in the process that becomes QEMU, as both calls act on their caller and their
  // effect outlasts the exec. A refused priority is ignored; only the death signal decides the
  // return value.
  prepared.call.beforeStart = [] {
    // Booting keeps a vCPU busy for seconds: at a raised nice value where
    // allowed, then real time once up (RankThreads).
    setpriority(PRIO_PROCESS, 0, kGuestNice);
    // A test that is itself ended (ctest's timeout) takes its guest with it.
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
  };
  return prepared;
}

// A guest's timer interrupts reach it only when the host runs QEMU, and
// behind busy builds its ticks would stretch by milliseconds: once the guest
// is up, QEMU's threads run at the lowest real-time priority where the host
// allows it (root, or an RLIMIT_RTPRIO), and its main thread, which runs the
// guest's timers, a step higher, so that a vCPU busy in the guest never
// keeps the timers from the core. Threads that start later are set as they
// come. Where the host refuses, the guest keeps its raised nice value.
void RankThreads(pid_t qemu) {
  // If QEMU has just gone, its task directory cannot be opened and the loop has nothing to do.
  std::error_code error;
  for (const auto &task :
       fs::directory_iterator("/proc/" + std::to_string(qemu) + "/task", error)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
    sched_param wanted{};
    // The main thread's id equals the process id. Linux's lowest SCHED_RR priority is 1, so the
    // main thread gets 2 and the others 1.
    wanted.sched_priority = sched_get_priority_min(SCHED_RR) + (tid == qemu ? 1 : 0);
    sched_param now{};
    // Boot calls this at each poll, so threads already set are left alone. A refusal is not
    // reported; the next poll tries again.
    if (sched_getscheduler(tid) != SCHED_RR || sched_getparam(tid, &now) != 0 ||
        now.sched_priority != wanted.sched_priority) {
      sched_setscheduler(tid, SCHED_RR, &wanted);
    }
  }
}

// Boots a prepared guest and collects its report.
void Boot(Prepared &prepared) {
  VmResult &result = prepared.result;
  const std::string &work = prepared.work;
  ProgramCall call = prepared.call;
  call.stdoutPath = work + "/qemu.out";
  call.stderrPath = work + "/qemu.err";
  const auto begin = std::chrono::steady_clock::now();
  const pid_t qemu = StartProgram(call);
  int status = 0;
  bool timedOut = false;
  for (;;) {
    // Does not block: 0 means QEMU still runs, and the loop goes on to its other duties.
    const pid_t ended = waitpid(qemu, &status, WNOHANG);
    if (ended == qemu || (ended < 0 && errno != EINTR)) {
      break;
    }
    // The guest's "boot_uptime" line says that it is up; until then it keeps the nice value it
    // started with.
    if (prepared.realtime &&
        ReadFile(work + "/report.log").find("boot_uptime ") != std::string::npos) {
      RankThreads(qemu);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The loop goes on after the kill, so that a later waitpid collects the process. The flag
    // keeps it from being killed again and is remembered for the fault below.
    if (!timedOut && elapsed > call.timeoutSeconds) {
      kill(qemu, SIGKILL);
      timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  result.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  result.console = ReadFile(work + "/console.log");
  // Parsed however QEMU ended, so a failed run still hands over what the guest had reported by
  // then. Times it never reported become 0.
  ParseReport(ReadFile(work + "/report.log"), result);
  result.bootSeconds = std::atof(result.Value("boot_uptime").c_str());
  result.endSeconds = std::atof(result.Value("end_uptime").c_str());
  // The order matters: a guest killed for its timeout also ended by a signal, so that case comes
  // first. A clean exit of QEMU proves little, since a panicked guest can end that way too, so the
  // report must also hold "done".
  if (timedOut) {
    result.fault = "QEMU was killed after " + std::to_string(call.timeoutSeconds) + " s";
  } else if (WIFSIGNALED(status)) {
    result.fault = "QEMU ended by signal " + std::to_string(WTERMSIG(status));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.fault = "QEMU ended with status " + std::to_string(WEXITSTATUS(status)) + ": " +
                   ReadFile(work + "/qemu.err");
  } else if (!result.Has("done")) {
    result.fault = "the guest did not finish its script";
  }
}

} // namespace

// `unavailable` set means that no guest was started; otherwise an empty `fault` means that the
// script ran to its end.
VmResult RunVm(const VmSetup &setup) {
  Prepared prepared = Prepare(setup);
  if (prepared.result.unavailable.empty()) {
    Boot(prepared);
  }
  return prepared.result;
}
