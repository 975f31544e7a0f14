// The receivers that Linux users own, on a guest's real kernel: a serial
// receiver on a UART's modem status lines (the 8250 driver's loopback mode
// makes CTS follow RTS, which the injector drives from a line file), the
// parallel ports' status registers through ppdev, and a GPIO line of the
// kernel's own GPIO simulator (the injector sets its pull). lwclk.exe runs
// as a user with only the rights of the device files (no capability), and
// what it recorded replays in lwclk-sim to the same text.
#include "guest_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dcf77_signal.h"
#include "e2e/console_texts.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

using console_texts::Banner;

std::string Start() {
  return Banner() + "Ctrl-Break to break out ...\nGetting DCF-77 Time\n";
}
const std::string kDecoded = "DCF-77-Time:  08:01:00 10.03.26 Tue MEZ\n";

// The minute that announces 08:01 on 10 March 2026 after a lead of 4 s,
// in pieces of 100 ms that the injector writes again and again (whatever a
// second opener of the tty does to its lines lasts no longer), then the
// pulse of second 0 at which it begins.
// With `lastSecond` below 59, only the seconds up to that one.
//
// The decodes run with -x13,120: an emulated guest's ticks come later than
// 10 ms (about 10.5 ms under TCG here, more on a busy host), and these
// thresholds still part 100 and 200 ms pulses and find the minute's gap of
// 1.8 s with ticks of 10 to 15 ms, where the built-in 15 and 150 would
// need them below 12.
std::string MinuteLine(const LineShape &shape, int lastSecond = 59) {
  const DcfMinute m = At(2026, 3, 10, 8, 1);
  std::vector<LineSecond> seconds = Seconds(EncodeTelegram(m), shape, 0, lastSecond);
  if (lastSecond == 59) {
    Append(seconds, Seconds(EncodeTelegram(NextMinute(m)), shape, 0, 0));
  }
  char idle[16];
  std::snprintf(idle, sizeof idle, "%02x:100ms\n", shape.idleByte);
  std::string lead;
  for (int i = 0; i < 40; ++i) {
    lead += idle;
  }
  return lead + LineText(0, seconds, shape);
}

VmFile Helper(const std::string &path, const char *host) {
  return VmFile{
      .guestPath = path, .content = {}, .hostPath = host, .mode = 0755, .withLibraries = true};
}

std::string Lines(const std::string &text, const std::string &without) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find(without) == std::string::npos) {
      kept += line + "\n";
    }
  }
  return kept;
}

// The recording replayed in lwclk-sim with `args`: its standard output.
ProgramRun Replay(const std::string &recording, const std::string &port,
                  const std::vector<std::string> &args) {
  const ScratchDir scratch;
  WriteFile(scratch.path + "/recorded.line", recording);
  return RunProgram({.program = LWCLK_SIM,
                     .args = args,
                     .env = {{"LWCLK_SIM_LINE", scratch.path + "/recorded.line"},
                             {"LWCLK_SIM_PORT", port},
                             {"LWCLK_SIM_CLOCK", "2026-03-10 08:00:00"}}});
}

// The tokens of a line file: byte and microseconds each.
std::vector<std::pair<int, long long>> Tokens(const std::string &text) {
  std::vector<std::pair<int, long long>> tokens;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    unsigned byte = 0;
    long long micros = 0;
    if (!line.empty() && line[0] != '#' &&
        std::sscanf(line.c_str(), "%x:%lldus", &byte, &micros) == 2) {
      tokens.emplace_back(static_cast<int>(byte), micros);
    }
  }
  return tokens;
}

