// lwclkd feeding Debian's time daemons in guests that keep their own time:
// the injector plays a live DCF77 signal on CLOCK_MONOTONIC_RAW (which no
// daemon slews, so it stays the true time), the guest's clock starts
// 0.35 s wrong, and the daemon that lwclkd feeds must bring it to the true
// time.
//
// Chrony: one guest in which a gpio-sim line (edge events) and COM1's CTS
// in the 8250's loopback mode carry the signal at once, one lwclkd on each
// route as a user with only the device files' groups; chronyd (without -x)
// selects the GPIO route, keeps the tty route as a measured source and the
// GPIO route's SHM segment as a third; a second chronyd, an NTP client of
// the first over loopback, synchronises to it.
// NTPsec: a second guest, run beside the first, in which Debian's ntpd
// reads the SHM segment of an lwclkd on COM1's CTS (a user with only the
// tty's group), and a second lwclkd polls the pc-testdev latch by raw port
// I/O (as root: the platform refuses a program file's capability any port
// but a parallel or serial port's status register).
//
// A recorder of the test's own receives every sample on a second SOCK path,
// so that each one is checked against the edge it times (refclock_samples).
#include "decode_runs.h"
#include "guest_machine.h"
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

namespace {

// The signal begins 5 s before the first minute mark (lwclkd already
// samples by then), and runs for this many whole minutes after it: two
// minutes to lock, then the daemons' own time.
constexpr int kLeadS = 5;
// How wrong the guest's clock is put at the start (ms).
constexpr int kClockErrorMs = 350;
// Every route's pulses begin this long after their seconds, as a receiver
// that lags: the daemons' `offset` and `time1` of README.md take it back,
// so that the clock ends at the true time only where they have its sign.
constexpr int kReceiverDelayMs = 20;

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
// the pulse of the next second 0, each pulse kReceiverDelayMs late.
std::string SignalLine(int minutes, const LineShape &shape) {
  DcfMinute m = FirstMinute();
  std::vector<LineSecond> seconds = Seconds(EncodeTelegram(m), shape, 60 - kLeadS, 59);
  for (int i = 0; i < minutes; ++i) {
    m = NextMinute(m);
    Append(seconds, Seconds(EncodeTelegram(m), shape));
  }
  Append(seconds, Seconds(EncodeTelegram(NextMinute(m)), shape, 0, 0));
  return LineText(kReceiverDelayMs, seconds, shape);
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
    return "no chrony or ntpsec in " + daemons + " (the vm.time_daemons test fetches them)";
  }
  if (gpioSim && !std::filesystem::exists(LWCLK_VM_GPIO_SIM)) {
    return std::string("no ") + LWCLK_VM_GPIO_SIM + " (the vm.gpio_sim test builds it)";
  }
  return "";
}

#define REQUIRE_PARTS(gpioSim)                                                                     \
  do {                                                                                             \
    const std::string missing = Missing(gpioSim);                                                  \
    if (!missing.empty()) {                                                                        \
      if (VmMustRun()) {                                                                           \
        FAIL() << missing;                                                                         \
      }                                                                                            \
      GTEST_SKIP() << missing;                                                                     \
    }                                                                                              \
  } while (false)

// The users and groups of the guests: chronyd's and ntpd's own, and lwclkd's
// with the groups of the receivers' device files.
const char *const kPasswd = "root:x:0:0:root:/:/bin/sh\n"
                            "_chrony:x:100:101::/run/chrony:/bin/false\n"
                            "ntpsec:x:102:103::/run:/bin/false\n"
                            "lwclkd:x:998:998::/:/bin/false\n";
const char *const kGroup = "root:x:0:\nlp:x:7:\ndialout:x:20:\n_chrony:x:101:\nntpsec:x:103:\n"
                           "gpio:x:997:\nlwclkd:x:998:\n";

