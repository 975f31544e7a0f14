#include "decode_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace {

// The runs already sample when the signal starts: two pulses and the gap
// of second 59 make the first minute mark.
constexpr int kFirstMarkS = 3;
// More than a run needs to end and read the clocks back (about 1.5 s after
// its set) before the next run's clocks are put wrong, 5 s before its set.
constexpr int kLaneSpacingS = 10;
// The clocks are put wrong this long before the set: long after the run
// before has read them back, long enough before for the step to show.
constexpr long kPrepareMs = 5000;

const char *const kWeekdays[8] = {"???", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

} // namespace

std::string LaneLine(const DcfMinute &m, int lane, const LineShape &shape) {
  const int leadSeconds = kFirstMarkS + kLaneSpacingS * lane;
  const Telegram telegram = EncodeTelegram(m);
  std::vector<LineSecond> seconds = Seconds(telegram, shape, 60 - leadSeconds, 59);
  Append(seconds, Seconds(telegram, shape));
  Append(seconds, Seconds(EncodeTelegram(NextMinute(m)), shape, 0, 3));
  return LineText(0, seconds, shape);
}

namespace {

std::string Quoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// The library's zone switched for as long as it lives (the test has one
// thread).
class ZoneScope {
public:
  explicit ZoneScope(const std::string &zone) {
    if (const char *old = std::getenv("TZ")) {
      had_ = true;
      old_ = old;
    }
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneScope(const ZoneScope &) = delete;
  ZoneScope &operator=(const ZoneScope &) = delete;

private:
  bool had_ = false;
  std::string old_;
};

std::tm LocalFields(long long utc, const std::string &zone) {
  ZoneScope scope(zone);
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm fields{};
  localtime_r(&t, &fields);
  return fields;
}

std::tm UtcFieldsOf(long long utc) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm fields{};
  gmtime_r(&t, &fields);
  return fields;
}

std::string DateTime(const std::tm &t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

bool ParseDateTime(const std::string &text, std::tm &t) {
  t = std::tm{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec) != 6) {
    return false;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return true;
}

bool LocalConvention(const std::string &adjtime) {
  std::istringstream lines(adjtime);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    if (n == 3) {
      return line == "LOCAL";
    }
  }
  return false;
}

} // namespace

long SetMarkMs(int lane) {
  return (kFirstMarkS + kLaneSpacingS * lane + 60) * 1000L;
}

long long UtcOfGermanMinute(const DcfMinute &m) {
  std::tm t{};
  t.tm_year = m.year - 1900;
  t.tm_mon = m.month - 1;
  t.tm_mday = m.day;
  t.tm_hour = m.hour;
  t.tm_min = m.minute;
  return static_cast<long long>(timegm(&t)) - (m.summer ? 7200 : 3600);
}

long long UtcSeconds(const std::string &text) {
  std::tm t{};
  if (!ParseDateTime(text, t)) {
    ADD_FAILURE() << "not a date and time: " << text;
    return 0;
  }
  return static_cast<long long>(timegm(&t));
}

std::string UtcText(long long seconds) {
  return DateTime(UtcFieldsOf(seconds));
}

long long InjectorStart(const VmResult &result) {
  std::istringstream stamps(result.File("inject"));
  std::string key;
  long long value = 0;
  while (stamps >> key >> value) {
    if (key == "start_mono_ns") {
      return value;
    }
  }
  ADD_FAILURE() << "no injector stamp in the report";
  return 0;
}

long long WriteLateness(const VmResult &result, unsigned port, long long lineNs) {
  std::istringstream events(result.File("inject_events"));
  long long at = 0;
  std::string portText;
  std::string byte;
  long long late = 0;
  while (events >> at >> portText >> byte >> late) {
    if (at == lineNs && std::stoul(portText, nullptr, 16) == port) {
      return late;
    }
  }
  return -1;
}

void RecordFigure(const std::string &name, const std::string &value) {
  ::testing::Test::RecordProperty(name, value);
  std::printf("figure %s: %s\n", name.c_str(), value.c_str());
}

