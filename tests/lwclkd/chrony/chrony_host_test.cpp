// lwclkd feeding Debian's chronyd on this machine without touching its
// clock: chronyd runs with -x (it leaves the system clock alone), inside a
// user namespace of its own where the kernel would refuse it the clock
// anyway, its configuration, sockets and logs in a private 0700 directory.
// A DCF77 line from the tests' encoder is played in real time into a FIFO
// named for lwclkd's port, so that the true time is the system time plus a
// known offset: 0.25 s and as many whole seconds as let the line begin at
// once with a minute mark; one lwclkd sends to chronyd's SOCK socket and
// writes an NTP shared-memory segment of a high unit, which chronyd reads
// as a second reference clock. One telegram after the lock names another
// hour (it passes every check): nothing may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "dcf77_signal.h"
#include "host_tools.h"
#include "line_player.h"
#include "platform/sim/sim_hooks.h"
#include "real_clock.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) {
    out.push_back(f);
  }
  return out;
}

struct Chronyc {
  std::string program;
  std::string socket;
  std::string Run(const std::string &command) const {
    ProgramCall call;
    call.program = program;
    call.args = {"-h", socket, "-c", command};
    call.timeoutSeconds = 10;
    return RunProgram(call).out;
  }
};

// What chronyc says of both reference clocks and of the tracking.
struct ChronyView {
  std::string dcfState, shmState;          // '*' selected, '+' combined, '-' not combined
  int dcfSamples = 0, shmSamples = 0;      // sourcestats NP
  double dcfOffset = NAN, shmOffset = NAN; // sourcestats: left after the correction
  double systemSlow = NAN;                 // tracking: the system time behind the reference
  std::string text;
};

ChronyView Look(const Chronyc &c) {
  ChronyView v;
  const std::string sources = c.Run("sources");
  const std::string stats = c.Run("sourcestats");
  const std::string tracking = c.Run("tracking");
  v.text = sources + stats + tracking;
  std::stringstream in(sources + stats);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() >= 3 && f[0] == "#") {
      (f[2] == "DCF" ? v.dcfState : v.shmState) = f[2] == "DCF" || f[2] == "SHM" ? f[1] : "";
    } else if (f.size() >= 7 && (f[0] == "DCF" || f[0] == "SHM")) {
      (f[0] == "DCF" ? v.dcfSamples : v.shmSamples) = std::atoi(f[1].c_str());
      (f[0] == "DCF" ? v.dcfOffset : v.shmOffset) = std::atof(f[6].c_str());
    }
  }
  const std::vector<std::string> t = Fields(tracking);
  if (t.size() >= 5) {
    v.systemSlow = std::atof(t[4].c_str());
  }
  return v;
}

// Selected, combined with the selected one, or selectable but not combined
// (two clocks from one receiver agree too closely to add anything).
bool Selectable(const std::string &state) {
  return state == "*" || state == "+" || state == "-";
}

// The raw offsets chronyd logged for the SOCK clock's samples (refclocks.log).
std::vector<double> RawOffsets(const std::string &log, const std::string &refid) {
  std::vector<double> out;
  std::stringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::stringstream words(line);
    std::string date, time, id, polled, leap, pulse, raw;
    if (words >> date >> time >> id >> polled >> leap >> pulse >> raw && id == refid &&
        pulse == "0") {
      out.push_back(std::atof(raw.c_str()));
    }
  }
  return out;
}

