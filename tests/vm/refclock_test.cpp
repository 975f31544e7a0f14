// lwclkd feeding Debian's time daemons in guests that keep their own time,
// lwclkd as it is installed: its unit (copies of lwclkd.service, each with a
// drop-in that gives only its receiver, its options and where its log goes)
// run by systemd as the guest's first process, its user made by
// systemd-sysusers from its sysusers.d entry. The injector plays a live
// DCF77 signal on CLOCK_MONOTONIC_RAW (which no daemon slews, so it stays
// the true time), the guest's clock starts 0.35 s wrong, and the daemon that
// lwclkd feeds must bring it to the true time.
//
// Chrony: one guest in which a gpio-sim line (edge events) and COM1's CTS
// in the 8250's loopback mode carry the signal at once, one lwclkd on each
// route; Debian's chrony.service with the package's drop-in, which opens
// chronyd's socket to lwclkd; chronyd (not -x) selects the GPIO route by
// the package's own refclock line (its conf.d file as installed, offset
// 0.0: this receiver has no delay) and keeps the tty route and the GPIO
// route's SHM segment as measured sources; a second chronyd, an NTP client
// of the first over loopback, synchronises to it. Meanwhile a third copy
// of the unit, on a FIFO, is sent SIGHUP, SIGPIPE, SIGKILL and SIGTERM:
// back after SIGKILL, not after SIGTERM.
// NTPsec: a second guest, run beside the first, in which Debian's ntpd
// reads the SHM segment of an lwclkd on COM1's CTS, and a second lwclkd
// polls the pc-testdev latch by raw port I/O with the drop-in of
// docs/lwclkd.md for it (CAP_SYS_RAWIO of the user's own). The daemons'
// configuration and the units' drop-ins are the documents' own
// (quoted_config.h).
//
// A recorder of the test's own receives every sample on a second SOCK path,
// so that each one is checked against the edge it times (refclock_samples).
#include "decode_runs.h"
#include "guest_machine.h"
#include "quoted_config.h"
#include "refclock_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dcf77_signal.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

// The signal begins 5 s before the first minute mark (lwclkd already
// samples by then), and runs for this many whole minutes after it: two
// minutes to lock, then the daemons' own time.
constexpr int kLeadS = 5;
// How wrong the guest's clock is put at the start (ms).
constexpr int kClockErrorMs = 350;
// The tty and NTPsec routes' pulses begin this long after their seconds,
// as a receiver that lags: the daemons' `offset` and `time1`
// (quoted_config.h) take it back, so that the clock ends at the true time
// only where they have its sign. The chrony guest's GPIO route, whose
// refclock line is the package's (offset 0.0), has none.
constexpr int kReceiverDelayMs = 20;

// That delay in seconds, as the daemons take it ("0.020").
std::string ReceiverDelay() {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%03d", kReceiverDelayMs / 1000, kReceiverDelayMs % 1000);
  return text;
}

// The minutes of signal after the first mark: `standard`, or as many as
// LWCLK_VM_REFCLOCK_MINUTES says (11 for the CPU time over 10 minutes; run
// the test binary itself, ctest would end it at its timeout).
int SignalMinutes(int standard) {
  const char *minutes = std::getenv("LWCLK_VM_REFCLOCK_MINUTES");
  return minutes != nullptr && std::atoi(minutes) >= 3 ? std::atoi(minutes) : standard;
}

// 23 June 2026, CEST: a minute with no leap second and no change of zone.
DcfMinute FirstMinute() {
  DcfMinute m = At(2026, 6, 23, 11, 40);
  m.summer = true;
  return m;
}

// UTC of line time 0.
long long LineUtc0() {
  return UtcOfGermanMinute(FirstMinute()) - kLeadS;
}

// `minutes` minutes of signal after a lead of kLeadS seconds, ending with
// the pulse of the next second 0, each pulse `delayMs` late.
std::string SignalLine(int minutes, const LineShape &shape, int delayMs) {
  DcfMinute m = FirstMinute();
  std::vector<LineSecond> seconds = Seconds(EncodeTelegram(m), shape, 60 - kLeadS, 59);
  for (int i = 0; i < minutes; ++i) {
    m = NextMinute(m);
    Append(seconds, Seconds(EncodeTelegram(m), shape));
  }
  Append(seconds, Seconds(EncodeTelegram(NextMinute(m)), shape, 0, 0));
  return LineText(delayMs, seconds, shape);
}

VmFile Program(const std::string &guestPath, const std::string &hostPath) {
  return VmFile{.guestPath = guestPath,
                .content = {},
                .hostPath = hostPath,
                .mode = 0755,
                .withLibraries = true};
}

VmFile Text(const std::string &guestPath, const std::string &content) {
  return VmFile{.guestPath = guestPath, .content = content, .hostPath = {}};
}