std::string AddDecodeRuns(VmSetup &setup, const std::vector<DecodeRun> &runs,
                          const std::string &before, const std::string &after) {
  if (runs.size() > static_cast<std::size_t>(kDecodeLanes)) {
    throw std::invalid_argument("more runs than the latch has lanes");
  }
  std::string script = before + "\n";
  std::string lanes;
  for (std::size_t lane = 0; lane < runs.size(); ++lane) {
    const std::string path = "/vm/lane" + std::to_string(lane) + ".line";
    VmFile line;
    line.guestPath = path;
    line.content = LaneLine(runs[lane].minute, static_cast<int>(lane));
    setup.files.push_back(line);
    lanes += " e" + std::to_string(lane) + "=" + path;
  }
  // The runs start first, and the signal once they all sample: however long
  // a start takes, each run sees its lane's first minute mark.
  std::string names;
  bool unlogged = false;
  std::string opens;
  for (std::size_t lane = 0; lane < runs.size(); ++lane) {
    const DecodeRun &run = runs[lane];
    if (run.logged) {
      names += " " + run.name;
    } else {
      unlogged = true;
    }
    std::string wrap = run.wrap;
    if (run.watchOpens) {
      wrap = "/vm/bin/vm_probe watch-opens /tmp/" + run.name + ".opens -- " + wrap;
      opens += "report_file " + run.name + ".opens /tmp/" + run.name + ".opens\n";
    }
    script += "LWCLK=" + Quoted(run.program) + " LWCLK_WRAP=" + Quoted(wrap) + "\n";
    script += "lwclk_start " + run.name + (run.systemZone ? "" : " TZ=" + run.zone) + " -- -pe" +
              std::to_string(lane) + " -b5 -i1";
    for (const std::string &option : run.options) {
      script += " " + option;
    }
    script += "\nunset LWCLK LWCLK_WRAP\n";
  }
  script += "lwclk_wait_sampling" + names + "\n";
  if (unlogged) {
    script += "sleep 5\n"; // no log tells when those sample: time enough to start
  }
  script += "inject_start" + lanes + "\n";
  // Each run's clocks are put wrong at their own time, in the background,
  // whatever became of the runs before.
  for (std::size_t lane = 0; lane < runs.size(); ++lane) {
    const DecodeRun &run = runs[lane];
    const long prepareAt = SetMarkMs(static_cast<int>(lane)) - kPrepareMs;
    script += "(\n  wait_line " + std::to_string(prepareAt) + "\n";
    script += "  set_clock \"" + UtcText(UtcSeconds(run.clockAtSet) - kPrepareMs / 1000) + "\"\n";
    script += "  report " + run.name + ".before \"$(vm_probe stamp)\"\n";
    script += run.adjtime.empty() ? std::string("  rm -f /etc/adjtime\n")
                                  : "  printf '%s' " + Quoted(run.adjtime) + " >/etc/adjtime\n";
    script += ") &\nprepared=\"$prepared $!\"\n";
  }
  for (const DecodeRun &run : runs) {
    script += "lwclk_finish " + run.name + "\n";
  }
  script += "wait $prepared\n" + opens;
  script += "inject_finish\n" + after + "\n";
  return script;
}

namespace {

bool Stamp(const VmResult &result, const std::string &key, long long &realtime, long long &mono) {
  return std::sscanf(result.Value(key).c_str(), "%lld %lld", &realtime, &mono) == 2;
}

} // namespace

std::optional<double> SetClockErrorMs(const VmResult &result, const DecodeRun &run, int lane) {
  long long realtime = 0;
  long long mono = 0;
  if (!Stamp(result, run.name + ".stamp", realtime, mono)) {
    return std::nullopt;
  }
  const long long truth = UtcOfGermanMinute(run.minute) * 1'000'000'000LL +
                          (mono - InjectorStart(result) - SetMarkMs(lane) * 1'000'000LL);
  return static_cast<double>(realtime - truth) / 1e6;
}

std::optional<double> ClockMovedMs(const VmResult &result, const DecodeRun &run) {
  long long realtime0 = 0;
  long long mono0 = 0;
  long long realtime1 = 0;
  long long mono1 = 0;
  if (!Stamp(result, run.name + ".before", realtime0, mono0) ||
      !Stamp(result, run.name + ".stamp", realtime1, mono1)) {
    return std::nullopt;
  }
  return static_cast<double>((realtime1 - realtime0) - (mono1 - mono0)) / 1e6;
}

