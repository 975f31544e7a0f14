// The service as it is installed, run by systemd as the guest's first
// process: every route to a receiver works under the unit's sandbox, and
// the sandbox holds. Copies of the installed lwclk.service, each with a
// drop-in that gives only its options, its environment and where its
// output goes, decode at the same time from raw port I/O (the latch), a
// UART's modem lines and a GPIO line, each setting the clocks at its own
// minute mark; a parallel port is read through ppdev (QEMU cannot drive its
// status lines: the attempt ends by its budget). The device policy keeps
// /dev/mem and the consoles out, the system call filter leaves raw port I/O
// to /dev/port, and the real-time section opens by the unit's resource
// limits (SCHED_FIFO, memory locked) without CAP_SYS_NICE or CAP_IPC_LOCK.
#include "decode_runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/console_texts.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

struct UnitRun {
  const char *name;
  DcfMinute minute;
  const char *clockAtSet; // UTC, just before the set: hours wrong
};

// The guest's part: the copies, their drop-ins, the runs. $chip and $pull
// come from the GPIO simulator's set-up before it.
const char *const kScript = R"SH(
mkdir -p /run/vm /var/tmp
# unit NAME "VARIABLES" OPTIONS...: a copy of the installed unit, run as
# lwclk.exe -s1 -e0 OPTIONS (later options override earlier ones). The
# decodes' budget of 10 000 ticks ends one that receives nothing before the
# guest's timeout. One minute sets the clocks (LWCLK_CONFIRM=0): the
# confirming minute would add a minute to the guest and nothing to the
# sandbox.
unit() {
  _name=$1 _vars=$2
  shift 2
  cp /usr/lib/systemd/system/lwclk.service /etc/systemd/system/lwclk-$_name.service
  mkdir -p /etc/systemd/system/lwclk-$_name.service.d
  cat >/etc/systemd/system/lwclk-$_name.service.d/run.conf <<END
[Service]
ExecStart=
ExecStart=/usr/bin/lwclk.exe -s1 -e0 $*
Environment=LWCLK_CONFIRM=0 LWCLK_SHOW_PORT=1 $_vars
StandardOutput=file:/run/vm/$_name.out
StandardError=file:/run/vm/$_name.err
END
}
unit raw "" -r0 -x13,120,10000 -pe0 -b5 -i1
unit serial "LWCLK_RTS=1" -r0 -x13,120,10000 -p3fe -b4 -i0
unit gpio "LWCLK_PORT_279=gpio:$chip:3" -r0 -x13,120,10000
unit parallel "" -r0 -s0 -p379 -x15,150,20
unit mem "LWCLK_PORT_2FE=/dev/mem" -r0 -s0 -p2fe
unit console "LWCLK_PORT_2FE=/dev/tty1" -r0 -s0 -p2fe
systemctl daemon-reload

# run_unit NAME: starts the unit and waits for its end; then the clocks.
run_unit() {
  systemctl start "lwclk-$1.service"
  echo $? >"/run/vm/$1.status"
  vm_probe stamp >"/run/vm/$1.stamp"
  vm_probe rtc >"/run/vm/$1.rtc" 2>&1
}
report_unit() {
  report "$1.status" "$(cat "/run/vm/$1.status")"
  report "$1.stamp" "$(cat "/run/vm/$1.stamp")"
  report "$1.rtc" "$(cat "/run/vm/$1.rtc")"
  report "$1.result" "$(systemctl show -p Result --value "lwclk-$1.service")"
  report_file "$1.out" "/run/vm/$1.out"
  report_file "$1.err" "/run/vm/$1.err"
}
for name in parallel mem console; do
  run_unit $name
  report_unit $name
done

# The decodes. Each samples once its real-time section is open: its policy
# is then SCHED_FIFO (1) and its memory locked. The signal starts when they
# all do, or 10 s after they started (they then decode nothing). Until it
# starts every line shows a pulse (the latch's 00h, RTS raised, the GPIO
# line pulled low): the first gap an attempt measures runs from its first
# sample, and a unit that began sampling long before the signal would take
# that wait for a minute mark.
echo pull-down >$pull
for name in raw serial gpio; do
  run_unit $name &
  eval "pid_$name=\$!"