// The guest's share of the work, shared by both scenarios.
const char *const kCommon = R"SH(
# lwclkd_start NAME [VAR=value...] -- PROGRAM OPTIONS...: a recorder of its
# samples on /run/rec.NAME.sock and of its sd_notify messages, then lwclkd
# as the user lwclkd (vm_receiver as ...) with the groups $LWCLKD_GROUPS,
# or as root where that is empty.
lwclkd_start() {
  _name=$1
  shift
  _vars=""
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
    _vars="$_vars $1"
    shift
  done
  shift
  vm_refclock record /run/rec.$_name.sock /tmp/rec.$_name &
  eval "REC_PID_$_name=$!"
  vm_refclock notify /run/notify.$_name.sock /tmp/notify.$_name &
  eval "NOTIFY_PID_$_name=$!"
  while [ ! -S /run/rec.$_name.sock ] || [ ! -S /run/notify.$_name.sock ]; do
    usleep 10000
  done
  vm_refclock now >/tmp/start.$_name
  _as=""
  [ -n "$LWCLKD_GROUPS" ] && _as="vm_receiver as 998 $LWCLKD_GROUPS --"
  # shellcheck disable=SC2086
  env $_vars NOTIFY_SOCKET=/run/notify.$_name.sock $_as "$@" --sock /run/rec.$_name.sock \
    2>/tmp/lwclkd.$_name.err &
  eval "LWCLKD_PID_$_name=$!"
}

# Waits at most 30 s for READY=1 from each of NAME...
lwclkd_wait_ready() {
  for _name in "$@"; do
    _tries=300
    while ! grep -q 'READY=1' /tmp/notify.$_name 2>/dev/null && [ "$_tries" -gt 0 ]; do
      usleep 100000
      _tries=$((_tries - 1))
    done
    report "$_name.ready" "$(grep -c 'READY=1' /tmp/notify.$_name)"
  done
}

# The guest's clock against the true time every 2 s from line time FROM_S to
# TO_S: "LINE_S ERROR_NS" lines in /tmp/clock.errors.
clock_errors() {
  _t=$1
  while [ "$_t" -le "$2" ]; do
    vm_refclock wait-line /tmp/inject.stamp $((_t * 1000))
    echo "$_t $(vm_refclock clock-error /tmp/inject.stamp "$UTC0")" >>/tmp/clock.errors
    _t=$((_t + 2))
  done
}

# Its CPU time and memory, then SIGTERM, and what it left.
lwclkd_finish() {
  eval "_pid=\$LWCLKD_PID_$1"
  report "$1.usage" "$(vm_refclock usage "$_pid")"
  kill -TERM "$_pid"
  wait "$_pid"
  report "$1.status" $?
  for _p in REC NOTIFY; do
    eval "kill -TERM \$${_p}_PID_$1; wait \$${_p}_PID_$1"
  done
  report "$1.start" "$(cat /tmp/start.$1)"
  report_file "$1.rec" /tmp/rec.$1
  report_file "$1.notify" /tmp/notify.$1
  report_file "$1.err" /tmp/lwclkd.$1.err
}
)SH";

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
                       const std::string &target, unsigned pulseByte) {
  SCOPED_TRACE(name);
  const long long startRaw = std::atoll(result.Value("start_raw_ns").c_str());
  const SampleCheck c =
      CheckSamples(result.File(name + ".rec"), result.File("inject_puts"), target, pulseByte,
                   kReceiverDelayMs * 1'000'000LL, startRaw, LineUtc0());
  EXPECT_EQ(result.Value(name + ".status"), "0") << result.File(name + ".err");
  EXPECT_GT(c.samples, 0) << result.File(name + ".err");
  EXPECT_EQ(c.malformed, 0);
  EXPECT_EQ(c.wrongLabel, 0);
  EXPECT_EQ(c.second59, 0);
  EXPECT_EQ(c.leap, 0);
  // The daemon moves the clock fast only at its start.
  EXPECT_LE(c.clockMoving, 10);
  // Every edge of a clean signal goes out once locked.
  EXPECT_GE(c.samples, c.offered * 95 / 100) << c.samples << " of " << c.offered;
  // sd_notify: ready once it samples, and a status for the minutes.
  const std::string notify = result.File(name + ".notify");
  EXPECT_NE(notify.find("READY=1"), std::string::npos) << notify;
  EXPECT_NE(notify.find("STATUS="), std::string::npos) << notify;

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

// The chrony.conf lines of README.md, for one sample a second: 16 s of
// samples per poll, all of them in the filter; the receiver's delay.
const char *const kChronyServer =
    R"(refclock SOCK /run/chrony.dcf.sock refid DCF poll 4 filter 16 precision 1e-3 offset 0.020 prefer
refclock SOCK /run/chrony.tty.sock refid DCFS poll 4 filter 16 precision 1e-3 offset 0.020 noselect
refclock SHM 1 refid DCFM poll 4 filter 16 precision 1e-3 offset 0.020 noselect
makestep 1 3
allow 127.0.0.1
bindcmdaddress /run/chrony/chronyd.sock
cmdport 0
pidfile /run/chrony/chronyd.pid
logdir /tmp/chrony
log refclocks tracking
)";