// What keeps a guest from being made: lwclkd not built, the time daemons
// not fetched, gpio-sim not built. Empty when all is there.
std::string Missing(bool gpioSim) {
  const std::string daemons = LWCLK_VM_TIME_DAEMONS_DIR;
  if (std::string(LWCLK_VM_LWCLKD).empty()) {
    return "this build has no lwclkd";
  }
  if (!std::filesystem::exists(daemons + "/root/usr/sbin/chronyd")) {
    return "no chrony or ntpsec in " + daemons + " (the time_daemons test fetches them)";
  }
  return gpioSim ? GpioSimMissing() : "";
}

// The users and groups of a fresh Debian system as far as the guests need
// them (base-passwd's, chronyd's and ntpd's own); systemd-sysusers adds
// lwclkd's and the group gpio.
const char *const kPasswd = "root:x:0:0:root:/root:/bin/sh\n"
                            "_chrony:x:100:101::/run/chrony:/usr/sbin/nologin\n"
                            "ntpsec:x:102:103::/run:/usr/sbin/nologin\n";
const char *const kGroup = "root:x:0:\nlp:x:7:\ndialout:x:20:\n_chrony:x:101:\nntpsec:x:103:\n";

// lwclkd as `cmake --install` puts it under /usr, for a guest: the program
// with its libraries, its unit, the drop-in for chrony.service, chrony's
// refclock line, its sysusers.d entry, and systemd-sysusers to make the
// user.
void AddInstalledLwclkd(VmSetup &machine, const std::string &stage) {
  const auto staged = [&](const std::string &path, bool program) {
    return VmFile{.guestPath = path,
                  .content = {},
                  .hostPath = stage + path,
                  .mode = program ? 0755u : 0644u,
                  .withLibraries = program};
  };
  machine.files.push_back(staged("/usr/bin/lwclkd", true));
  machine.files.push_back(staged("/usr/lib/systemd/system/lwclkd.service", false));
  machine.files.push_back(staged("/usr/lib/systemd/system/chrony.service.d/lwclkd.conf", false));
  machine.files.push_back(staged("/etc/chrony/conf.d/lwclkd.conf", false));
  machine.files.push_back(staged("/usr/lib/sysusers.d/lwclkd.conf", false));
  machine.files.push_back(Program("/usr/bin/systemd-sysusers", "/usr/bin/systemd-sysusers"));
  // The targets that a service with the default dependencies requires and
  // is ordered after (the guest's systemd has no others).
  for (const std::string target : {"sysinit.target", "basic.target", "shutdown.target"}) {
    machine.files.push_back(VmFile{.guestPath = "/usr/lib/systemd/system/" + target,
                                   .content = {},
                                   .hostPath = "/usr/lib/systemd/system/" + target});
  }
}

// `cmake --install` of this build with the prefix /usr into `stage`; "" or
// what went wrong.
std::string InstallInto(const std::string &stage) {
  const ProgramRun install = RunProgram(
      {.program = LWCLK_CMAKE,
       .args = {"--install", LWCLK_BUILD_DIR, "--component", "lwclk", "--prefix", "/usr"},
       .env = {{"DESTDIR", stage}}});
  return install.status == 0 ? "" : install.out + install.err;
}

// The guest's share of the work, shared by both scenarios.
std::string CommonScript() {
  return R"SH(
mkdir -p /run/vm
# lwclkd's user and the group gpio, as the package's postinst makes them.
systemd-sysusers
report lwclkd.uid "$(id -u lwclkd)"
report gpio.gid "$(id -g lwclkd) $(grep '^gpio:' /etc/group | cut -d: -f3)"

# lwclkd_unit NAME "VARIABLE=VALUE" OPTIONS...: a copy of the installed unit
# with a drop-in that gives only its receiver, its options (and a second
# socket, the recorder's, /run/rec.NAME.sock) and where its log goes; then
# the recorder.
lwclkd_unit() {
  _name=$1 _vars=$2
  shift 2
  cp /usr/lib/systemd/system/lwclkd.service /etc/systemd/system/lwclkd-$_name.service
  mkdir -p /etc/systemd/system/lwclkd-$_name.service.d
  cat >/etc/systemd/system/lwclkd-$_name.service.d/run.conf <<END
)SH" + GuestUnitDropIn() +
         R"SH(END
  vm_refclock record /run/rec.$_name.sock /run/vm/$_name.rec &
  eval "REC_PID_$_name=\$!"
  while [ ! -S /run/rec.$_name.sock ]; do
    usleep 10000
  done
}

# lwclkd_start NAME...: the units started, which returns once each has told
# systemd that it samples (Type=notify).
lwclkd_start() {
  vm_refclock now >/run/vm/start
  _units=""
  for _name in "$@"; do
    _units="$_units lwclkd-$_name.service"
  done
  # shellcheck disable=SC2086
  systemctl start $_units
  report lwclkd.started $?
}