done
give_up=$(($(cut -d. -f1 /proc/uptime) + 10))
for name in raw serial gpio; do
  pid=0
  policy=none
  while [ "$policy" != 1 ] && [ "$(cut -d. -f1 /proc/uptime)" -lt $give_up ]; do
    [ "$pid" = 0 ] && pid=$(systemctl show -p MainPID --value "lwclk-$name.service")
    [ "${pid:-0}" != 0 ] && policy=$(awk '{print $41}' "/proc/$pid/stat" 2>/dev/null)
    usleep 10000
  done
  report "$name.policy" "$policy"
  report "$name.vmlck" "$(awk '/^VmLck:/ {print $2}' "/proc/$pid/status")"
  report "$name.vmsize" "$(awk '/^VmSize:/ {print $2}' "/proc/$pid/status")"
done
# Time for the first sample, at which each opens its device.
usleep 200000
inject_start e0=/vm/lane0.line tty:/dev/ttyS0=/vm/lane1.line "pull:$pull=/vm/lane2.line"
)SH";

TEST(ServiceSandbox, EveryRouteWorksInTheInstalledServicesSandbox) {
  VM_REQUIRE_PART(GpioSimMissing());
  // The program and the unit as `cmake --install` puts them under /usr.
  const ScratchDir stage;
  const ProgramRun install = RunProgram(
      {.program = LWCLK_CMAKE,
       .args = {"--install", LWCLK_BUILD_DIR, "--component", "lwclk", "--prefix", "/usr"},
       .env = {{"DESTDIR", stage.path}}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const UnitRun runs[] = {{"raw", At(2026, 3, 10, 8, 1), "2026-03-09 04:00:00"},
                          {"serial", At(2026, 3, 10, 8, 11), "2026-03-09 05:00:00"},
                          {"gpio", At(2026, 3, 10, 8, 21), "2026-03-09 06:00:00"}};
  const LineShape shapes[] = {
      LineShape{},                     // the latch: bit 5 clear during a pulse
      LineShape{0x10, 0x00, 100, 200}, // the tty: a pulse raises RTS, so CTS
      LineShape{0x00, 0xff, 100, 200}, // the GPIO line: a pulse pulls it low
  };
  VmSetup machine;
  machine.name = "service_sandbox";
  machine.timeoutSeconds = 200;
  machine.systemd = true;
  machine.modules = {"parport_pc", "ppdev", LWCLK_VM_GPIO_SIM};
  machine.qemuArgs = {"-chardev", "null,id=lpt1", "-device", "isa-parallel,chardev=lpt1,index=0"};
  machine.files = {{.guestPath = "/usr/bin/lwclk.exe",
                    .content = {},
                    .hostPath = stage.path + "/usr/bin/lwclk.exe",
                    .mode = 0755,
                    .withLibraries = true},
                   {.guestPath = "/usr/lib/systemd/system/lwclk.service",
                    .content = {},
                    .hostPath = stage.path + "/usr/lib/systemd/system/lwclk.service"}};
  std::string prepare;
  for (int lane = 0; lane < 3; ++lane) {
    const UnitRun &run = runs[lane];
    machine.files.push_back({.guestPath = "/vm/lane" + std::to_string(lane) + ".line",
                             .content = LaneLine(run.minute, lane, shapes[lane]),
                             .hostPath = {}});
    // The clocks hours wrong 5 s before this run's set, after the run
    // before has read them back.
    prepare += "(\n  wait_line " + std::to_string(SetMarkMs(lane) - 5000) + "\n  set_clock \"" +
               UtcText(UtcSeconds(run.clockAtSet) - 5) + "\"\n  rm -f /etc/adjtime\n) &\n";
  }
  machine.script = std::string(R"SH(
mount -t configfs none /sys/kernel/config
g=/sys/kernel/config/gpio-sim/receiver
mkdir $g $g/bank0
echo 8 >$g/bank0/num_lines
echo 1 >$g/live
chip=$(cat $g/bank0/chip_name)
pull=/sys/devices/platform/$(cat $g/dev_name)/$chip/sim_gpio3/pull
report chip "$chip"
)SH") + kScript + prepare +
                   R"SH(
wait $pid_raw $pid_serial $pid_gpio
inject_finish
for name in raw serial gpio; do
  report_unit $name
done
)SH";
  const VmResult result = RunVm(machine);
  VM_REQUIRE_RAN(result);
  const std::string chip = result.Value("chip");
  ASSERT_FALSE(chip.empty()) << result.ConsoleTail();
  const std::string start =
      console_texts::Banner() +
      "Ctrl-Break to break out ...\nGetting DCF-77 Time\n|\bSynchronizing ... ";

  // Through ppdev: the group of its device was there when the unit started.
  EXPECT_EQ(result.Value("parallel.status"), "1");
  EXPECT_EQ(result.File("parallel.out"), start);
  EXPECT_EQ(result.File("parallel.err"),
            "lwclk: I/O port 0379h: status register of /dev/parport0 (ppdev), the parport at "
            "0378h in /proc/sys/dev/parport/parport0/base-addr\n");
  // Devices the routes do not use stay closed, to root too.
  for (const auto &[name, device] :
       {std::pair<std::string, std::string>{"mem", "/dev/mem"}, {"console", "/dev/tty1"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(result.Value(name + ".status"), "1");
    EXPECT_EQ(result.Value(name + ".result"), "exit-code");
    EXPECT_EQ(result.File(name + ".out"),
              console_texts::Banner() +
                  "Ctrl-Break to break out ...\nGetting DCF-77 Time\n|\bSynchronizing ... \n"
                  "Error: cannot read I/O port 02feh through " +
                  device + ": Operation not permitted\n");
  }

  const std::string ways[] = {
      // ioperm is filtered out: raw port I/O through /dev/port.
      "lwclk: I/O port 00e0h: raw port I/O (/dev/port)\n",
      "lwclk: I/O port 03feh: modem lines of /dev/ttyS0 (TIOCMGET; DTR on, RTS on), the UART "
      "at 03f8h in /sys/class/tty/ttyS0/port\n",
      "lwclk: I/O port 0279h: GPIO line 3 of " + chip +
          ", its level in every bit, named by LWCLK_PORT_279\n"};
  EXPECT_EQ(result.Value("inject_status"), "0");
  for (int lane = 0; lane < 3; ++lane) {
    const UnitRun &run = runs[lane];
    const std::string name = run.name;
    SCOPED_TRACE(name);
    const std::string out = result.File(name + ".out");
    EXPECT_EQ(result.Value(name + ".status"), "0") << out << result.File(name + ".err");
    EXPECT_EQ(result.Value(name + ".result"), "success");
    EXPECT_EQ(result.File(name + ".err"), ways[lane]);
    EXPECT_TRUE(out.starts_with(start)) << out;
    EXPECT_NE(out.find("\n" + ReportLine(run.minute) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    // The real-time section, by the unit's limits alone.
    EXPECT_EQ(result.Value(name + ".policy"), "1") << "not SCHED_FIFO while sampling";
    const long locked = std::atol(result.Value(name + ".vmlck").c_str());
    const long mapped = std::atol(result.Value(name + ".vmsize").c_str());
    EXPECT_GT(locked, 0) << "no memory locked while sampling";
    EXPECT_LT(mapped, 64 * 1024) << "more mapped than LimitMEMLOCK lets it lock (kB)";
    std::printf("figure service_sandbox.%s.vmsize_kib: %ld (locked %ld)\n", run.name, mapped,
                locked);

    // The clock: the decoded minute from its mark on, late by the pulse of
    // second 0 (100 ms) and about a tick; the RTC the same to its second.
    DecodeRun asRun;
    asRun.name = name;
    asRun.minute = run.minute;
    const std::optional<double> error = SetClockErrorMs(result, asRun, lane);
    ASSERT_TRUE(error) << "no stamp after the run: " << result.Value(name + ".stamp");
    EXPECT_LT(*error, -95.0) << "set before the pulse of second 0 ended";
    EXPECT_GT(*error, -200.0) << "set later than a few ticks after the pulse";
    std::printf("figure service_sandbox.%s.clock_error_ms: %.2f\n", run.name, *error);
    char date[16];
    char time[16];
    long long realtime = 0;
    long long mono = 0;
    ASSERT_EQ(std::sscanf(result.Value(name + ".rtc").c_str(), "%15s %15s %lld %lld", date, time,
                          &realtime, &mono),
              4)
        << result.Value(name + ".rtc");
    const double rtcError = static_cast<double>(UtcSeconds(std::string(date) + " " + time)) -
                            static_cast<double>(realtime) / 1e9;
    EXPECT_GT(rtcError, -1.5) << result.Value(name + ".rtc");
    EXPECT_LT(rtcError, 1.0) << result.Value(name + ".rtc");
  }
  std::printf("figure service_sandbox.wall_s: %.1f\n", result.wallSeconds);
}

} // namespace