TEST(ReceiversSerial, AMinuteDecodedThroughATtysModemLines) {
  VmSetup machine;
  machine.name = "receivers_serial";
  machine.timeoutSeconds = 240;
  machine.cpus = 1;
  // COM3 (3E8h, ttyS2) for the states of DTR and RTS; COM1 (ttyS0) carries
  // the console, which the loopback mutes while the line is played.
  machine.qemuArgs = {"-chardev", "null,id=com3", "-device", "isa-serial,chardev=com3,index=2"};
  const LineShape shape{0x10, 0x00, 100, 200}; // a pulse raises CTS
  machine.files = {
      Helper("/vm/bin/vm_receiver", LWCLK_VM_RECEIVER),
      {.guestPath = "/vm/serial.line", .content = MinuteLine(shape), .hostPath = {}},
      {.guestPath = "/vm/short.line", .content = MinuteLine(shape, 11), .hostPath = {}}};
  machine.script = R"SH(
chgrp 20 /dev/ttyS0 /dev/ttyS2
chmod 660 /dev/ttyS0 /dev/ttyS2
user="vm_receiver as 1000 1000,20 -- /vm/bin/lwclk.exe"
# DTR and RTS as the environment sets them, in the driver's table while the
# named tty is held open during the initial delay.
for states in "LWCLK_DTR=1 LWCLK_RTS=0" "LWCLK_DTR=0 LWCLK_RTS=1" "LWCLK_DTR="; do
  env $states LWCLK_PORT_3EE=/dev/ttyS2 $user -p3ee -e2 -w0 -r0 -s0 -x15,150,1 >/dev/null &
  sleep 1
  report "lines.${states%% *}${states##* }" "$(grep '^2:' /proc/tty/driver/serial)"
  wait $!
done
# Not in the tty's group: the tty refuses, and raw port I/O is not permitted.
vm_receiver as 1000 1000 -- /vm/bin/lwclk.exe -p3fe -b4 -i0 -e0 -w0 -r0 -s0 >/tmp/refused.out
report refused.status $?
report_file refused.out /tmp/refused.out
# A recording that cannot be written.
env LWCLK_RECORD=/nonexistent/minute.line $user -p3fe -b4 -i0 -e0 -w0 -r0 -s0 >/tmp/unwritable.out
report unwritable.status $?
report_file unwritable.out /tmp/unwritable.out

# Ctrl-C 8 s into the sampling, with the program's handler and without;
# with RTS off, so that opening the tty leaves the line as the injector
# drives it.
inject_start tty:/dev/ttyS0=/vm/short.line
for w in 1 0; do
  env LWCLK_RTS=0 LWCLK_RECORD=/tmp/break$w.rec vm_probe interrupt /tmp/break$w.out 8000 -- \
    /vm/bin/vm_receiver as 1000 1000,20 -- /vm/bin/lwclk.exe -p3fe -b4 -i0 -e0 -w$w -r0 -s0 \
    >/tmp/break$w.result &
  eval "break$w=\$!"
done
wait $break1 $break0
inject_finish
# The minute: the UART at 3F8h found through its I/O base, and the same tty
# named for another address.
inject_start tty:/dev/ttyS0=/vm/serial.line
export LWCLK=/vm/bin/lwclk.exe LWCLK_WRAP="vm_receiver as 1000 1000,20 --"
lwclk_start mapped LWCLK_SHOW_PORT=1 LWCLK_RTS=0 LWCLK_RECORD=/tmp/mapped.rec -- \
  -p3fe -b4 -i0 -e0 -w1 -r0 -s0 -x13,120
lwclk_start named LWCLK_PORT_2FE=/dev/ttyS0 LWCLK_SHOW_PORT=1 LWCLK_RTS=0 \
  LWCLK_RECORD=/tmp/named.rec -- -p2fe -b4 -i0 -e0 -w1 -r0 -s0 -x13,120 -v1
lwclk_finish mapped
lwclk_finish named
inject_finish
for f in mapped named break1 break0; do
  report_file $f.rec /tmp/$f.rec
done
report_file break1.result /tmp/break1.result
report_file break0.result /tmp/break0.result
)SH";
  const VmResult result = RunVm(machine);
  VM_REQUIRE_RAN(result);

  // The driver's table lists the output lines that are on.
  const auto outputs = [&](const std::string &key) {
    const std::string line = result.Value(key);
    std::string on;
    for (const char *name : {"DTR", "RTS"}) {
      if (line.find(name) != std::string::npos) {
        on += on.empty() ? name : std::string("|") + name;
      }
    }
    return on;
  };
  EXPECT_EQ(outputs("lines.LWCLK_DTR=1LWCLK_RTS=0"), "DTR")
      << result.Value("lines.LWCLK_DTR=1LWCLK_RTS=0");
  EXPECT_EQ(outputs("lines.LWCLK_DTR=0LWCLK_RTS=1"), "RTS");
  EXPECT_EQ(outputs("lines.LWCLK_DTR=LWCLK_DTR="), "DTR|RTS") << "opening raises both";

  EXPECT_EQ(result.Value("refused.status"), "1");
  EXPECT_EQ(result.File("refused.out"), Banner() + "Getting DCF-77 Time\nSynchronizing ... \n"
                                                   "Error: cannot read I/O port 03feh through "
                                                   "/dev/ttyS0: Permission denied\n");
  EXPECT_EQ(result.Value("unwritable.status"), "1");
  EXPECT_EQ(result.File("unwritable.out"),
            Banner() + "Getting DCF-77 Time\nSynchronizing ... \nError: cannot write the recording "
                       "/nonexistent/minute.line: No such file or directory\n");

  EXPECT_EQ(result.Value("inject_status"), "0");
  struct Run {
    const char *name;
    const char *port;
    std::vector<std::string> args;
    std::string way;
  };
  const Run runs[] = {
      {"mapped",
       "3fe",
       {"-p3fe", "-b4", "-i0", "-e0", "-w1", "-r0", "-s0", "-x13,120"},
       "lwclk: I/O port 03feh: modem lines of /dev/ttyS0 (TIOCMGET; DTR on, RTS off), the UART "
       "at 03f8h in /sys/class/tty/ttyS0/port\n"},
      {"named",
       "2fe",
       {"-p2fe", "-b4", "-i0", "-e0", "-w1", "-r0", "-s0", "-x13,120", "-v1"},
       "lwclk: I/O port 02feh: modem lines of /dev/ttyS0 (TIOCMGET; DTR on, RTS off), named by "
       "LWCLK_PORT_2FE\n"},
  };
  for (const Run &r : runs) {
    SCOPED_TRACE(r.name);
    const std::string name = r.name;
    const std::string out = result.File(name + ".out");
    EXPECT_EQ(result.Value(name + ".status"), "0") << out;
    EXPECT_TRUE(out.starts_with(Banner())) << out;
    EXPECT_NE(out.find("\nCtrl-Break to break out ...\nGetting DCF-77 Time\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n" + kDecoded), std::string::npos) << out;
    EXPECT_EQ(result.File(name + ".err"), r.way);
    // The recording replays on the simulated PC to the same text.
    const ProgramRun replay = Replay(result.File(name + ".rec"), r.port, r.args);
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_EQ(Lines(replay.out, "Local Time:"), Lines(out, "Local Time:"));
  }

  // Ctrl-C: the recording holds whole tokens up to the break, 8 s of
  // sampling (after the delay of -w1) counted in ticks of 10 ms, which in
  // the guest come a little further apart, and replays.
  for (const char *w : {"1", "0"}) {
    SCOPED_TRACE(w);
    const std::string name = std::string("break") + w;
    // Ended by the program's handler (status 0), or by the signal itself.
    const std::string end = std::string(w) == "1" ? "\nstatus 0\n" : "\nsignal 2\n";
    EXPECT_TRUE(result.File(name + ".result").ends_with(end)) << result.File(name + ".result");
    const std::string recording = result.File(name + ".rec");
    ASSERT_TRUE(recording.ends_with("us\n")) << recording;
    long long total = 0;
    for (const auto &token : Tokens(recording)) {
      total += token.second;
    }
    const long long delay = std::string(w) == "1" ? 1'000'000 : 0;
    EXPECT_GT(total, delay + 6'000'000) << recording;
    EXPECT_LT(total, delay + 8'500'000) << recording;
    const ProgramRun replay = Replay(
        recording, "3fe", {"-p3fe", "-b4", "-i0", "-e0", "-w" + std::string(w), "-r0", "-s0"});
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    EXPECT_EQ(replay.err, "");
  }
  std::printf("figure receivers_serial.wall_s: %.1f\n", result.wallSeconds);
}