# The guest's clock against the true time every 2 s from line time FROM_S to
# TO_S: "LINE_S ERROR_NS" lines in /run/vm/clock.errors.
clock_errors() {
  _t=$1
  while [ "$_t" -le "$2" ]; do
    vm_refclock wait-line /tmp/inject.stamp $((_t * 1000))
    echo "$_t $(vm_refclock clock-error /tmp/inject.stamp "$UTC0")" >>/run/vm/clock.errors
    _t=$((_t + 2))
  done
}

# shm_users KEY: the programs that have the SHM segment of KEY (hex)
# attached, sorted.
shm_users() {
  _users=""
  for _maps in $(grep -l "SYSV$1" /proc/[0-9]*/maps); do
    _pid=${_maps#/proc/}
    _users="$_users$(cat /proc/${_pid%/maps}/comm)\n"
  done
  report shm.users "$(printf "$_users" | sort | tr '\n' ' ')"
}

# lwclkd_finish NAME: its identity, CPU time and memory, what it told
# systemd last; then stopped (SIGTERM), and what it left.
lwclkd_finish() {
  _pid=$(systemctl show -p MainPID --value lwclkd-$1.service)
  report "$1.usage" "$(vm_refclock usage "$_pid")"
  report "$1.ids" "$(grep -E '^(Uid|Gid|Groups|CapEff):' /proc/$_pid/status | tr -s '\t\n' '  ')"
  report "$1.type" "$(systemctl show -p Type --value lwclkd-$1.service)"
  report "$1.status_text" "$(systemctl show -p StatusText --value lwclkd-$1.service)"
  systemctl stop lwclkd-$1.service
  report "$1.result" "$(systemctl show -p Result --value lwclkd-$1.service)"
  report "$1.status" "$(systemctl show -p ExecMainStatus --value lwclkd-$1.service)"
  eval "kill -TERM \$REC_PID_$1; wait \$REC_PID_$1"
  report "$1.start" "$(cat /run/vm/start)"
  report_file "$1.rec" /run/vm/$1.rec
  report_file "$1.err" /run/vm/$1.err
}
)SH";
}

// The fields of one line of chronyc -c.
std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) {
    fields.push_back(field.substr(0, field.find('\n')));
  }
  return fields;
}

// The line of a chronyc -c listing whose field `column` is `value`.
std::vector<std::string> Row(const std::string &csv, std::size_t column, const std::string &value) {
  std::istringstream lines(csv);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() > column && fields[column] == value) {
      return fields;
    }
  }
  return {};
}

// The guest clock's error (ms) at each line time of /tmp/clock.errors from
// `fromS` on.
std::vector<double> ClockErrors(const VmResult &result, int fromS) {
  std::vector<double> errors;
  std::istringstream lines(result.File("clock.errors"));
  int lineS = 0;
  long long errorNs = 0;
  while (lines >> lineS >> errorNs) {
    if (lineS >= fromS) {
      errors.push_back(static_cast<double>(errorNs) / 1e6);
    }
  }
  return errors;
}

