// A Linux guest under QEMU for tests of the real platform: Debian's kernel,
// an initramfs made for the one scenario, and a report channel back.
//
// Every guest has, besides what the scenario adds:
//   /bin/busybox and its applets; /vm/bin/lwclk.exe (this build's program),
//   vm_inject and vm_probe, each with the shared libraries it needs;
//   /vm/lib/clock_log.so (preloaded to log clock-setting calls);
//   /vm/lib.sh (the scenario scripts' shell functions);
//   /usr/share/zoneinfo/{Europe/Berlin,Europe/London,UTC};
//   -device pc-testdev, whose I/O port latch at e0h to e3h carries signals.
// The scenario's script runs as root once the guest is up; what it reports
// (lib.sh's `report KEY VALUE` and `report_file KEY PATH`) comes back in
// VmResult. The guest's clock and RTC are its own: the host's are never
// touched.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct VmFile {
  std::string guestPath;
  std::string content;  // the file's bytes, unless hostPath is given
  std::string hostPath; // copied from the host
  std::uint32_t mode = 0644;
  bool withLibraries = false; // an executable: its shared libraries come too
};

struct VmSetup {
  std::string name;   // the work directory under the build tree; one per test
  std::string script; // /vm/scenario.sh, run with lib.sh's functions defined
  std::vector<VmFile> files;
  // Kernel modules by name (from the kernel's package) or as the path of a
  // .ko on the host, each optionally followed by its parameters; loaded in
  // this order after the modules each depends on.
  std::vector<std::string> modules;
  std::vector<std::string> qemuArgs;   // added to the machine's
  std::vector<std::string> kernelArgs; // added to the command line
  int cpus = 1;
  int memoryMb = 256;
  std::string rtcStart = "2001-02-03T04:05:06"; // the guest's RTC at power-on, UTC
  // QEMU at a raised nice value while it boots and then at the host's
  // lowest real-time priorities, where allowed (its main thread, which runs
  // the guest's timers, above its vCPUs). Off for a guest that keeps its
  // vCPUs busy: it keeps the nice value.
  bool hostRealtime = true;
  // The host's systemd (with systemctl and their libraries) as the guest's
  // first process, and the script its service vm-scenario.service: for
  // units run as they are installed. Nothing else of systemd starts.
  bool systemd = false;
  double timeoutSeconds = 300; // QEMU is killed after this
};

struct VmResult {
  std::string unavailable; // set when the guest could not be made (a tool or download missing)
  std::string fault;       // set when it ran but did not finish its script
  std::map<std::string, std::string> values; // report KEY VALUE (the last one of a key)
  std::map<std::string, std::string> files;  // report_file KEY PATH, decoded
  std::string console;                       // the guest's serial console
  double wallSeconds = 0;                    // QEMU's run on the host
  double bootSeconds = 0;                    // guest uptime when the scenario began
  double endSeconds = 0;                     // guest uptime when it ended

  bool Has(const std::string &key) const { return values.count(key) != 0; }
  std::string Value(const std::string &key) const;
  std::string File(const std::string &key) const;
  // The last lines of the console, for failure messages.
  std::string ConsoleTail(std::size_t lines = 40) const;
};

// Builds the initramfs and boots it; returns when the guest has powered
// off, or was killed at the timeout.
VmResult RunVm(const VmSetup &setup);

// True when tests may not skip for a missing tool or download (CI).
bool VmMustRun();

// Why gpio-sim's module is missing (the vm.gpio_sim test builds it); ""
// when it is there.
std::string GpioSimMissing();

// In a test body: skips (fails under CI) where a part the guest needs is
// missing, `why` saying which; goes on where `why` is empty.
#define VM_REQUIRE_PART(why)                                                                       \
  do {                                                                                             \
    const std::string vmMissing = (why);                                                           \
    if (!vmMissing.empty()) {                                                                      \
      if (VmMustRun()) {                                                                           \
        FAIL() << vmMissing;                                                                       \
      }                                                                                            \
      GTEST_SKIP() << vmMissing;                                                                   \
    }                                                                                              \
  } while (false)

// In a test body: skips (fails under CI) when the guest could not be made,
// and fails when it did not finish.
#define VM_REQUIRE_RAN(result)                                                                     \
  do {                                                                                             \
    VM_REQUIRE_PART((result).unavailable);                                                         \
    ASSERT_TRUE((result).fault.empty()) << (result).fault << "\n" << (result).ConsoleTail();       \
  } while (false)