TEST(ReceiversParallel, StatusRegistersThroughPpdevWithoutPortRights) {
  VmSetup machine;
  machine.name = "receivers_parallel";
  machine.timeoutSeconds = 120;
  machine.modules = {"parport_pc", "ppdev"};
  machine.qemuArgs = {
      "-chardev", "null,id=lpt1", "-device", "isa-parallel,chardev=lpt1,index=0",
      "-chardev", "null,id=lpt2", "-device", "isa-parallel,chardev=lpt2,index=1,irq=5"};
  machine.files = {Helper("/vm/bin/vm_receiver", LWCLK_VM_RECEIVER)};
  machine.script = R"SH(
for d in /proc/sys/dev/parport/parport*; do
  report "$(basename "$d").base" "$(cut -f1 "$d/base-addr")"
done
chgrp 7 /dev/parport0 /dev/parport1
chmod 660 /dev/parport0 /dev/parport1
for p in 379 279; do
  base=$(printf %d 0x$p); base=$((base - 1))
  for d in /proc/sys/dev/parport/parport*; do
    [ "$(cut -f1 "$d/base-addr")" = "$base" ] && dev=/dev/$(basename "$d")
  done
  report "status$p" "$(vm_receiver status "$dev" $p)"
  # A user in the group of the device files (lp), without any capability.
  env LWCLK_SHOW_PORT=1 LWCLK_RECORD=/tmp/par$p.line vm_receiver as 1000 1000,7 -- \
    /vm/bin/lwclk.exe -p$p -e0 -w1 -r0 -s0 -x15,150,20 >/tmp/par$p.out 2>/tmp/par$p.err
  report "par$p.status" $?
  report_file "par$p.out" /tmp/par$p.out
  report_file "par$p.err" /tmp/par$p.err
  report_file "par$p.rec" /tmp/par$p.line
done
# Not in the group: the device refuses, and raw port I/O is not permitted.
vm_receiver as 1000 1000 -- /vm/bin/lwclk.exe -p379 -e0 -w0 -r0 -s0 >/tmp/refused.out
report refused.status $?
report_file refused.out /tmp/refused.out
)SH";
  const VmResult result = RunVm(machine);
  VM_REQUIRE_RAN(result);

  std::string lpt1; // the parport at 378h
  for (const char *port : {"379", "279"}) {
    SCOPED_TRACE(port);
    const std::string p = port;
    const int base = std::stoi(p, nullptr, 16) - 1;
    std::string parport;
    for (const auto &[key, value] : result.values) {
      if (key.ends_with(".base") && value == std::to_string(base)) {
        parport = key.substr(0, key.size() - 5);
      }
    }
    ASSERT_FALSE(parport.empty()) << "the kernel has no parport at " << base << "\n"
                                  << result.ConsoleTail();
    // ppdev gives the register's byte as port input reads it.
    unsigned viaPpdev = 0;
    unsigned viaInb = 0;
    ASSERT_EQ(
        std::sscanf(result.Value("status" + p).c_str(), "ppdev %x inb %x", &viaPpdev, &viaInb), 2)
        << result.Value("status" + p);
    EXPECT_EQ(viaPpdev, viaInb);

    // lwclk.exe reads it through ppdev: the tick budget ends the attempt
    // (the emulated port's status lines never change, so no decode here).
    EXPECT_EQ(result.Value("par" + p + ".status"), "1");
    // The spinner turns once in the one-second delay of -w1.
    EXPECT_EQ(result.File("par" + p + ".out"), Start() + "|\bSynchronizing ... ");
    char base4[8];
    std::snprintf(base4, sizeof base4, "%04x", static_cast<unsigned>(base));
    EXPECT_EQ(result.File("par" + p + ".err"),
              "lwclk: I/O port 0" + p + "h: status register of /dev/" + parport +
                  " (ppdev), the parport at " + base4 + "h in /proc/sys/dev/parport/" + parport +
                  "/base-addr\n");
    const auto tokens = Tokens(result.File("par" + p + ".rec"));
    ASSERT_EQ(tokens.size(), 1u) << result.File("par" + p + ".rec");
    EXPECT_EQ(tokens[0].first, static_cast<int>(viaPpdev));
    // The delay, then the ticks 0 to 21: the pass past the budget of 20 is
    // the last.
    EXPECT_EQ(tokens[0].second, 1'000'000 + 22 * 10'000);
    if (p == "379") {
      lpt1 = parport;
    }
  }
  EXPECT_EQ(result.Value("refused.status"), "1");
  EXPECT_EQ(result.File("refused.out"),
            Banner() +
                "Getting DCF-77 Time\nSynchronizing ... \nError: cannot read I/O port 0379h "
                "through /dev/" +
                lpt1 + ": Permission denied\n");
}