// One route's samples: checked, and its figures printed.
SampleCheck CheckRoute(const VmResult &result, const std::string &guest, const std::string &name,
                       const std::string &target, unsigned pulseByte, int delayMs) {
  SCOPED_TRACE(name);
  const long long startRaw = std::atoll(result.Value("start_raw_ns").c_str());
  const SampleCheck c = CheckSamples(result.File(name + ".rec"), result.File("inject_puts"), target,
                                     pulseByte, delayMs * 1'000'000LL, startRaw, LineUtc0());
  // Stopped by SIGTERM, it ended with status 0.
  EXPECT_EQ(result.Value(name + ".status"), "0") << result.File(name + ".err");
  EXPECT_EQ(result.Value(name + ".result"), "success");
  // As its own user, in the groups the unit gives, without a capability but
  // the one a drop-in adds.
  const std::string uid = result.Value("lwclkd.uid");
  EXPECT_NE(result.Value(name + ".ids").find("Uid: " + uid + " " + uid + " "), std::string::npos)
      << result.Value(name + ".ids");
  EXPECT_GT(c.samples, 0) << result.File(name + ".err");
  EXPECT_EQ(c.malformed, 0);
  EXPECT_EQ(c.wrongLabel, 0);
  EXPECT_EQ(c.second59, 0);
  EXPECT_EQ(c.leap, 0);
  // The daemon moves the clock fast only at its start.
  EXPECT_LE(c.clockMoving, 10);
  // Every edge of a clean signal goes out once locked (those that came while
  // the daemon moved the clock fast are received, not measured); a polled
  // route's edge is not sent where the reads around it lay more than 2 ms
  // apart, which under TCG, with the guest's vCPU held off by the host,
  // happens to some of them.
  const bool polled = name != "gpio";
  EXPECT_GE(c.samples + c.clockMoving, c.offered * (polled ? 70 : 95) / 100)
      << c.samples << " and " << c.clockMoving << " of " << c.offered;
  // systemd had READY=1 (the start returned) and has the last minute's line,
  // whatever that minute was; the log shows the lock.
  EXPECT_EQ(result.Value(name + ".type"), "notify");
  const std::string log = result.File(name + ".err");
  const std::string status = result.Value(name + ".status_text");
  EXPECT_NE(log.find("\nlocked, margin "), std::string::npos) << log;
  EXPECT_TRUE(status.starts_with("minute ") && log.find("\n" + status + "\n") != std::string::npos)
      << status << "\n"
      << log;

  const double startS = std::atof(result.Value(name + ".start").c_str()) / 1e9;
  const std::string figure = guest + "." + name;
  RecordFigure(figure + ".sample_error", SpreadText(SpreadOf(c.errorMs), "ms"));
  char text[160];
  std::snprintf(text, sizeof text, "%d of %d edges, %d while the daemon stepped or slewed fast",
                c.samples, c.offered, c.clockMoving);
  RecordFigure(figure + ".samples", text);
  std::snprintf(text, sizeof text, "%.1f s (the line's first minute mark %.1f s after the start)",
                c.firstRawS - startS, static_cast<double>(startRaw) / 1e9 + kLeadS - startS);
  RecordFigure(figure + ".first_sample", text);
  long long cpu = 0;
  long long alive = 0;
  long hz = 0;
  long long rss = 0;
  if (std::sscanf(result.Value(name + ".usage").c_str(),
                  "cpu_ticks %lld alive_ticks %lld hz %ld rss_peak_kib %lld", &cpu, &alive, &hz,
                  &rss) == 4 &&
      alive > 0) {
    std::snprintf(text, sizeof text, "%.2f %% of a core over %.0f s (guest time under TCG)",
                  100.0 * static_cast<double>(cpu) / static_cast<double>(alive),
                  static_cast<double>(alive) / static_cast<double>(hz));
    RecordFigure(figure + ".cpu", text);
    RecordFigure(figure + ".rss_peak", std::to_string(rss) + " KiB");
  }
  return c;
}

// The NTP client over loopback: no clock of its own to set (-x), polling
// every 2 s so that it follows within a minute.
const char *const kChronyClient = R"(server 127.0.0.1 iburst minpoll 1 maxpoll 1
port 0
bindcmdaddress /run/chrony2/chronyd.sock
cmdport 0
pidfile /run/chrony2/chronyd.pid
)";

// The fields of /proc/sysvipc/shm's line of a segment: key, shmid, perms,
// size, cpid, lpid, nattch, uid.
struct ShmLine {
  long long key = 0;
  std::string perms;
  int attached = 0;
  int uid = -1;
};

ShmLine ShmOf(const std::string &line) {
  ShmLine shm;
  std::string id;
  std::string size;
  std::string cpid;
  std::string lpid;
  std::istringstream(line) >> shm.key >> id >> shm.perms >> size >> cpid >> lpid >> shm.attached >>
      shm.uid;
  return shm;
}

// How late (us) the injector's latest write came, as it reported; -1 when
// it did not.
long long InjectorLateMaxUs(const VmResult &result) {
  std::istringstream lines(result.File("inject"));
  for (std::string word; lines >> word;) {
    if (word == "late_max_us") {
      long long late = -1;
      lines >> late;
      return late;
    }
  }
  return -1;
}

// Runs the guest; once more when the host held it off so long that the
// injector, at the guest's highest real-time priority, wrote an edge more
// than 30 ms late. Up to that a 100 ms pulse still lasts 70 to 130 ms and a
// 200 ms one 170 to 230 ms, so every pulse keeps its kind and a late edge
// costs at most its own sample (lwclkd's window, the daemons' filters);
// beyond it a pulse may come out too short or too long, and a minute or the
// lock is lost through no fault of lwclkd's. The second guest is judged
// whatever it saw.
VmResult RunRefclockGuest(const VmSetup &machine) {
  constexpr long long kStarvedUs = 30'000;
  VmResult result = RunVm(machine);
  int guests = 1;
  const long long late = InjectorLateMaxUs(result);
  if (result.unavailable.empty() && result.fault.empty() && late > kStarvedUs) {
    std::printf("guest 1: the injector wrote an edge %.1f ms late (the host held the guest off); "
                "run again\n",
                static_cast<double>(late) / 1e3);
    result = RunVm(machine);
    ++guests;
  }
  testing::Test::RecordProperty("guests", guests);
  RecordFigure(machine.name + ".injector_late_max_ms",
               std::to_string(static_cast<double>(InjectorLateMaxUs(result)) / 1e3));
  return result;
}