// The NTP client over loopback: no clock of its own to set (-x), polling
// every 2 s so that it follows within a minute.
const char *const kChronyClient = R"(server 127.0.0.1 iburst minpoll 1 maxpoll 1
port 0
bindcmdaddress /run/chrony2/chronyd.sock
cmdport 0
pidfile /run/chrony2/chronyd.pid
)";

TEST(RefclockChrony, ChronydDisciplinesTheClockFromGpioAndTtyAndServesIt) {
  REQUIRE_PARTS(true);
  // The line time (s) at which the guest stops, 5 s before its signal ends.
  const int kChronyMinutes = SignalMinutes(4);
  const int kChronyEndS = kLeadS + kChronyMinutes * 60 - 5;
  const std::string daemons = std::string(LWCLK_VM_TIME_DAEMONS_DIR) + "/root";
  VmSetup machine;
  machine.name = "refclock_chrony";
  machine.timeoutSeconds = kChronyEndS + 120;
  // The injector spins the last millisecond before each edge at a real-time
  // priority: on a single vCPU nothing else would run then, and a route that
  // polls would always see the edge at the first read after it.
  machine.cpus = 2;
  machine.modules = {LWCLK_VM_GPIO_SIM};
  machine.files = {
      Program("/vm/bin/lwclkd", LWCLK_VM_LWCLKD), Program("/vm/bin/vm_refclock", LWCLK_VM_REFCLOCK),
      Program("/vm/bin/vm_receiver", LWCLK_VM_RECEIVER),
      Program("/usr/sbin/chronyd", daemons + "/usr/sbin/chronyd"),
      Program("/usr/bin/chronyc", daemons + "/usr/bin/chronyc"), Text("/etc/passwd", kPasswd),
      Text("/etc/group", kGroup), Text("/etc/chrony/server.conf", kChronyServer),
      Text("/etc/chrony/client.conf", kChronyClient),
      // A pulse pulls the GPIO line low; it raises CTS.
      Text("/vm/gpio.line", SignalLine(kChronyMinutes, LineShape{0x00, 0xff, 100, 200})),
      Text("/vm/tty.line", SignalLine(kChronyMinutes, LineShape{0x10, 0x00, 100, 200}))};
  machine.script = std::string(kCommon) + "UTC0=" + std::to_string(LineUtc0()) +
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
# gpio by the README's udev rule.
chgrp gpio /dev/$chip
chmod 660 /dev/$chip
chgrp dialout /dev/ttyS0
chmod 660 /dev/ttyS0
# The NTP client reaches the server over loopback.
ip link set lo up
mkdir -p /run/chrony /run/chrony2 /tmp/chrony
chown _chrony:_chrony /run/chrony /run/chrony2 /tmp/chrony
chmod 700 /run/chrony /run/chrony2

# lwclkd first, as the service is ordered: it sends before chronyd listens.
LWCLKD_GROUPS=998,20,997
lwclkd_start gpio LWCLK_PORT_279=gpio:$chip:3 -- /vm/bin/lwclkd --sock /run/chrony.dcf.sock --shm 1
lwclkd_start tty -- /vm/bin/lwclkd --port 3fe --bit 4 --invert 0 --sock /run/chrony.tty.sock
lwclkd_wait_ready gpio tty
report shm.before "$(tail -n +2 /proc/sysvipc/shm)"

INJECT_RAW=1 inject_start "pull:$pull=/vm/gpio.line" tty:/dev/ttyS0=/vm/tty.line
report start_raw_ns "$(sed -n 's/^start_raw_ns //p' /tmp/inject.stamp)"
vm_refclock set-clock /tmp/inject.stamp "$UTC0" "$WRONG_MS"
report error_at_start "$(vm_refclock clock-error /tmp/inject.stamp "$UTC0")"

chronyd -n -u _chrony -f /etc/chrony/server.conf -l /tmp/chronyd.log &
server=$!
while [ ! -S /run/chrony.dcf.sock ] || [ ! -S /run/chrony.tty.sock ]; do
  usleep 10000
done
report socks.made "$(ls -ln /run/chrony.dcf.sock /run/chrony.tty.sock | awk '{print $1, $3, $4}' | tr '\n' ' ')"
# What the package's drop-in for chrony.service does at each start.
chgrp lwclkd /run/chrony.dcf.sock /run/chrony.tty.sock
chmod 0660 /run/chrony.dcf.sock /run/chrony.tty.sock
chronyd -n -x -u _chrony -f /etc/chrony/client.conf -l /tmp/chronyd2.log &
client=$!

clock_errors 120 "$END"
chronyc -h /run/chrony/chronyd.sock -n -c sources >/tmp/sources
chronyc -h /run/chrony/chronyd.sock -n -c tracking >/tmp/tracking
chronyc -h /run/chrony/chronyd.sock -n sourcestats >/tmp/sourcestats
chronyc -h /run/chrony2/chronyd.sock -n -c tracking >/tmp/client.tracking
chronyc -h /run/chrony2/chronyd.sock -n ntpdata >/tmp/client.ntpdata
report shm.after "$(tail -n +2 /proc/sysvipc/shm)"
lwclkd_finish gpio
lwclkd_finish tty
kill -TERM $server $client
wait $server $client
inject_finish
for f in clock.errors sources tracking sourcestats client.tracking client.ntpdata chronyd.log \
  chronyd2.log chrony/refclocks.log chrony/tracking.log; do
  report_file "$(basename $f)" /tmp/$f
done
)SH";
  const VmResult result = RunVm(machine);
  VM_REQUIRE_RAN(result);
  EXPECT_EQ(result.Value("inject_status"), "0");
  EXPECT_EQ(result.Value("gpio.ready"), "1");
  EXPECT_EQ(result.Value("tty.ready"), "1");

  // chronyd made its sockets as root, writable by root only, before it
  // dropped to its user: the package's drop-in gives them to lwclkd.
  EXPECT_EQ(result.Value("socks.made"), "srwxr-xr-x 0 0 srwxr-xr-x 0 0 ");
  // lwclkd made SHM unit 1 (key 0x4e545031) with mode 0600 as its own user,
  // and chronyd attached to it while root.
  std::istringstream shm(result.Value("shm.after"));
  long long key = 0;
  std::string id;
  std::string perms;
  std::string size;
  std::string cpid;
  std::string lpid;
  int attached = 0;
  int uid = -1;
  shm >> key >> id >> perms >> size >> cpid >> lpid >> attached >> uid;
  EXPECT_EQ(key, 0x4e545031) << result.Value("shm.after");
  EXPECT_EQ(perms, "600");
  EXPECT_EQ(uid, 998);
  EXPECT_EQ(attached, 2) << "lwclkd and chronyd";

  const SampleCheck gpio = CheckRoute(result, "chrony", "gpio", "pull:", 0x00);
  const SampleCheck tty = CheckRoute(result, "chrony", "tty", "tty:/dev/ttyS0", 0x10);
  (void)gpio;
  (void)tty;

  // chronyd: the GPIO route selected, the others measured beside it, the
  // server at stratum 1 with the reference DCF.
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

