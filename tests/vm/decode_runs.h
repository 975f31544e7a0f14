// Decodes in a guest: up to four runs of lwclk.exe in one boot, each
// reading its own lane of the latch (port e0h + lane, bit 5, inverted) and
// setting the guest's clocks from the minute it decodes there.
//
// The runs start first; once each samples its line (its first tick armed)
// the signal starts. The lanes' minute marks are 10 s apart (lane i: its
// first mark at 3 s + 10 s * i of line time, the mark of the minute it sets
// 60 s later), so the runs decode at the same time but set the clocks one
// after another. 5 s before each set the script puts the guest's clock and
// RTC hours wrong and the run's /etc/adjtime in place; right after the run
// it reads the clocks back.
#pragma once

#include "dcf77_signal.h"
#include "guest_machine.h"

#include <optional>
#include <string>
#include <vector>

struct DecodeRun {
  std::string name = {};   // a shell word: berlin, new_year, ...
  DcfMinute minute = {};   // German legal time at whose start the clocks are set
  std::string zone = {};   // the zone lwclk.exe runs in: TZ, or /etc/localtime when
                           // `systemZone` says so (then only for the checks)
  bool systemZone = false; // no TZ: the zone comes from /etc/localtime
  std::vector<std::string> options = {"-e0", "-r0"}; // after -pe0+lane -b5 -i1
  std::string clockAtSet = {};       // what the clock shows just before the set, UTC,
                                     // "YYYY-MM-DD hh:mm:ss"
  std::string adjtime = {};          // /etc/adjtime at the set; empty: none
  std::string program = "lwclk.exe"; // what runs, in the guest
  std::string wrap = {};             // a command that runs it: "vm_probe as-user 1000 --"
  // Its clock calls are logged. Not for a program with file capabilities:
  // the loader runs those without the preloaded log.
  bool logged = true;
  // The sampling, the report and the step are held to the guest's own tick
  // (-w1); false: only that the minute is decoded and set (-w0 beside a
  // load, which the scheduler may hold back by milliseconds).
  bool timed = true;
  // Every file it opens, with the time (vm_probe watch-opens: NAME.opens):
  // nothing is opened in the tick from the minute mark to the step.
  bool watchOpens = false;
};

// The tick length the runs keep (TickLen 10000 us).
constexpr double kTickMs = 10.0;
// A wake this much later than due means that the host held the guest off:
// nothing in the guest keeps a task at the highest real-time priority
// waiting so long (vm_probe watch, which records such wakes).
constexpr double kHeldMs = 1.5;

constexpr int kDecodeLanes = 4;

// Line time in ms of the mark at which lane `lane`'s run sets the clocks.
long SetMarkMs(int lane);

// The line of lane `lane`: the end of a minute for lead-in, the minute that
// announces `m` (its mark at SetMarkMs(lane)), and a few seconds of the next
// one, in the bytes of `shape`.
std::string LaneLine(const DcfMinute &m, int lane, const LineShape &shape = {});

// The line files of runs[i] on lane i, and the script that runs them all:
// each run's report has NAME.before, the clock (vm_probe stamp) just after it
// was put hours wrong, and what lib.sh's lwclk_finish reports. `before`
// runs first (/etc/localtime, say), `after` last. Returns the script.
std::string AddDecodeRuns(VmSetup &setup, const std::vector<DecodeRun> &runs,
                          const std::string &before = "", const std::string &after = "");

// The guest's clock against the true time after run `lane` (ms), from its
// stamp; nothing when the run left none.
std::optional<double> SetClockErrorMs(const VmResult &result, const DecodeRun &run, int lane);

// How far the clock moved (ms) from the stamp after it was put wrong to the
// stamp after the run, beyond the time that passed: 0 for a clock left alone.
std::optional<double> ClockMovedMs(const VmResult &result, const DecodeRun &run);

struct DecodeMeasure {
  double tickMs = 0;         // the guest's tick: the median spacing of the samples
  double errorMs = 0;        // the guest's clock after the run minus the true time
  double pulseEndLateMs = 0; // how late the injector ended the second-0 pulse
  double lagMs = 0;          // how long after the pulse's real end the clock took second 0
  double detectMs = 0;       // of which: until the sample that saw the pulse end
  double reportMs = 0;       // and from that sample to the time request (the report)
  double stepMs = 0;         // how long the step of the clock took
  double rtcErrorS = 0;      // the RTC minus the clock, read together
};

// Checks run `lane` of a guest's report (gtest expectations) and gives its
// measured errors. The bounds in milliseconds come from the guest's own
// tick: the median spacing of the run's samples up to the one that saw the
// second-0 pulse end.
DecodeMeasure CheckDecodeRun(const VmResult &result, const DecodeRun &run, int lane);

// The span of run `lane` (CLOCK_MONOTONIC ns) whose timing CheckDecodeRun
// bounds: from the sample before the second-0 pulse ended to the end of the
// clock's step. Nothing when the run left no such samples or no step.
std::optional<std::pair<long long, long long>> TimedSpan(const VmResult &result,
                                                         const DecodeRun &run, int lane);

// The times (CLOCK_MONOTONIC ns, from and to) at which a witness
// (lib.sh's watch_start) saw the host hold the guest off.
std::vector<std::pair<long long, long long>> HostHeldGuest(const VmResult &result);

// True when one of those times falls within [from, to].
bool HostHeldGuestDuring(const VmResult &result, long long from, long long to);

// The longest of those times in ms, 0 when there was none.
double LongestHoldMs(const VmResult &result);

// Runs the guest of `setup`, whose script AddDecodeRuns made with a witness
// (lib.sh's watch_start before the runs, watch_finish after them), again
// when the host held it off where a timed run is bounded (TimedSpan), or
// when a timed run set no clock and the host held the guest off for more
// than a tick at some time (a decode it may have spoiled): two guests at
// most, the last judged whatever it saw, but for the timing bounds of a run
// that the host held off while it was timed, which measure the host.
// `guests` gets how many ran. The host's holds say nothing about the
// program; a fault of the program shows in every guest, so the last one
// still fails on it.
VmResult RunDecodeGuests(const VmSetup &setup, const std::vector<DecodeRun> &runs, int *guests);

// UTC seconds of a German legal minute (CET or CEST as its zone says).
long long UtcOfGermanMinute(const DcfMinute &m);

// "YYYY-MM-DD hh:mm:ss" (UTC) to seconds, and back.
long long UtcSeconds(const std::string &text);
std::string UtcText(long long seconds);

// The report's stamp of the injector's line time 0, in ns of CLOCK_MONOTONIC.
long long InjectorStart(const VmResult &result);

// How late (ns) the injector made its write to `port` at line time `lineNs`;
// -1 when it made none then.
long long WriteLateness(const VmResult &result, unsigned port, long long lineNs);

// Prints a figure so that it shows in ctest's output and the test's XML.
void RecordFigure(const std::string &name, const std::string &value);
