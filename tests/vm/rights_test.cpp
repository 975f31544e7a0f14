// Rights and refusals. As a user without CAP_SYS_RAWIO the port cannot be
// read: one error line, status 1. With CAP_SYS_RAWIO of the user's own
// (ambient, as a service's AmbientCapabilities= gives it) but not
// CAP_SYS_TIME the decode succeeds, each refused clock says so, status 1,
// and neither clock moves. Where no POSIX timer can be made (no signal may
// be queued), the run ends with one error line instead of sampling without
// ticks. And with rights the program file gives (cap_sys_rawio+ep, as
// docs/receivers.md suggests, or set-user-ID root): raw port I/O only at the receiver
// registers (60h refused before a byte is read, 3FEh and 279h read), and
// the device and the recording opened with the user's own rights.
#include "decode_runs.h"
#include "e2e/console_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

std::string Start() {
  return console_texts::Banner() + "Getting DCF-77 Time\nSynchronizing ... ";
}

const std::string kReportTail = "Error: Could not set the DOS time.\n"
                                "Error: Could not set the RTC time.\n"
                                "Error: Could not set the DOS date.\n"
                                "Error: Could not set the RTC date.\n";

TEST(Rights, PortAndClocksRefusedAsTheKernelRefusesThem) {
  const DcfMinute m = At(2025, 1, 13, 10, 15);
  const DecodeRun rawio{.name = "rawio_only",
                        .minute = m,
                        .zone = "Europe/Berlin",
                        .clockAtSet = "2025-01-12 04:00:00",
                        .program = "/vm/bin/lwclk.exe",
                        .wrap = "/vm/bin/setpriv --reuid=1000 --regid=1000 --clear-groups "
                                "--inh-caps=+sys_rawio --ambient-caps=+sys_rawio --"};
  VmSetup setup;
  for (const std::string tool : {"/usr/sbin/setcap", "/usr/sbin/getcap", "/usr/bin/setpriv"}) {
    VmFile file;
    file.guestPath = "/vm/bin/" + tool.substr(tool.rfind('/') + 1);
    file.hostPath = tool;
    file.mode = 0755;
    file.withLibraries = true;
    setup.files.push_back(file);
  }
  setup.name = "rights";
  setup.timeoutSeconds = 200;
  const std::string before = R"sh(
lwclk=/vm/bin/lwclk.exe
vm_probe as-user 1000 -- $lwclk -pe0 -b5 -i1 -e0 -r0 -s0 >/tmp/user.out 2>&1
report user.status $?
report_file user.out /tmp/user.out
(ulimit -i 0; $lwclk -pe0 -b5 -i1 -e0 -w0 -r0 -s0 >/tmp/notimer.out 2>&1; echo $? >/tmp/notimer.status)
report notimer.status "$(cat /tmp/notimer.status)"
report_file notimer.out /tmp/notimer.out
#Copies the user may run with the file's rights: CAP_SYS_RAWIO, and
#set-user-ID root.
mkdir -p /tmp/rights /tmp/mine /tmp/rootonly
cp $lwclk /tmp/rights/lwclk.exe
cp $lwclk /tmp/rights/lwclk-suid.exe
chmod 0755 /tmp/rights /tmp/rights/lwclk.exe
chmod 4755 /tmp/rights/lwclk-suid.exe
setcap cap_sys_rawio+ep /tmp/rights/lwclk.exe
report caps "$(getcap /tmp/rights/lwclk.exe)"
#One whose capabilities would open any file.
cp $lwclk /tmp/rights/lwclk-dac.exe
chmod 0755 /tmp/rights/lwclk-dac.exe
setcap cap_sys_rawio,cap_dac_override+ep /tmp/rights/lwclk-dac.exe
chown 1000:1000 /tmp/mine
chmod 0700 /tmp/rootonly
#raised NAME PROGRAM [VAR=value...] -- OPTIONS: as user 1000, no groups.
raised() {
  _n=$1 _p=$2 _v=""
  shift 2
  while [ "$1" != "--" ]; do _v="$_v $1"; shift; done
  shift
  env $_v vm_probe as-user 1000 -- /tmp/rights/$_p "$@" >/tmp/$_n.out 2>/tmp/$_n.err
  report $_n.status $?
  report_file $_n.out /tmp/$_n.out
  report_file $_n.err /tmp/$_n.err
}
quick="-e0 -w0 -r0 -s0 -x15,150,20"
raised caps_p60 lwclk.exe LWCLK_RECORD=/tmp/mine/caps_p60.line -- -p60 $quick
raised suid_p60 lwclk-suid.exe LWCLK_RECORD=/tmp/mine/suid_p60.line -- -p60 $quick
report p60.recorded "$(ls /tmp/mine)"
raised caps_p3fe lwclk.exe LWCLK_SHOW_PORT=1 LWCLK_RECORD=/tmp/mine/p3fe.line -- \
  -p3fe -b4 -i0 $quick
raised caps_p279 lwclk.exe LWCLK_SHOW_PORT=1 LWCLK_RECORD=/tmp/mine/p279.line -- -p279 $quick
report_file p3fe.rec /tmp/mine/p3fe.line
report_file p279.rec /tmp/mine/p279.line
#The console's tty, which root may read and user 1000 may not.
LWCLK_PORT_279=/dev/ttyS0 $lwclk $quick >/tmp/root_tty.out 2>&1
report root_tty.status $?
report_file root_tty.out /tmp/root_tty.out
raised suid_tty lwclk-suid.exe LWCLK_PORT_279=/dev/ttyS0 -- $quick
raised dac_tty lwclk-dac.exe LWCLK_PORT_279=/dev/ttyS0 -- $quick
raised suid_rootonly lwclk-suid.exe LWCLK_RECORD=/tmp/rootonly/minute.line -- $quick
report rootonly.files "$(ls /tmp/rootonly)"
raised suid_mine lwclk-suid.exe LWCLK_RECORD=/tmp/mine/suid.line -- $quick
report suid_mine.owner "$(stat -c %u:%g /tmp/mine/suid.line)"
#The RTC readable by all, so that only the missing CAP_SYS_TIME refuses it.
chmod 0644 /dev/rtc0
)sh";
  setup.script = AddDecodeRuns(setup, {rawio}, before);
  const VmResult result = RunVm(setup);
  VM_REQUIRE_RAN(result);

  // No CAP_SYS_RAWIO: the error on a line of its own at the first sample.
  EXPECT_EQ(result.Value("user.status"), "1");
  const std::string user = result.File("user.out");
  const std::size_t error = user.find("Synchronizing ... \nError: cannot read I/O port 00e0h");
  EXPECT_NE(error, std::string::npos) << user;
  EXPECT_EQ(user.find('\n', error + 19), user.size() - 1) << "not the last line:\n" << user;

  EXPECT_EQ(result.Value("notimer.status"), "1");
  EXPECT_TRUE(result.File("notimer.out")
                  .ends_with("Synchronizing ... \nError: cannot create the tick timer: "
                             "Resource temporarily unavailable\n"))
      << result.File("notimer.out");

  // Raised rights: 60h refused before a byte is read (nothing recorded),
  // through capabilities and set-user-ID alike.
  EXPECT_EQ(result.Value("caps"), "/tmp/rights/lwclk.exe cap_sys_rawio=ep");
  for (const char *name : {"caps_p60", "suid_p60"}) {
    SCOPED_TRACE(name);
    const std::string run = name;
    EXPECT_EQ(result.Value(run + ".status"), "1");
    EXPECT_EQ(result.File(run + ".out"),
              Start() + "\nError: cannot read I/O port 0060h: with the rights of the program file "
                        "(capabilities or set-user-ID), raw port I/O reads only a parallel port's "
                        "status register (0279h, 0379h, 03bdh) or a serial port's modem status "
                        "register (03feh, 02feh, 03eeh, 02eeh)\n");
    EXPECT_EQ(result.File(run + ".err"), "");
  }
  EXPECT_EQ(result.Value("p60.recorded"), "");
  // The receiver registers are read: the tick budget of 20 ends the
  // attempt after ticks 0 to 21, all of them recorded. The console's tty
  // refuses the user, so 3FEh is read by raw port I/O.
  const struct {
    const char *name;
    const char *way;
  } readable[] = {
      {"p3fe", "lwclk: I/O port 03feh: raw port I/O (ioperm); /dev/ttyS0 refused: Permission "
               "denied\n"},
      {"p279", "lwclk: I/O port 0279h: raw port I/O (ioperm)\n"},
  };
  for (const auto &r : readable) {
    SCOPED_TRACE(r.name);
    const std::string run = std::string("caps_") + r.name;
    EXPECT_EQ(result.Value(run + ".status"), "1");
    EXPECT_EQ(result.File(run + ".out"), Start());
    EXPECT_EQ(result.File(run + ".err"), r.way);
    long long total = 0;
    std::istringstream tokens(result.File(std::string(r.name) + ".rec"));
    for (std::string line; std::getline(tokens, line);) {
      unsigned byte = 0;
      long long micros = 0;
      if (line[0] != '#' && std::sscanf(line.c_str(), "%x:%lldus", &byte, &micros) == 2) {
        total += micros;
      }
    }
    EXPECT_EQ(total, 22 * 10'000) << result.File(std::string(r.name) + ".rec");
  }
  // Opened with the user's rights: a tty that root (or CAP_DAC_OVERRIDE)
  // may read and the user may not, a directory root writes and the user
  // may not; a recording the user may make is the user's.
  EXPECT_EQ(result.Value("root_tty.status"), "1");
  EXPECT_EQ(result.File("root_tty.out"), Start());
  for (const char *name : {"suid_tty", "dac_tty"}) {
    SCOPED_TRACE(name);
    const std::string run = name;
    EXPECT_EQ(result.Value(run + ".status"), "1");
    EXPECT_EQ(result.File(run + ".out"),
              Start() +
                  "\nError: cannot read I/O port 0279h through /dev/ttyS0: Permission denied\n");
  }
  EXPECT_EQ(result.Value("suid_rootonly.status"), "1");
  EXPECT_EQ(result.File("suid_rootonly.out"),
            Start() + "\nError: cannot write the recording /tmp/rootonly/minute.line: Permission "
                      "denied\n");
  EXPECT_EQ(result.Value("rootonly.files"), "");
  EXPECT_EQ(result.Value("suid_mine.status"), "1");
  EXPECT_EQ(result.Value("suid_mine.owner"), "1000:1000");

  // CAP_SYS_RAWIO only: decoded, all four refused, the clocks as they were.
  EXPECT_EQ(result.Value("rawio_only.status"), "1");
  const std::string out = result.File("rawio_only.out");
  EXPECT_NE(
      out.find("\nDCF-77-Time:  10:15:00 13.01.25 Mon MEZ\nLocal Time:   05:00:00 12.01.25\n" +
               kReportTail),
      std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with(kReportTail)) << out;
  const std::optional<double> moved = ClockMovedMs(result, rawio);
  ASSERT_TRUE(moved) << result.Value("rawio_only.before") << " / "
                     << result.Value("rawio_only.stamp");
  EXPECT_LT(std::fabs(*moved), 5.0) << "the clock moved by " << *moved << " ms";
  long long realtime = 0;
  long long mono = 0;
  char date[16];
  char time[16];
  ASSERT_EQ(std::sscanf(result.Value("rawio_only.rtc").c_str(), "%15s %15s %lld %lld", date, time,
                        &realtime, &mono),
            4)
      << result.Value("rawio_only.rtc");
  const double rtcFromClock =
      static_cast<double>(UtcSeconds(std::string(date) + " " + time)) - realtime / 1e9;
  EXPECT_GT(rtcFromClock, -1.5) << "the RTC moved: " << date << " " << time;
  EXPECT_LT(rtcFromClock, 1.0) << "the RTC moved: " << date << " " << time;
}

} // namespace