namespace {

// The samples (the tick clock's arms, CLOCK_MONOTONIC ns) and the step that
// run `run` logged: "arm" and "step" lines of its clock log.
struct ClockLog {
  std::vector<long long> samples;
  long long stepMono = 0; // as the step was asked for
  long long stepEndMono = 0;
};

ClockLog ReadClockLog(const VmResult &result, const DecodeRun &run) {
  ClockLog log;
  std::istringstream calls(result.File(run.name + ".clock"));
  for (std::string line; std::getline(calls, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "arm") {
      long long at = 0;
      words >> at;
      log.samples.push_back(at);
    } else if (kind == "step") {
      std::string skip;
      words >> skip >> skip >> skip >> skip >> log.stepMono >> log.stepEndMono;
    }
  }
  return log;
}

// The second-0 pulse's end as the injector made it (CLOCK_MONOTONIC ns), or
// -1 when it made none.
long long PulseEndMono(const VmResult &result, int lane) {
  const long long pulseEnd = (SetMarkMs(lane) + 100) * 1'000'000LL;
  const long long late = WriteLateness(result, 0xe0u + static_cast<unsigned>(lane), pulseEnd);
  return late < 0 ? -1 : InjectorStart(result) + pulseEnd + late;
}

// The index of the first sample at or after `at`, or the count when none.
std::size_t FirstSampleFrom(const std::vector<long long> &samples, long long at) {
  return static_cast<std::size_t>(std::lower_bound(samples.begin(), samples.end(), at) -
                                  samples.begin());
}

} // namespace

std::optional<std::pair<long long, long long>> TimedSpan(const VmResult &result,
                                                         const DecodeRun &run, int lane) {
  const ClockLog log = ReadClockLog(result, run);
  const long long pulseEnd = PulseEndMono(result, lane);
  const std::size_t seen = FirstSampleFrom(log.samples, pulseEnd);
  if (pulseEnd < 0 || seen == 0 || seen >= log.samples.size() || log.stepEndMono == 0) {
    return std::nullopt;
  }
  return std::pair{log.samples[seen - 1], log.stepEndMono};
}

std::vector<std::pair<long long, long long>> HostHeldGuest(const VmResult &result) {
  std::vector<std::pair<long long, long long>> held;
  for (int cpu = 0; result.files.count("watch" + std::to_string(cpu)) != 0; ++cpu) {
    std::istringstream lines(result.File("watch" + std::to_string(cpu)));
    for (std::string line; std::getline(lines, line);) {
      long long due = 0;
      long long late = 0;
      if (std::sscanf(line.c_str(), "held %lld %lld", &due, &late) == 2) {
        // Its last wake came a period (1 ms) before it was due.
        held.emplace_back(due - 1'000'000, due + late);
      }
    }
  }
  return held;
}

bool HostHeldGuestDuring(const VmResult &result, long long from, long long to) {
  for (const auto &[begin, end] : HostHeldGuest(result)) {
    if (begin <= to && end >= from) {
      return true;
    }
  }
  return false;
}

double LongestHoldMs(const VmResult &result) {
  long long longest = 0;
  for (const auto &[begin, end] : HostHeldGuest(result)) {
    longest = std::max(longest, end - begin - 1'000'000); // less the period before it was due
  }
  return static_cast<double>(longest) / 1e6;
}

VmResult RunDecodeGuests(const VmSetup &setup, const std::vector<DecodeRun> &runs, int *guests) {
  constexpr int kMostGuests = 2;
  VmResult result;
  *guests = 0;
  while (*guests < kMostGuests) {
    result = RunVm(setup);
    ++*guests;
    if (!result.unavailable.empty() || !result.fault.empty()) {
      break;
    }
    std::string why;
    for (std::size_t lane = 0; lane < runs.size() && why.empty(); ++lane) {
      if (!runs[lane].timed) {
        continue;
      }
      const auto span = TimedSpan(result, runs[lane], static_cast<int>(lane));
      if (span && HostHeldGuestDuring(result, span->first, span->second)) {
        why = "between the second-0 pulse's end and the step of " + runs[lane].name;
      } else if (!span && LongestHoldMs(result) > kTickMs) {
        why = "for up to " + std::to_string(LongestHoldMs(result)) + " ms, and " + runs[lane].name +
              " set no clock";
      }
    }
    if (why.empty()) {
      break;
    }
    std::printf("guest %d: the host held the guest off %s; run again\n", *guests, why.c_str());
  }
  testing::Test::RecordProperty("guests", *guests);
  return result;
}

