// Rights and refusals. As a user without CAP_SYS_RAWIO the port cannot be
// read: one error line, status 1. With CAP_SYS_RAWIO but not CAP_SYS_TIME
// (the file capability README suggests, cut down) the decode succeeds,
// each refused clock says so, status 1, and neither clock moves. And where
// no POSIX timer can be made (no signal may be queued), the run ends with
// one error line instead of sampling without ticks.
#include "decode_runs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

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
                        .program = "/tmp/rights/lwclk.exe",
                        .wrap = "vm_probe as-user 1000 --",
                        .logged = false};
  VmSetup setup;
  for (const char *tool : {"/usr/sbin/setcap", "/usr/sbin/getcap"}) {
    VmFile file;
    file.guestPath = std::string("/vm/bin/") + (tool + 10);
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
#A copy the user may run, with CAP_SYS_RAWIO only; the RTC readable by
#all, so that only the missing CAP_SYS_TIME refuses it.
mkdir -p /tmp/rights
cp $lwclk /tmp/rights/lwclk.exe
chmod 0755 /tmp/rights /tmp/rights/lwclk.exe
setcap cap_sys_rawio+ep /tmp/rights/lwclk.exe
report caps "$(getcap /tmp/rights/lwclk.exe)"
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

  // CAP_SYS_RAWIO only: decoded, all four refused, the clocks as they were.
  EXPECT_EQ(result.Value("caps"), "/tmp/rights/lwclk.exe cap_sys_rawio=ep");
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
