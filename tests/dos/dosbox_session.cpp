#include "dosbox_session.h"

#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <unistd.h>

#include "run_program.h"
#include "scratch_files.h"

namespace fs = std::filesystem;

static std::string FindInPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

std::string DosExecutable(const std::string &name) {
  return std::string(LWCLK_DOS_DIR) + "/" + name;
}

std::string DosTestsUnavailable() {
  if (FindInPath("dosbox").empty()) {
    return "dosbox is not installed (Debian package dosbox)";
  }
  if (!fs::exists(DosExecutable("LWCLK.EXE"))) {
    return "build/dos/LWCLK.EXE was not built (g++-multilib missing?)";
  }
  return "";
}

DosBoxSession::DosBoxSession() : root_(MakeTempDir("lwclk-dosbox")), drive_(root_ + "/c") {
  fs::create_directory(drive_);
}

DosBoxSession::~DosBoxSession() {
  RemoveTempDir(root_);
}

void DosBoxSession::Copy(const std::string &hostPath, const std::string &dosName) const {
  fs::copy_file(hostPath, drive_ + "/" + dosName, fs::copy_options::overwrite_existing);
}

void DosBoxSession::MakeReadOnly(const std::string &dosName) {
  fs::permissions(drive_ + "/" + dosName,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  unprivileged_ = geteuid() == 0;
}

std::string Describe(const DosOutcome &o) {
  std::string text = "DOSBox said:\n" + o.log;
  for (std::size_t i = 0; i < o.out.size(); ++i) {
    text += "\n--- command " + std::to_string(i) + " (errorlevel " +
            std::to_string(o.errorlevel[i]) + "):\n" + o.out[i];
  }
  return text;
}

std::string Crlf(const std::string &text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// The errorlevel ladder: IF ERRORLEVEL n is true for n and above.
static std::string NoteErrorlevel(int index) {
  const std::string n = std::to_string(index);
  std::string text;
  for (int level = 4; level >= 1; --level) {
    text += "IF ERRORLEVEL " + std::to_string(level) + " GOTO L" + n + "_" + std::to_string(level) +
            "\r\n";
  }
  text += "ECHO 0 > C:\\RC" + n + ".TXT\r\nGOTO D" + n + "\r\n";
  for (int level = 1; level <= 4; ++level) {
    text += ":L" + n + "_" + std::to_string(level) + "\r\nECHO " + std::to_string(level) +
            " > C:\\RC" + n + ".TXT\r\nGOTO D" + n + "\r\n";
  }
  return text + ":D" + n + "\r\n";
}

DosOutcome DosBoxSession::Run(const std::vector<DosCommand> &commands,
                              double timeoutSeconds) const {
  std::string batch = "@ECHO OFF\r\n";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    batch += commands[i].line;
    if (commands[i].capture) {
      batch += " > C:\\OUT" + std::to_string(i) + ".TXT";
    }
    batch += "\r\n" + NoteErrorlevel(static_cast<int>(i));
  }
  batch += "ECHO done > C:\\FINISHED.TXT\r\nEXIT\r\n";
  WriteFile(drive_ + "/RUN.BAT", batch);

  const std::string serial =
      serialPort_ != 0
          ? "nullmodem server:127.0.0.1 port:" + std::to_string(serialPort_) + " transparent:0"
          : "disabled";
  // A slow machine: DOSBox's default for real-mode programs, an AT-class
  // speed, so the program's work per tick is measured as on one.
  const std::string config = "[sdl]\nfullscreen=false\n"
                             "[dosbox]\nmemsize=4\n"
                             "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed 3000\n"
                             "[mixer]\nnosound=true\n"
                             "[speaker]\npcspeaker=false\ntandy=off\n"
                             "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
                             "[serial]\nserial1=" +
                             serial +
                             "\nserial2=disabled\n"
                             "[autoexec]\nmount c \"" +
                             drive_ + "\"\nc:\nRUN.BAT\n";
  WriteFile(root_ + "/dosbox.conf", config);

  ProgramCall call;
  call.program = "/usr/bin/env";
  // DOSBox writes its default settings under HOME on a first run.
  call.args = {"HOME=" + root_, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "dosbox",
               "-conf",         root_ + "/dosbox.conf"};
  // DOSBox keeps its emulated time only while the host runs it every
  // millisecond: after a longer wait it drops the time it missed, and the
  // signal's pulses read short. Beside guests at real-time priority (the
  // tests in QEMU) and busy builds it runs at the lowest real-time priority
  // where the host allows it (root, or an RLIMIT_RTPRIO); elsewhere as it is.
  // It sleeps between its milliseconds, so it never holds a core for long.
  call.beforeStart = [] {
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_RR);
    sched_setscheduler(0, SCHED_RR, &lowest);
    return true;
  };
  if (unprivileged_) {
    // Root may write any file: the user nobody may not write a read-only one.
    for (const std::string &dir : {root_, drive_}) {
      fs::permissions(dir, fs::perms::all);
    }
    for (const auto &entry : fs::directory_iterator(drive_)) {
      const bool writable =
          (entry.status().permissions() & fs::perms::owner_write) != fs::perms::none;
      fs::permissions(entry.path(),
                      writable ? fs::perms::others_read | fs::perms::others_write
                               : fs::perms::others_read,
                      fs::perm_options::add);
    }
    call.beforeStart = [raise = call.beforeStart] {
      return raise() && setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    };
  }
  call.timeoutSeconds = timeoutSeconds;
  const ProgramRun run = RunProgram(call);

  DosOutcome outcome;
  outcome.log = run.out + run.err;
  if (run.signal != 0) {
    outcome.log += "\n(DOSBox killed after " + std::to_string(timeoutSeconds) + " s)";
  }
  outcome.finished = fs::exists(drive_ + "/FINISHED.TXT");
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string n = std::to_string(i);
    outcome.out.push_back(ReadFile(drive_ + "/OUT" + n + ".TXT"));
    const std::string rc = ReadFile(drive_ + "/RC" + n + ".TXT");
    outcome.errorlevel.push_back(rc.empty() ? -1 : rc[0] - '0');
  }
  return outcome;
}