double Median(std::vector<double> v) {
  if (v.empty()) {
    return NAN;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(ChronyOnTheHost, SocketAndSharedMemoryGiveTheKnownOffset) {
  const std::string chronyd = std::string(LWCLKD_CHRONY_DIR) + "/root/usr/sbin/chronyd";
  const std::string chronycPath = std::string(LWCLKD_CHRONY_DIR) + "/root/usr/bin/chronyc";
  if (access(chronyd.c_str(), X_OK) != 0) {
    LWCLK_SKIP_OR_FAIL("no chronyd in " LWCLKD_CHRONY_DIR " (the time_daemons test fetches it)");
  }
  ScratchDir scratch;
  const std::string dir = scratch.path;
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  // chronyd as root inside a user namespace of its own; where none can be
  // made, as root itself, which only root may be.
  std::vector<std::string> wrapper;
  if (RunProgram(ProgramCall{"/usr/bin/unshare", {"--user", "--map-root-user", "/bin/true"}})
          .status == 0) {
    wrapper = {"--user", "--map-root-user", chronyd};
  } else if (geteuid() != 0) {
    LWCLK_SKIP_OR_FAIL("chronyd needs root, and no user namespace can be made here");
  }
  // A unit of this run's own: the machine's IPC namespace is shared.
  const int unit = 1000 + static_cast<int>(getpid() % 50000);
  const key_t key = 0x4e545030 + unit;
  if (const int stale = shmget(key, 0, 0); stale >= 0) {
    shmctl(stale, IPC_RMID, nullptr);
  }
  const std::string conf = dir + "/chrony.conf";
  {
    std::ofstream out(conf);
    // One sample a second, none at second 59: a poll of 4 s holds 3 or 4,
    // and a filter of 3 is filled by each (chronyd 4.3 takes a poll's
    // samples only when it holds as many as the filter, up to 4). The SHM
    // clock is read four times a second, so that no sample is overwritten
    // unread. The two clocks are one receiver: the socket's is preferred.
    out << "refclock SOCK " << dir << "/dcf.sock refid DCF poll 2 filter 3 precision 1e-3 prefer\n"
        << "refclock SHM " << unit << " refid SHM dpoll -2 poll 2 filter 3 precision 1e-3\n"
        << "bindcmdaddress " << dir << "/chronyd.sock\n"
        << "cmdport 0\nport 0\n"
        << "pidfile " << dir << "/chronyd.pid\n"
        << "logdir " << dir << "\nlog refclocks tracking\n";
  }
  const std::string fifo = dir + "/line";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "\xff", 1), 1);

  // The line: from second 57 of a minute, three genuine telegrams (the lock
  // begins at the end of the third), one that names the hour after its
  // own, and one more. The known offset: the true time of the line's start
  // less the system time at which it is played, 0.25 s and whole seconds.
  const std::int64_t now = RealNow();
  std::int64_t minute = (now / 1'000'000'000 + 3 - 57 + 59) / 60; // UTC minutes
  const std::int64_t startTrueNs = (minute * 60 + 57) * 1'000'000'000;
  const std::int64_t lagNs =
      (startTrueNs - now - 2'250'000'000) / 1'000'000'000 * 1'000'000'000 + 250'000'000;
  const double lag = static_cast<double>(lagNs) / 1e9;
  std::vector<LineSecond> seconds;
  const LineShape shape;
  for (int i = 0; i < 5; ++i) {
    const DcfMinute m = LegalMinute(minute + i + 1);
    Telegram t = EncodeTelegram(m);
    if (i == 3) {
      const int hour = (m.hour + 1) % 24; // the hour after, in packed BCD
      PutBits(t, 29, 6, hour / 10 * 16 + hour % 10);
      FixParity(t);
    }
    Append(seconds, Seconds(t, shape, i == 0 ? 57 : 0, 59));
  }
  const std::string lineText = LineText(0, seconds, shape);
  WriteFile(dir + "/signal.line", lineText);
  std::vector<LineSegment> segments;
  ASSERT_EQ(SimParseLineText(lineText, "signal.line", segments), "");

  ProgramCall lwclkd;
  lwclkd.program = LWCLKD;
  lwclkd.args = {"--sock", dir + "/dcf.sock", "--shm", std::to_string(unit), "--verbose"};
  lwclkd.env = {{"LWCLK_PORT_279", fifo}};
  lwclkd.stderrPath = dir + "/lwclkd.log";
  const pid_t lwclkdPid = StartProgram(lwclkd);
  ASSERT_GT(lwclkdPid, 0);
  ProgramCall daemon;
  daemon.program = wrapper.empty() ? chronyd : "/usr/bin/unshare";
  daemon.args = wrapper;
  for (const char *a : {"-x", "-d", "-u", "root", "-f"}) {
    daemon.args.push_back(a);
  }
  daemon.args.push_back(conf);
  daemon.stderrPath = dir + "/chronyd.log";
  const pid_t chronydPid = StartProgram(daemon);
  ASSERT_GT(chronydPid, 0);

  LinePlay play;
  std::thread player([&] { PlayLine(writer, segments, startTrueNs - lagNs, play); });
  const Chronyc chronyc{chronycPath, dir + "/chronyd.sock"};
  auto atTrue = [&](int minuteOfLine, int second) {
    return (minute + minuteOfLine) * 60'000'000'000 + std::int64_t{second} * 1'000'000'000 - lagNs;
  };
  // 40 s into the lock's first minute, before the odd telegram has ended.
  SleepUntilReal(atTrue(3, 40));
  const ChronyView before = Look(chronyc);
  // Two polls after it ended.
  SleepUntilReal(atTrue(4, 9));
  const ChronyView after = Look(chronyc);
  play.stop = true;
  player.join();

  kill(lwclkdPid, SIGTERM);
  const int lwclkdStatus = WaitProgram(lwclkdPid);
  kill(chronydPid, SIGTERM);
  WaitProgram(chronydPid);
  close(writer);
  if (const int id = shmget(key, 0, 0); id >= 0) {
    shmctl(id, IPC_RMID, nullptr);
  }
  const std::string lwclkdLog = ReadFile(dir + "/lwclkd.log");
  const std::string chronydLog = ReadFile(dir + "/chronyd.log");
  const std::string refclocks = ReadFile(dir + "/refclocks.log");
  const std::string context = "lwclkd:\n" + lwclkdLog.substr(0, 400) + "...\nchronyd:\n" +
                              chronydLog + "\nchronyc before:\n" + before.text +
                              "\nchronyc after:\n" + after.text;

  EXPECT_TRUE(WIFEXITED(lwclkdStatus) && WEXITSTATUS(lwclkdStatus) == 0) << context;
  EXPECT_NE(lwclkdLog.find("\nlocked, margin "), std::string::npos) << context;
  EXPECT_NE(lwclkdLog.find(" not as locked; "), std::string::npos) << context;
  EXPECT_EQ(std::count(lwclkdLog.begin(), lwclkdLog.end(), '\n') > 0, true);
  for (const ChronyView *v : {&before, &after}) {
    EXPECT_EQ(v->dcfState, "*") << context;
    EXPECT_TRUE(Selectable(v->shmState)) << context;
    EXPECT_GE(v->dcfSamples, 2) << context;
    EXPECT_GE(v->shmSamples, 2) << context;
    EXPECT_NEAR(v->dcfOffset, 0, 0.002) << context;
    EXPECT_NEAR(v->shmOffset, 0, 0.002) << context;
    EXPECT_NEAR(v->systemSlow, lag, 0.003) << context;
  }
  EXPECT_NEAR(after.systemSlow, before.systemSlow, 0.002) << context;
  // Every sample chronyd took, from the socket and from the segment, says
  // the known offset less the time lwclkd took to wake: none from the odd
  // telegram.
  for (const char *refid : {"DCF", "SHM"}) {
    const std::vector<double> raw = RawOffsets(refclocks, refid);
    EXPECT_GE(raw.size(), 60u) << refid << "\n" << refclocks.substr(0, 2000);
    for (const double offset : raw) {
      EXPECT_NEAR(offset, lag, 0.005) << refid;
    }
    std::printf("figure chrony %s: %zu samples, raw offset median %.6f s (true %.6f s), "
                "tracking %.6f s slow before and %.6f s after the odd telegram\n",
                refid, raw.size(), Median(raw), lag, before.systemSlow, after.systemSlow);
  }
  std::printf("figure chrony: the player's latest write %.3f ms after its deadline\n",
              static_cast<double>(play.latestNs) / 1e6);
}

} // namespace