// gpio-sim, configured through configfs: one chip labelled lwclk-receivers
// with a bank of 8 lines, line 5 held by a hog (busy). The shell variables
// $chip and $pull (line 3's pull attribute) and the function pull_of LINE
// are set for the rest of the script.
const char *const kGpioSimSetup = R"SH(
mount -t configfs none /sys/kernel/config
g=/sys/kernel/config/gpio-sim/receiver
mkdir $g $g/bank0 $g/bank0/line5 $g/bank0/line5/hog
echo 8 >$g/bank0/num_lines
echo lwclk-receivers >$g/bank0/label
echo busy >$g/bank0/line5/hog/name
echo input >$g/bank0/line5/hog/direction
echo 1 >$g/live
chip=$(cat $g/bank0/chip_name)
pull_of() {
  echo /sys/devices/platform/$(cat $g/dev_name)/$chip/sim_gpio$1/pull
}
pull=$(pull_of 3)
report chip "$chip"
# The chip's device file for a user of its group.
chgrp 1000 /dev/$chip
chmod 660 /dev/$chip
)SH";

// The edges one of the edge tools printed ("rising|falling NS" lines).
struct SeenEdge {
  bool rising = false;
  long long ns = 0;
};

std::vector<SeenEdge> EdgesOf(const std::string &text) {
  std::vector<SeenEdge> edges;
  std::istringstream in(text);
  for (std::string kind; in >> kind;) {
    long long ns = 0;
    if ((kind == "rising" || kind == "falling") && in >> ns) {
      edges.push_back({kind == "rising", ns});
    }
  }
  return edges;
}