TEST(RefclockChrony, ChronydDisciplinesTheClockFromGpioAndTtyAndServesIt) {
  VM_REQUIRE_PART(Missing(true));
  // The line time (s) at which the guest stops, 5 s before its signal ends.
  const int kChronyMinutes = SignalMinutes(4);
  const int kChronyEndS = kLeadS + kChronyMinutes * 60 - 5;
  const std::string daemons = std::string(LWCLK_VM_TIME_DAEMONS_DIR) + "/root";
  const ScratchDir stage;
  ASSERT_EQ(InstallInto(stage.path), "");
  VmSetup machine;
  machine.name = "refclock_chrony";
  machine.timeoutSeconds = kChronyEndS + 120;
  machine.systemd = true;
  // The injector spins the last millisecond before each edge at a real-time
  // priority: on a single vCPU nothing else would run then, and a route that
  // polls would always see the edge at the first read after it.
  machine.cpus = 2;
  machine.modules = {LWCLK_VM_GPIO_SIM};
  AddInstalledLwclkd(machine, stage.path);
  const std::vector<VmFile> files = {
      Program("/vm/bin/vm_refclock", LWCLK_VM_REFCLOCK),
      Program("/usr/sbin/chronyd", daemons + "/usr/sbin/chronyd"),
      Program("/usr/bin/chronyc", daemons + "/usr/bin/chronyc"),
      VmFile{.guestPath = "/usr/lib/systemd/system/chrony.service",
             .content = {},
             .hostPath = daemons + "/lib/systemd/system/chrony.service"},
      VmFile{.guestPath = "/etc/default/chrony",
             .content = {},
             .hostPath = daemons + "/etc/default/chrony"},
      Text("/etc/passwd", kPasswd), Text("/etc/group", kGroup),
      Text("/etc/chrony/chrony.conf", GuestChronyConf(ReceiverDelay())),
      Text("/etc/chrony/client.conf", kChronyClient),
      // A pulse pulls the GPIO line low; it raises CTS.
      Text("/vm/gpio.line", SignalLine(kChronyMinutes, LineShape{0x00, 0xff, 100, 200}, 0)),
      Text("/vm/tty.line",
           SignalLine(kChronyMinutes, LineShape{0x10, 0x00, 100, 200}, kReceiverDelayMs))};
  machine.files.insert(machine.files.end(), files.begin(), files.end());
  machine.script = CommonScript() + "UTC0=" + std::to_string(LineUtc0()) +
                   "\nWRONG_MS=" + std::to_string(kClockErrorMs) +
                   "\nEND=" + std::to_string(kChronyEndS) + R"SH(
mount -t configfs none /sys/kernel/config
g=/sys/kernel/config/gpio-sim/receiver
mkdir $g $g/bank0 $g/bank0/line3
echo 8 >$g/bank0/num_lines
echo 1 >$g/live
chip=$(cat $g/bank0/chip_name)
pull=/sys/devices/platform/$(cat $g/dev_name)/$chip/sim_gpio3/pull
echo pull-up >$pull
# The device files as Debian has them, the GPIO chip given to the group
# gpio by the udev rule of docs/receivers.md.
chgrp gpio /dev/$chip
chmod 660 /dev/$chip
chgrp dialout /dev/ttyS0
chmod 660 /dev/ttyS0
# The NTP client reaches the server over loopback.
ip link set lo up
mkdir -p /run/chrony2
chown _chrony:_chrony /run/chrony2
chmod 700 /run/chrony2

lwclkd_unit gpio "LWCLK_PORT_279=gpio:$chip:3" --sock /run/chrony.dcf.sock --shm 1
lwclkd_unit tty "LWCLK_DTR=1" --port 3fe --bit 4 --invert 0 --sock /run/chrony.tty.sock
# The third copy, on a FIFO nobody writes, its log appended to across its
# starts.
mkfifo /run/vm/restart.line
chown lwclkd /run/vm/restart.line
cp /usr/lib/systemd/system/lwclkd.service /etc/systemd/system/lwclkd-restart.service
mkdir -p /etc/systemd/system/lwclkd-restart.service.d
cat >/etc/systemd/system/lwclkd-restart.service.d/run.conf <<END
[Service]
Environment=LWCLK_PORT_279=/run/vm/restart.line LWCLKD_OPTIONS=
StandardError=append:/run/vm/restart.err
END
# chronyd's second socket opened to lwclkd as the package's drop-in opens
# the first.
mkdir -p /etc/systemd/system/chrony.service.d
sed 's/chrony\.dcf\.sock/chrony.tty.sock/' /usr/lib/systemd/system/chrony.service.d/lwclkd.conf \
  >/etc/systemd/system/chrony.service.d/tty.conf
systemctl daemon-reload
# lwclkd first, as the units are ordered: it sends before chronyd listens.
lwclkd_start gpio tty restart

# The third unit's ends, beside the signal: SIGHUP and SIGPIPE end
# nothing, SIGKILL ends it and its restart (10 s on) brings it back,
# SIGTERM ends it for good.
restart_show() {
  systemctl show -p "$1" --value lwclkd-restart.service
}
(
  pid=$(restart_show MainPID)
  kill -HUP "$pid"
  kill -PIPE "$pid"
  usleep 500000
  report restart.after_hup_pipe "$([ "$(restart_show MainPID)" = "$pid" ] && echo same) $(restart_show ActiveState)"
  kill -KILL "$pid"
  tries=0
  while [ $tries -lt 300 ] && { [ "$(restart_show ActiveState)" != active ] || [ "$(restart_show MainPID)" = "$pid" ]; }; do
    usleep 100000
    tries=$((tries + 1))
  done
  report restart.after_kill "$(restart_show NRestarts) $(restart_show ActiveState)"
  kill -TERM "$(restart_show MainPID)"
  sleep 15
  report restart.after_term "$(restart_show ActiveState) $(restart_show Result) $(restart_show ExecMainStatus)"
  report_file restart.err /run/vm/restart.err
) &
restart_checks=$!

INJECT_RAW=1 inject_start "pull:$pull=/vm/gpio.line" tty:/dev/ttyS0=/vm/tty.line
report start_raw_ns "$(sed -n 's/^start_raw_ns //p' /tmp/inject.stamp)"
vm_refclock set-clock /tmp/inject.stamp "$UTC0" "$WRONG_MS"
report error_at_start "$(vm_refclock clock-error /tmp/inject.stamp "$UTC0")"

systemctl start chrony.service
report chrony.started $?
report socks "$(ls -ln /run/chrony.dcf.sock /run/chrony.tty.sock | awk '{print $1, $3, $4}' | tr '\n' ' ')"
chronyd -n -x -u _chrony -f /etc/chrony/client.conf -l /run/vm/chronyd2.log &
client=$!

clock_errors 120 "$END"
chronyc -h /run/chrony/chronyd.sock -n -c sources >/run/vm/sources
chronyc -h /run/chrony/chronyd.sock -n -c tracking >/run/vm/tracking
chronyc -h /run/chrony/chronyd.sock -n sourcestats >/run/vm/sourcestats
chronyc -h /run/chrony2/chronyd.sock -n -c tracking >/run/vm/client.tracking
chronyc -h /run/chrony2/chronyd.sock -n ntpdata >/run/vm/client.ntpdata
report shm.after "$(tail -n +2 /proc/sysvipc/shm)"
shm_users 4e545031
lwclkd_finish gpio
lwclkd_finish tty
systemctl stop chrony.service
kill -TERM $client
wait $client
inject_finish
for f in clock.errors sources tracking sourcestats client.tracking client.ntpdata chronyd2.log; do
  report_file $f /run/vm/$f
done
report_file refclocks.log /var/log/chrony/refclocks.log
wait $restart_checks
)SH";
  const VmResult result = RunRefclockGuest(machine);
  VM_REQUIRE_RAN(result);
  EXPECT_EQ(result.Value("inject_status"), "0");
  EXPECT_EQ(result.Value("lwclkd.started"), "0") << result.ConsoleTail();
  EXPECT_EQ(result.Value("chrony.started"), "0") << result.ConsoleTail();

  // chronyd made its sockets as root; the drop-ins gave them to lwclkd's
  // group, for it to write and nobody else.
  const std::string gid = result.Value("gpio.gid").substr(0, result.Value("gpio.gid").find(' '));
  EXPECT_EQ(result.Value("socks"), "srw-rw---- 0 " + gid + " srw-rw---- 0 " + gid + " ");
  // lwclkd made SHM unit 1 (key 0x4e545031) with mode 0600 as its own user,
  // and chronyd attached to it while root.
  const ShmLine shm = ShmOf(result.Value("shm.after"));
  EXPECT_EQ(shm.key, 0x4e545031) << result.Value("shm.after");
  EXPECT_EQ(shm.perms, "600");
  EXPECT_EQ(std::to_string(shm.uid), result.Value("lwclkd.uid"));
  EXPECT_EQ(result.Value("shm.users"), "chronyd chronyd lwclkd ")
      << "attached by lwclkd and chronyd (which forks a helper after it attached)";

  CheckRoute(result, "chrony", "gpio", "pull:", 0x00, 0);
  CheckRoute(result, "chrony", "tty", "tty:/dev/ttyS0", 0x10, kReceiverDelayMs);
  for (const char *name : {"gpio", "tty"}) {
    EXPECT_NE(result.Value(std::string(name) + ".ids").find("CapEff: 0000000000000000"),
              std::string::npos)
        << result.Value(std::string(name) + ".ids");
  }
  EXPECT_NE(result.File("gpio.err").find("GPIO line 3 of "), std::string::npos)
      << result.File("gpio.err");

  // The third unit: back after SIGKILL, which systemd counts as a restart,
  // and not after SIGTERM; the state said on SIGHUP.
  EXPECT_EQ(result.Value("restart.after_hup_pipe"), "same active");
  EXPECT_EQ(result.Value("restart.after_kill"), "1 active");
  EXPECT_EQ(result.Value("restart.after_term"), "inactive success 0");
  EXPECT_NE(
      result.File("restart.err")
          .find("\nstate: no minute yet; samples to none (no --sock, no --shm): the log only\n"),
      std::string::npos)
      << result.File("restart.err");

  // chronyd: the GPIO route selected by the package's refclock line, the
  // others measured beside it, the server at stratum 1 with the reference
  // DCF.
  const std::string sources = result.File("sources");
  const std::vector<std::string> dcf = Row(sources, 2, "DCF");
  ASSERT_GE(dcf.size(), 10u) << sources;
  EXPECT_EQ(dcf[0], "#");
  EXPECT_EQ(dcf[1], "*") << sources;
  for (const char *measured : {"DCFS", "DCFM"}) {
    const std::vector<std::string> row = Row(sources, 2, measured);
    ASSERT_GE(row.size(), 10u) << measured << "\n" << sources;
    EXPECT_NE(row[5], "0") << measured << " never reached";
    EXPECT_LT(std::fabs(std::atof(row[7].c_str())), 0.005) << measured << "\n" << sources;
  }
  const std::vector<std::string> tracking = Fields(result.File("tracking"));
  ASSERT_GE(tracking.size(), 14u) << result.File("tracking");
  EXPECT_EQ(tracking[1], "DCF");
  EXPECT_EQ(tracking[2], "1");
  EXPECT_EQ(tracking[13], "Normal");

  // The client: stratum 2 through 127.0.0.1, whose reference is DCF.
  const std::vector<std::string> client = Fields(result.File("client.tracking"));
  ASSERT_GE(client.size(), 14u) << result.File("client.tracking") << result.File("chronyd2.log");
  EXPECT_EQ(client[0], "7F000001");
  EXPECT_EQ(client[2], "2");
  EXPECT_EQ(client[13], "Normal");
  EXPECT_NE(result.File("client.ntpdata").find("Reference ID    : 44434600 (DCF)"),
            std::string::npos)
      << result.File("client.ntpdata");
  EXPECT_LT(std::fabs(std::atof(client[4].c_str())), 0.005) << "the client's offset";

  // The guest's clock, which started 0.35 s wrong, at the true time.
  const std::vector<double> settled = ClockErrors(result, kChronyEndS - 60);
  ASSERT_FALSE(settled.empty()) << result.File("clock.errors");
  const Spread clock = SpreadOf(settled);
  EXPECT_LT(std::fabs(clock.median), 5.0) << result.File("clock.errors");
  RecordFigure("chrony.clock_error_settled", SpreadText(clock, "ms"));
  RecordFigure("chrony.error_at_start",
               std::to_string(std::atoll(result.Value("error_at_start").c_str()) / 1000000) +
                   " ms");
  std::printf("figure refclock_chrony.wall_s: %.1f\n", result.wallSeconds);
}