// The ntp.conf lines of README.md, with the statistics the test reads.
const char *const kNtpConf = R"(refclock shm unit 0 refid DCF minpoll 4 maxpoll 4 time1 0.020 prefer
tos minclock 1 minsane 1
statsdir /tmp/ntpstats/
statistics peerstats loopstats
filegen peerstats file peerstats type none enable
filegen loopstats file loopstats type none enable
)";

TEST(RefclockNtpsec, NtpdReadsTheShmSegmentOfALwclkdAndLwclkdPollsTheLatch) {
  REQUIRE_PARTS(false);
  const int kNtpMinutes = SignalMinutes(4);
  const int kNtpEndS = kLeadS + kNtpMinutes * 60 - 5;
  const std::string daemons = std::string(LWCLK_VM_TIME_DAEMONS_DIR) + "/root";
  VmSetup machine;
  machine.name = "refclock_ntpsec";
  machine.timeoutSeconds = kNtpEndS + 120;
  machine.cpus = 2; // as above
  machine.files = {Program("/vm/bin/lwclkd", LWCLK_VM_LWCLKD),
                   Program("/vm/bin/vm_refclock", LWCLK_VM_REFCLOCK),
                   Program("/vm/bin/vm_receiver", LWCLK_VM_RECEIVER),
                   Program("/usr/sbin/ntpd", daemons + "/usr/sbin/ntpd"),
                   Text("/etc/passwd", kPasswd),
                   Text("/etc/group", kGroup),
                   Text("/etc/ntpsec/ntp.conf", kNtpConf),
                   Text("/vm/latch.line", SignalLine(kNtpMinutes, LineShape{})),
                   Text("/vm/tty.line", SignalLine(kNtpMinutes, LineShape{0x10, 0x00, 100, 200}))};
  machine.script = std::string(kCommon) + "UTC0=" + std::to_string(LineUtc0()) +
                   "\nWRONG_MS=" + std::to_string(kClockErrorMs) +
                   "\nEND=" + std::to_string(kNtpEndS) + R"SH(
mkdir -p /tmp/ntpstats
chown ntpsec:ntpsec /tmp/ntpstats
chgrp dialout /dev/ttyS0
chmod 660 /dev/ttyS0
# lwclkd first, as the service is ordered: the segment is made by its user.
LWCLKD_GROUPS=998,20
lwclkd_start tty -- /vm/bin/lwclkd --port 3fe --bit 4 --invert 0 --shm 0
LWCLKD_GROUPS=
lwclkd_start poll -- /vm/bin/lwclkd --port e0 --bit 5 --invert 1
lwclkd_wait_ready tty poll
INJECT_RAW=1 inject_start e0=/vm/latch.line tty:/dev/ttyS0=/vm/tty.line
report start_raw_ns "$(sed -n 's/^start_raw_ns //p' /tmp/inject.stamp)"
vm_refclock set-clock /tmp/inject.stamp "$UTC0" "$WRONG_MS"
# ntpd as Debian's wrapper starts it: root, then its own user.
ntpd -n -g -u ntpsec:ntpsec -c /etc/ntpsec/ntp.conf -l /tmp/ntpd.log &
ntpd=$!
clock_errors 120 "$END"
report shm.after "$(tail -n +2 /proc/sysvipc/shm)"
lwclkd_finish tty
lwclkd_finish poll
kill -TERM $ntpd
wait $ntpd
inject_finish
report_file clock.errors /tmp/clock.errors
report_file ntpd.log /tmp/ntpd.log
report_file peerstats /tmp/ntpstats/peerstats
report_file loopstats /tmp/ntpstats/loopstats
)SH";
  const VmResult result = RunVm(machine);
  VM_REQUIRE_RAN(result);
  EXPECT_EQ(result.Value("inject_status"), "0");
  EXPECT_EQ(result.Value("tty.ready"), "1");
  EXPECT_EQ(result.Value("poll.ready"), "1");
  CheckRoute(result, "ntpsec", "tty", "tty:/dev/ttyS0", 0x10);
  CheckRoute(result, "ntpsec", "poll", "e0", 0xdf);

  // lwclkd made SHM unit 0 (key 0x4e545030), mode 0600, as its own user;
  // ntpd attached to it while root.
  std::istringstream shm(result.Value("shm.after"));
  long long key = 0;
  std::string id;
  std::string perms;
  std::string size;
  std::string cpid;
  std::string lpid;
  int attached = 0;
  int uid = -1;
  shm >> key >> id >> perms >> size >> cpid >> lpid >> attached >> uid;
  EXPECT_EQ(key, 0x4e545030) << result.Value("shm.after");
  EXPECT_EQ(perms, "600");
  EXPECT_EQ(uid, 998);
  EXPECT_EQ(attached, 2) << "lwclkd and ntpd";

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