// The level changes the injector made on `target`, from high: when each
// write was due (CLOCK_MONOTONIC) and how late after it the write returned.
struct MadeEdge {
  bool rising = false;
  long long dueNs = 0;
  long long lateNs = 0;
};

std::vector<MadeEdge> ChangesOf(const VmResult &result, const std::string &target) {
  long long start = -1;
  std::istringstream stamps(result.File("inject"));
  for (std::string key; stamps >> key;) {
    long long value = 0;
    stamps >> value;
    if (key == "start_mono_ns") {
      start = value;
    }
  }
  std::vector<MadeEdge> changes;
  std::istringstream events(result.File("inject_events"));
  long long at = 0;
  std::string name;
  std::string byte;
  long long late = 0;
  bool high = true;
  while (events >> at >> name >> byte >> late) {
    if (name == target && (byte == "ff") != high) {
      high = byte == "ff";
      changes.push_back({high, start + at, late});
    }
  }
  return changes;
}

TEST(ReceiversGpio, AMinuteDecodedThroughAGpioLine) {
  VM_REQUIRE_PART(GpioSimMissing());
  // The same program and the edge tool built against libgpiod 2.
  const std::string v2 = std::string(LWCLK_VM_GPIOD2_DIR) + "/build";
  const bool withV2 = std::filesystem::exists(v2 + "/lwclk.exe") &&
                      std::filesystem::exists(v2 + "/tests/vm/vm_gpio_edges");
  if (!withV2 && VmMustRun()) {
    FAIL() << "no " << v2 << "/lwclk.exe (the build_libgpiod2 test builds it)";
  }
  VmSetup machine;
  machine.name = "receivers_gpio";
  machine.timeoutSeconds = 240;
  machine.modules = {LWCLK_VM_GPIO_SIM};
  const LineShape shape{0x00, 0xff, 100, 200}; // a pulse pulls the line low
  machine.files = {Helper("/vm/bin/vm_receiver", LWCLK_VM_RECEIVER),
                   Helper("/vm/bin/vm_gpio_edges", LWCLK_VM_GPIO_EDGES),
                   {.guestPath = "/vm/gpio.line", .content = MinuteLine(shape), .hostPath = {}}};
  if (withV2) {
    machine.files.push_back(Helper("/vm/bin/lwclk2.exe", (v2 + "/lwclk.exe").c_str()));
    machine.files.push_back(
        Helper("/vm/bin/vm_gpio_edges2", (v2 + "/tests/vm/vm_gpio_edges").c_str()));
    // The library where the guest's loader finds it by LD_LIBRARY_PATH: the
    // build tree's own path may lie under a directory that the guest mounts
    // over (/tmp).
    for (const auto &entry : std::filesystem::recursive_directory_iterator(
             std::string(LWCLK_VM_GPIOD2_DIR) + "/root")) {
      if (entry.path().filename() == "libgpiod.so.3") {
        machine.files.push_back({.guestPath = "/vm/lib/gpiod2/libgpiod.so.3",
                                 .content = {},
                                 .hostPath = entry.path().string(),
                                 .mode = 0755});
      }
    }
  }
  machine.script = std::string(kGpioSimSetup) + "v2=" + (withV2 ? "1" : "0") + R"SH(
user="vm_receiver as 1000 1000 --"
programs=lwclk
# The programs built against libgpiod 2 find its libgpiod.so.3 here; those
# of 1.6 look for libgpiod.so.2, which is not here.
[ "$v2" = 1 ] && programs="lwclk lwclk2" && export LD_LIBRARY_PATH=/vm/lib/gpiod2
for p in $programs; do
  # A line held by another (the hog): one error line.
  env LWCLK_PORT_279=gpio:$chip:5 $user /vm/bin/$p.exe -e0 -w0 -r0 -s0 >/tmp/$p.busy.out
  report $p.busy.status $?
  report_file $p.busy.out /tmp/$p.busy.out
  # The bias asked for sets the simulated line's pull.
  for bias in pull-up pull-down; do
    env LWCLK_PORT_279=gpio:$chip:4:$bias LWCLK_RECORD=/tmp/$p.$bias.line \
      $user /vm/bin/$p.exe -e0 -w0 -r0 -s0 -x15,150,20 >/dev/null
    report_file $p.$bias.rec /tmp/$p.$bias.line
  done
done
# With the program file's rights (set-user-ID root) the chip is opened
# with the user's, and user 1001 is not in its group.
cp /vm/bin/lwclk.exe /tmp/lwclk-suid.exe
chmod 4755 /tmp/lwclk-suid.exe
env LWCLK_PORT_279=gpio:$chip:4 vm_receiver as 1001 1001 -- /tmp/lwclk-suid.exe \
  -e0 -w0 -r0 -s0 >/tmp/suid.out
report suid.status $?
report_file suid.out /tmp/suid.out

# The edges of lines 6 and 7 (by the chip's path and by its label), each
# requested with a pull-up that lifts the line from its pull-down, while
# the signal plays; the decodes through lines 3 and 2 (the chip by name and
# by number), the idle line high.
echo pull-up >$pull
echo pull-up >$(pull_of 2)
echo pull-down >$(pull_of 6)
echo pull-down >$(pull_of 7)
edges="6:vm_gpio_edges:/dev/$chip"
[ "$v2" = 1 ] && edges="$edges 7:vm_gpio_edges2:lwclk-receivers"
targets="pull:$pull=/vm/gpio.line"
for e in $edges; do
  line=${e%%:*} rest=${e#*:}
  $user /vm/bin/${rest%%:*} ${rest#*:} $line pull-up 24 10000 >/tmp/edges$line.out &
  eval "edges_pid$line=$!"
  tries=500
  while ! grep -qE '^(level|error)' /tmp/edges$line.out && [ $tries -gt 0 ]; do
    usleep 10000
    tries=$((tries - 1))
  done
  targets="$targets pull:$(pull_of $line)=/vm/gpio.line"
  report pull$line "$(pull_of $line)"
done
[ "$v2" = 1 ] && targets="$targets pull:$(pull_of 2)=/vm/gpio.line"
inject_start $targets
LWCLK=/vm/bin/lwclk.exe LWCLK_WRAP="$user" lwclk_start gpio \
  LWCLK_PORT_279=gpio:$chip:3 LWCLK_SHOW_PORT=1 LWCLK_RECORD=/tmp/gpio.rec -- -e0 -w1 -r0 -s0 -x13,120
if [ "$v2" = 1 ]; then
  LWCLK=/vm/bin/lwclk2.exe LWCLK_WRAP="$user" lwclk_start gpio2 \
    LWCLK_PORT_279=gpio:${chip#gpiochip}:2 LWCLK_SHOW_PORT=1 LWCLK_RECORD=/tmp/gpio2.rec -- \
    -e0 -w1 -r0 -s0 -x13,120
fi
for e in $edges; do
  line=${e%%:*}
  eval "wait \$edges_pid$line"
  report_file edges$line /tmp/edges$line.out
done
lwclk_finish gpio
[ "$v2" = 1 ] && lwclk_finish gpio2
inject_finish
report_file gpio.rec /tmp/gpio.rec
report_file gpio2.rec /tmp/gpio2.rec
)SH";
  const VmResult result = RunVm(machine);
  VM_REQUIRE_RAN(result);
  const std::string chip = result.Value("chip");
  ASSERT_FALSE(chip.empty()) << result.ConsoleTail();

  std::vector<std::string> programs = {"lwclk"};
  if (withV2) {
    programs.push_back("lwclk2");
  }
  for (const std::string &p : programs) {
    SCOPED_TRACE(p);
    EXPECT_EQ(result.Value(p + ".busy.status"), "1");
    EXPECT_EQ(result.File(p + ".busy.out"), Banner() +
                                                "Getting DCF-77 Time\nSynchronizing ... \n"
                                                "Error: cannot read I/O port 0279h through GPIO "
                                                "line 5 of " +
                                                chip + ": Device or resource busy\n");
    for (const auto &[bias, byte] : {std::pair{"pull-up", 0xff}, std::pair{"pull-down", 0x00}}) {
      const std::string key = p + "." + bias + ".rec";
      const auto tokens = Tokens(result.File(key));
      ASSERT_EQ(tokens.size(), 1u) << bias << ": " << result.File(key);
      EXPECT_EQ(tokens[0].first, byte) << bias;
    }
  }
  EXPECT_EQ(result.Value("suid.status"), "1");
  EXPECT_EQ(result.File("suid.out"), Banner() +
                                         "Getting DCF-77 Time\nSynchronizing ... \n"
                                         "Error: cannot read I/O port 0279h through GPIO "
                                         "line 4 of " +
                                         chip + ": Permission denied\n");

  // Each edge as the injector made it, stamped on CLOCK_MONOTONIC between
  // the write's deadline and its return (and a millisecond for the report).
  EXPECT_EQ(result.Value("inject_status"), "0");
  struct Tool {
    const char *line;
    const char *library;
  };
  std::vector<Tool> tools = {{"6", "library libgpiod 1."}};
  if (withV2) {
    tools.push_back({"7", "library libgpiod 2."});
  }
  for (const Tool &tool : tools) {
    SCOPED_TRACE(std::string("edges of line ") + tool.line);
    const std::string out = result.File(std::string("edges") + tool.line);
    EXPECT_TRUE(out.starts_with(tool.library)) << out;
    EXPECT_NE(out.find("\nlevel 1\n"), std::string::npos) << "the pull-up asked for\n" << out;
    const std::vector<SeenEdge> seen = EdgesOf(out);
    const std::vector<MadeEdge> made =
        ChangesOf(result, "pull:" + result.Value(std::string("pull") + tool.line));
    ASSERT_EQ(seen.size(), 24u) << out;
    ASSERT_GE(made.size(), seen.size());
    std::vector<long long> delays;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].rising, made[i].rising) << "edge " << i;
      const long long delay = seen[i].ns - made[i].dueNs;
      EXPECT_GE(delay, 0) << "edge " << i << " stamped before its write";
      EXPECT_LE(delay, made[i].lateNs + 1'000'000) << "edge " << i;
      delays.push_back(delay);
    }
    std::sort(delays.begin(), delays.end());
    std::printf("figure receivers_gpio.edges_line%s_us: median %.1f largest %.1f\n", tool.line,
                delays[delays.size() / 2] / 1e3, delays.back() / 1e3);
  }

  for (const std::string &p : programs) {
    SCOPED_TRACE(p);
    const std::string run = p == "lwclk" ? "gpio" : "gpio2";
    const std::string out = result.File(run + ".out");
    EXPECT_EQ(result.Value(run + ".status"), "0") << out;
    EXPECT_TRUE(out.starts_with(Start())) << out;
    EXPECT_NE(out.find("\n" + kDecoded), std::string::npos) << out;
    EXPECT_EQ(result.File(run + ".err"), "lwclk: I/O port 0279h: GPIO line " +
                                             std::string(p == "lwclk" ? "3" : "2") + " of " + chip +
                                             ", its level in every bit, named by LWCLK_PORT_279\n");
    const ProgramRun replay =
        Replay(result.File(run + ".rec"), "279", {"-e0", "-w1", "-r0", "-s0", "-x13,120"});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_EQ(Lines(replay.out, "Local Time:"), Lines(out, "Local Time:"));
  }
  std::printf("figure receivers_gpio.wall_s: %.1f\n", result.wallSeconds);
  if (!withV2) {
    GTEST_SKIP() << "libgpiod 2 not tested: no " << v2 << "/lwclk.exe (build_libgpiod2 builds it)";
  }
}

} // namespace