DecodeMeasure CheckDecodeRun(const VmResult &result, const DecodeRun &run, int lane) {
  SCOPED_TRACE("run " + run.name);
  DecodeMeasure measure;
  const std::string out = result.File(run.name + ".out");
  EXPECT_EQ(result.Value(run.name + ".status"), "0") << out << result.File(run.name + ".err");

  // The report: the decoded minute, and the clock as it was just before.
  const DcfMinute &m = run.minute;
  char decoded[80];
  std::snprintf(decoded, sizeof decoded, "\nDCF-77-Time:  %02d:%02d:00 %02d.%02d.%02d %s %s\n",
                m.hour, m.minute, m.day, m.month, m.year % 100, kWeekdays[m.weekday],
                m.summer ? "MESZ" : "MEZ");
  const std::size_t at = out.find(decoded);
  EXPECT_NE(at, std::string::npos) << "no line " << decoded << "in:\n" << out;
  if (at != std::string::npos) {
    const std::size_t local = at + std::string(decoded).size();
    const std::string line = out.substr(local, out.find('\n', local) - local);
    const long long before = UtcSeconds(run.clockAtSet);
    bool near = false;
    for (long long s = before - 1; s <= before + 1; ++s) {
      const std::tm t = LocalFields(s, run.zone);
      char expected[64];
      std::snprintf(expected, sizeof expected, "Local Time:   %02d:%02d:%02d %02d.%02d.%02d",
                    t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
      near = near || line == expected;
    }
    EXPECT_TRUE(near) << "'" << line << "' is not the clock before the set, " << run.clockAtSet
                      << " UTC in " << run.zone;
  }

  const long long setUtc = UtcOfGermanMinute(m);
  const bool rtcLocal = LocalConvention(run.adjtime);
  const std::tm rtcExpected = rtcLocal ? LocalFields(setUtc, run.zone) : UtcFieldsOf(setUtc);

  // Every clock call it made: one step of the system clock to the minute,
  // one write of the RTC.
  std::istringstream calls(result.File(run.name + ".clock"));
  std::string line;
  int steps = 0;
  int rtcWrites = 0;
  long long stepMono = 0; // as the step was asked for
  long long stepEndMono = 0;
  double stepSeconds = 0;
  std::vector<long long> samples;
  while (std::getline(calls, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "step") {
      int clock = -1;
      std::string value;
      int status = -1;
      int error = 0;
      words >> clock >> value >> status >> error >> stepMono >> stepEndMono;
      ++steps;
      EXPECT_EQ(clock, 0) << line;
      EXPECT_EQ(status, 0) << line;
      const double seconds = std::atof(value.c_str());
      stepSeconds = seconds;
      EXPECT_GE(seconds, static_cast<double>(setUtc)) << line << " sets before " << UtcText(setUtc);
      EXPECT_LT(seconds, static_cast<double>(setUtc) + 1.0)
          << line << " sets another second than " << UtcText(setUtc);
    } else if (kind == "rtc_write") {
      std::string date;
      std::string time;
      int status = -1;
      words >> date >> time >> status;
      ++rtcWrites;
      EXPECT_EQ(date + " " + time, DateTime(rtcExpected)) << line;
      EXPECT_EQ(status, 0) << line;
    } else if (kind == "arm") {
      long long at = 0;
      words >> at;
      samples.push_back(at);
    } else {
      ADD_FAILURE() << "a clock call the program has no use for: " << line;
    }
  }
  EXPECT_EQ(steps, 1) << result.File(run.name + ".clock");
  EXPECT_EQ(rtcWrites, 1) << result.File(run.name + ".clock");

  // The clock afterwards against the true time: the minute began at the
  // set mark of the run's lane.
  const std::optional<double> error = SetClockErrorMs(result, run, lane);
  EXPECT_TRUE(error) << "no stamp after the run: " << result.Value(run.name + ".stamp");
  measure.errorMs = error.value_or(0);
  // By design the clock takes hh:mm:00.00 when the second-0 pulse (100 ms)
  // has ended, seen at the next tick (10 ms): it lags by that pulse's length
  // and at most a tick more, counted from when the pulse really ended.
  const long long pulseEnd = (SetMarkMs(lane) + 100) * 1'000'000LL;
  const long long late = WriteLateness(result, 0xe0u + static_cast<unsigned>(lane), pulseEnd);
  EXPECT_GE(late, 0) << "the injector did not end the second-0 pulse";
  measure.pulseEndLateMs = static_cast<double>(late) / 1e6;
  measure.lagMs = -measure.errorMs - 100.0 - measure.pulseEndLateMs;
  EXPECT_GT(measure.lagMs, -1.0) << "the clock took second 0 before the pulse ended";
  // Where the lag comes from: the tick clock arms the next tick right before
  // each sample, so the first arm after the pulse's end is the sample that
  // saw it; the step allows for the time since the time request.
  const long long pulseEndMono = InjectorStart(result) + pulseEnd + late;
  bool seen = false;
  for (long long sample : samples) {
    if (sample >= pulseEndMono) {
      measure.detectMs = static_cast<double>(sample - pulseEndMono) / 1e6;
      const double sinceRequestMs = (stepSeconds - static_cast<double>(setUtc)) * 1e3;
      measure.reportMs = static_cast<double>(stepMono - sample) / 1e6 - sinceRequestMs;
      measure.stepMs = static_cast<double>(stepEndMono - stepMono) / 1e6;
      seen = true;
      break;
    }
  }
  EXPECT_TRUE(seen) << "no sample after the second-0 pulse in the clock log";
  // The guest's tick, as its samples up to that one were spaced: the tick
  // length and the emulated timer's lateness (some 0.2 ms under TCG).
  std::vector<double> spacings;
  for (std::size_t i = 1; i < FirstSampleFrom(samples, pulseEndMono) + 1 && i < samples.size();
       ++i) {
    spacings.push_back(static_cast<double>(samples[i] - samples[i - 1]) / 1e6);
  }
  EXPECT_GT(spacings.size(), 100u) << "too few samples before the second-0 pulse's end";
  if (!spacings.empty()) {
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    measure.tickMs = spacings[spacings.size() / 2];
  }
  const auto span = TimedSpan(result, run, lane);
  const bool heldWhileTimed = span && HostHeldGuestDuring(result, span->first, span->second);
  if (run.timed && heldWhileTimed) {
    // Every guest was held off there (RunDecodeGuests ran the next one
    // otherwise): the bounds would measure the host, not the program. The
    // decode and the clocks set are still judged, and the figures printed.
    std::printf("run %s: the host held the guest off while it was timed; its timing bounds are "
                "not judged\n",
                run.name.c_str());
    testing::Test::RecordProperty(run.name + ".timing_judged", 0);
  } else if (run.timed) {
    // One sample a tick: the tick length, give or take less than a wake so
    // late that the host must have held the guest off.
    EXPECT_NEAR(measure.tickMs, kTickMs, kHeldMs) << "the samples are not a tick apart";
    // The pulse's end seen at the next sample, within a tick as the guest's
    // ticks went; the report's own work and the time from the time request
    // to the step each well within the tick that saw it (milliseconds under
    // emulation).
    EXPECT_LT(measure.detectMs, measure.tickMs + kHeldMs)
        << "the pulse's end was seen more than a tick late (ticks of " << measure.tickMs << " ms)";
    EXPECT_LT(measure.reportMs, measure.tickMs)
        << "the report delayed the clock setting by a tick (of " << measure.tickMs << " ms)";
    EXPECT_LT((stepSeconds - static_cast<double>(setUtc)) * 1e3, measure.tickMs)
        << "the step came more than a tick (of " << measure.tickMs << " ms) after the time request";
  }

  if (run.watchOpens) {
    // The tick that saw the minute mark, from its arm to the step: nothing
    // opened in it (a zone file read there would delay the step, by a disk
    // read when cold).
    long long markArm = 0;
    for (long long sample : samples) {
      if (sample < stepMono) {
        markArm = sample;
      }
    }
    EXPECT_GT(markArm, 0) << "no tick before the step in the clock log";
    std::istringstream opens(result.File(run.name + ".opens"));
    int count = 0;
    long long at = 0;
    for (std::string path; opens >> at >> path; ++count) {
      EXPECT_FALSE(at >= markArm && at <= stepMono)
          << path << " opened " << (at - markArm) / 1000 << " us after the minute mark's tick";
    }
    EXPECT_GT(count, 0) << "no open seen at all: " << result.File(run.name + ".opens");
  }

  // The RTC, read just before that stamp: the same instant to its second.
  char rtcDate[16];
  char rtcTime[16];
  long long rtcRealtime = 0;
  long long rtcMono = 0;
  const std::string rtc = result.Value(run.name + ".rtc");
  if (std::sscanf(rtc.c_str(), "%15s %15s %lld %lld", rtcDate, rtcTime, &rtcRealtime, &rtcMono) !=
      4) {
    ADD_FAILURE() << "no RTC reading: " << rtc;
    return measure;
  }
  std::tm fields{};
  ParseDateTime(std::string(rtcDate) + " " + rtcTime, fields);
  long long rtcUtc = 0;
  if (rtcLocal) {
    ZoneScope scope(run.zone);
    fields.tm_isdst = -1;
    rtcUtc = static_cast<long long>(std::mktime(&fields));
  } else {
    rtcUtc = static_cast<long long>(timegm(&fields));
  }
  measure.rtcErrorS = static_cast<double>(rtcUtc) - static_cast<double>(rtcRealtime) / 1e9;
  EXPECT_GT(measure.rtcErrorS, -1.5) << rtc;
  EXPECT_LT(measure.rtcErrorS, 1.0) << rtc;
  return measure;
}
