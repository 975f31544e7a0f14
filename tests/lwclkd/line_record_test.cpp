// lwclkd --record: the line as the daemon read it, written as a line file
// that --replay reads back as the same levels and durations; written as it
// goes, so that a crash loses only the last seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lwclkd/line_record.h"
#include "platform/line_tokens.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

struct Level {
  bool active = false;
  std::int64_t micros = 0;
};

// The file's tokens read through bit `bit` (a pulse reading `pulseBit`),
// as the replay reads them, equal neighbours joined; the header's comment
// lines apart.
std::vector<Level> LevelsOf(const std::string &text, int bit, int pulseBit, std::string *fault) {
  std::vector<Level> levels;
  LineTokenReader reader;
  StartLineTokens(reader, "recording");
  const auto take = [&](const LineToken &t) {
    const bool active = ((t.byte >> bit) & 1) == pulseBit;
    if (!levels.empty() && levels.back().active == active) {
      levels.back().micros += t.micros;
    } else {
      levels.push_back({active, t.micros});
    }
  };
  if (!ReadLineTokens(reader, text, take) || !EndLineTokens(reader, take)) {
    *fault = reader.fault;
  }
  return levels;
}

EdgeTime At(std::int64_t ns) {
  return EdgeTime{ns, ns + 1'773'100'800'000'000'000, ns + 5};
}

TEST(LineRecord, WritesEachLevelToTheNextEdgeAndWithinSecondsOfItsEnd) {
  ScratchDir dir;
  const std::string path = dir.path + "/night.line";
  DaemonOptions o;
  o.bit = 3;
  o.invert = 0;
  LineRecord r;
  const std::int64_t start = 7'000'000'123'456;
  ASSERT_EQ(OpenLineRecord(r, path, o, "the FIFO\nnamed x", false, At(start)), "");
  EXPECT_EQ(ReadFile(path),
            "# lwclkd 1.0.0: the receiver line as read, one BYTE:DURATION per level, each lasting\n"
            "# to the next edge on the raw clock (a level held long is split)\n"
            "# started 2026-03-10 01:56:40 UTC (system time)\n"
            "# receiver: I/O port 0279h bit 3, a pulse reads 1: the FIFO?named x\n"
            "# replay: lwclkd --replay <this file> --bit 3 --invert 0\n");
  const std::size_t header = ReadFile(path).size();
  const auto body = [&] { return ReadFile(path).substr(header); };

  // A pulse of 100.0004 ms after 0.5 s; the clocks read on just after.
  const LineEdge rise{true, At(start + 500'000'000)};
  EXPECT_EQ(RecordLine(r, &rise, At(start + 500'000'100)), "");
  const LineEdge fall{false, At(start + 600'000'400)};
  EXPECT_EQ(RecordLine(r, &fall, At(start + 600'001'000)), "");
  EXPECT_EQ(body(), "") << "written at once";
  EXPECT_EQ(RecordDeadline(r), start + 1'500'000'000);
  EXPECT_EQ(RecordLine(r, nullptr, At(start + 1'500'000'000)), "");
  EXPECT_EQ(body(), "f7:500000us\nff:100000us\n");

  // Idle for 12 s: written in pieces while it lasts, the rest at the stop.
  std::int64_t now = start + 1'500'000'000;
  while (now < start + 12'600'000'400) {
    now = std::min(RecordDeadline(r), start + 12'600'000'400);
    EXPECT_EQ(RecordLine(r, nullptr, At(now)), "");
  }
  EXPECT_EQ(body(), "f7:500000us\nff:100000us\nf7:5000000us\nf7:5000000us\n");
  ASSERT_EQ(FinishLineRecord(r, At(now)), "");
  EXPECT_EQ(body(), "f7:500000us\nff:100000us\nf7:5000000us\nf7:5000000us\nf7:2000000us\n");
  EXPECT_EQ(FinishLineRecord(r, At(now)), "") << "a second finish is harmless";

  std::string fault;
  const std::vector<Level> levels = LevelsOf(ReadFile(path), 3, 1, &fault);
  ASSERT_EQ(fault, "");
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].micros, 500'000);
  EXPECT_TRUE(levels[1].active);
  EXPECT_EQ(levels[1].micros, 100'000);
  EXPECT_EQ(levels[2].micros, 12'000'000);
}

// The daemon on a FIFO named for the port, recording: the levels written
// into the FIFO come back from the recording, each within the time it took
// the daemon to wake; --replay reads the file; a clean stop completes it.
TEST(LineRecord, TheDaemonRecordsWhatItReadsFromAFifo) {
  ScratchDir dir;
  const std::string fifo = dir.path + "/line";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string recording = dir.path + "/recorded.line";
  ProgramCall call;
  call.program = LWCLKD;
  call.args = {"--record", recording, "--bit", "2", "--invert", "1"};
  call.env = {{"LWCLK_PORT_279", fifo}};
  call.stderrPath = dir.path + "/err.txt";
  const pid_t pid = StartProgram(call);
  ASSERT_GT(pid, 0);
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 200 && ReadFile(call.stderrPath).find("recorded into") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Bit 2 clear: a pulse. The other bits change without an edge.
  const std::vector<std::pair<unsigned char, int>> played = {{0x00, 150}, {0xff, 300}, {0x1b, 250},
                                                             {0x04, 400}, {0xfb, 200}, {0x84, 350}};
  const auto began = std::chrono::steady_clock::now();
  auto at = began;
  for (const auto &[byte, ms] : played) {
    std::this_thread::sleep_until(at);
    ASSERT_EQ(write(fd, &byte, 1), 1);
    at += std::chrono::milliseconds(ms);
  }
  std::this_thread::sleep_until(at);
  kill(pid, SIGTERM);
  const int status = WaitProgram(pid);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(call.stderrPath);

  std::string fault;
  const std::vector<Level> levels = LevelsOf(ReadFile(recording), 2, 0, &fault);
  ASSERT_EQ(fault, "");
  // The FIFO reads ff before the first write: the first level is the
  // wait for it, then one level for each write but the last.
  ASSERT_EQ(levels.size(), played.size() + 1) << ReadFile(recording);
  EXPECT_FALSE(levels[0].active);
  for (std::size_t i = 0; i + 1 < played.size(); ++i) {
    EXPECT_EQ(levels[i + 1].active, (played[i].first & 4) == 0) << i;
    EXPECT_NEAR(levels[i + 1].micros, played[i].second * 1000, 100'000) << i;
  }
  EXPECT_NEAR(levels.back().micros, played.back().second * 1000, 200'000) << "ends at the stop";

  ProgramCall replay;
  replay.program = LWCLKD;
  replay.args = {"--replay", recording, "--bit", "2", "--invert", "1"};
  const ProgramRun run = RunProgram(replay);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(LineRecord, AnUnwritableFileIsOneErrorLineAndStatus1BeforeSampling) {
  ScratchDir dir;
  const std::string fifo = dir.path + "/line";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ProgramCall call;
  call.program = LWCLKD;
  call.args = {"--record", dir.path + "/no-such-dir/x.line"};
  call.env = {{"LWCLK_PORT_279", fifo}};
  call.timeoutSeconds = 20;
  const ProgramRun run = RunProgram(call);
  EXPECT_EQ(run.status, 1);
  const std::string error = "Error: cannot write the recording " + dir.path +
                            "/no-such-dir/x.line: No such file or directory\n";
  ASSERT_GE(run.err.size(), error.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - error.size()), error);
  EXPECT_EQ(run.err.find("Error: "), run.err.rfind("Error: ")) << run.err;
}

} // namespace