TEST(RefclockNtpsec, NtpdReadsTheShmSegmentOfALwclkdAndLwclkdPollsTheLatch) {
  VM_REQUIRE_PART(Missing(false));
  const int kNtpMinutes = SignalMinutes(4);
  const int kNtpEndS = kLeadS + kNtpMinutes * 60 - 5;
  const std::string daemons = std::string(LWCLK_VM_TIME_DAEMONS_DIR) + "/root";
  const ScratchDir stage;
  ASSERT_EQ(InstallInto(stage.path), "");
  VmSetup machine;
  machine.name = "refclock_ntpsec";
  machine.timeoutSeconds = kNtpEndS + 120;
  machine.systemd = true;
  machine.cpus = 2; // as above
  AddInstalledLwclkd(machine, stage.path);
  const std::vector<VmFile> files = {
      Program("/vm/bin/vm_refclock", LWCLK_VM_REFCLOCK),
      Program("/usr/sbin/ntpd", daemons + "/usr/sbin/ntpd"),
      Text("/etc/passwd", kPasswd),
      Text("/etc/group", kGroup),
      Text("/etc/ntpsec/ntp.conf", GuestNtpConf(ReceiverDelay())),
      Text("/etc/systemd/system/lwclkd-poll.service.d/rawio.conf", GuestRawIoDropIn()),
      Text("/vm/latch.line", SignalLine(kNtpMinutes, LineShape{}, kReceiverDelayMs)),
      Text("/vm/tty.line",
           SignalLine(kNtpMinutes, LineShape{0x10, 0x00, 100, 200}, kReceiverDelayMs))};
  machine.files.insert(machine.files.end(), files.begin(), files.end());
  machine.script = CommonScript() + "UTC0=" + std::to_string(LineUtc0()) +
                   "\nWRONG_MS=" + std::to_string(kClockErrorMs) +
                   "\nEND=" + std::to_string(kNtpEndS) + R"SH(
mkdir -p /tmp/ntpstats
chown ntpsec:ntpsec /tmp/ntpstats
chgrp dialout /dev/ttyS0
chmod 660 /dev/ttyS0
lwclkd_unit tty "LWCLK_DTR=1" --port 3fe --bit 4 --invert 0 --shm 0
lwclkd_unit poll "LWCLK_DTR=1" --port e0 --bit 5 --invert 1
systemctl daemon-reload
# lwclkd first, as the units are ordered: the segment is made by its user.
lwclkd_start tty poll
INJECT_RAW=1 inject_start e0=/vm/latch.line tty:/dev/ttyS0=/vm/tty.line
report start_raw_ns "$(sed -n 's/^start_raw_ns //p' /tmp/inject.stamp)"
vm_refclock set-clock /tmp/inject.stamp "$UTC0" "$WRONG_MS"
# ntpd as Debian's wrapper starts it: root, then its own user.
ntpd -n -g -u ntpsec:ntpsec -c /etc/ntpsec/ntp.conf -l /run/vm/ntpd.log &
ntpd=$!
clock_errors 120 "$END"
report shm.after "$(tail -n +2 /proc/sysvipc/shm)"
shm_users 4e545030
lwclkd_finish tty
lwclkd_finish poll
kill -TERM $ntpd
wait $ntpd
inject_finish
report_file clock.errors /run/vm/clock.errors
report_file ntpd.log /run/vm/ntpd.log
report_file peerstats /tmp/ntpstats/peerstats
report_file loopstats /tmp/ntpstats/loopstats
)SH";
  const VmResult result = RunRefclockGuest(machine);
  VM_REQUIRE_RAN(result);
  EXPECT_EQ(result.Value("inject_status"), "0");
  EXPECT_EQ(result.Value("lwclkd.started"), "0") << result.ConsoleTail();
  CheckRoute(result, "ntpsec", "tty", "tty:/dev/ttyS0", 0x10, kReceiverDelayMs);
  CheckRoute(result, "ntpsec", "poll", "e0", 0xdf, kReceiverDelayMs);
  // Raw port I/O by the capability of the drop-in, the user's own (CAP_SYS_RAWIO
  // is bit 17), through ioperm.
  EXPECT_NE(result.Value("tty.ids").find("CapEff: 0000000000000000"), std::string::npos)
      << result.Value("tty.ids");
  EXPECT_NE(result.Value("poll.ids").find("CapEff: 0000000000020000"), std::string::npos)
      << result.Value("poll.ids");
  EXPECT_NE(result.File("poll.err").find("raw port I/O (ioperm)"), std::string::npos)
      << result.File("poll.err");

  // lwclkd made SHM unit 0 (key 0x4e545030), mode 0600, as its own user;
  // ntpd attached to it while root.
  const ShmLine shm = ShmOf(result.Value("shm.after"));
  EXPECT_EQ(shm.key, 0x4e545030) << result.Value("shm.after");
  EXPECT_EQ(shm.perms, "600");
  EXPECT_EQ(std::to_string(shm.uid), result.Value("lwclkd.uid"));
  EXPECT_EQ(result.Value("shm.users"), "lwclkd ntpd ") << "attached by lwclkd and ntpd";

  // ntpd took the refclock's samples (NTPsec names it SHM(0)) and set the
  // clock from them.
  const std::string peerstats = result.File("peerstats");
  EXPECT_NE(peerstats.find(" SHM(0) "), std::string::npos) << peerstats << result.File("ntpd.log");
  const std::vector<double> settled = ClockErrors(result, kNtpEndS - 30);
  ASSERT_FALSE(settled.empty()) << result.File("clock.errors");
  const Spread clock = SpreadOf(settled);
  EXPECT_LT(std::fabs(clock.median), 5.0) << result.File("clock.errors") << result.File("ntpd.log");
  RecordFigure("ntpsec.clock_error_settled", SpreadText(clock, "ms"));
  std::printf("figure refclock_ntpsec.wall_s: %.1f\n", result.wallSeconds);
}

} // namespace
