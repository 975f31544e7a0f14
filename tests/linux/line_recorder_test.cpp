// The recorder's time line against the simulated PC's: lwclk-sim's own
// sequence of delays, arms and reads (its tick log) fed to the recorder
// gives a file on which lwclk-sim, run again with the same options, reads
// the same bytes at the same instants and prints the same text.
#include "platform/linux/line_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dcf77_signal.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

const std::string kClock = "2026-03-10 08:00:00";
constexpr std::int64_t kClockSeconds = 1773129600; // the same, as seconds since 1970

struct SimRun {
  ProgramRun run;
  std::vector<std::string> log; // "TIME EVENT ..." lines
};

SimRun Sim(const std::vector<std::string> &args, const std::string &line, const std::string &port,
           const std::string &dir) {
  ProgramCall call;
  call.program = LWCLK_SIM;
  call.args = args;
  call.env = {{"LWCLK_SIM_LINE", line},
              {"LWCLK_SIM_LOG", dir + "/log"},
              {"LWCLK_SIM_LOG_TICKS", "1"},
              {"LWCLK_SIM_CLOCK", kClock},
              {"LWCLK_SIM_PORT", port}};
  SimRun r;
  r.run = RunProgram(call);
  std::istringstream log(ReadFile(dir + "/log"));
  for (std::string entry; std::getline(log, entry);) {
    r.log.push_back(entry);
  }
  return r;
}

std::vector<std::string> Reads(const std::vector<std::string> &log) {
  std::vector<std::string> reads;
  for (const std::string &entry : log) {
    if (entry.find(" Read ") != std::string::npos) {
      reads.push_back(entry);
    }
  }
  return reads;
}

// Replays the run's log into the recorder, in a child: its state is the
// process's own.
void Record(const std::vector<std::string> &log, const std::string &file) {
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [&] {
    StartRecorder(file.c_str(), kClockSeconds);
    for (const std::string &entry : log) {
      std::istringstream fields(entry);
      std::string time;
      std::string event;
      fields >> time >> event;
      if (event == "Delay") {
        unsigned ms = 0;
        fields >> ms;
        RecordDelay(static_cast<std::uint16_t>(ms));
      } else if (event == "Arm") {
        long micros = 0;
        fields >> micros;
        RecordArm(static_cast<std::int32_t>(micros));
      } else if (event == "Read") {
        unsigned port = 0;
        unsigned byte = 0;
        fields >> std::hex >> port >> byte;
        if (!RecordSample(static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(byte),
                          "the test's samples")
                 .empty()) {
          _exit(3);
        }
      } else if (event == "CursorNormal") {
        // An attempt retires its interval just before it shows the cursor.
        RecordCancel();
      }
    }
    int reason = 0;
    if (!FinishRecording(&reason)) {
      _exit(4);
    }
  });
  ASSERT_EQ(outcome.status, 0);
}

TEST(LineRecorder, AReplayOfTheRecordingReadsWhatWasSampled) {
  // A minute that fails its parity, then two clean ones: the first attempt
  // fails, the retry decodes.
  DcfMinute m = At(2026, 3, 10, 8, 1);
  Telegram spoiled = EncodeTelegram(m);
  spoiled[28] ^= 1;
  struct Case {
    std::vector<std::string> args;
    LineShape shape;
    std::string port;
  };
  const LineShape cts{0x10, 0x00, 100, 200};
  const Case cases[] = {
      {{"-w1", "-e0", "-r1", "-s0"}, {}, "279"},
      {{"-w0", "-e0", "-r1", "-s1"}, {}, "279"},
      {{"-w1", "-e3", "-r2", "-v1", "-p3fe", "-b4", "-i0"}, cts, "3fe"},
      // Ticks of 5 ms with thresholds to match, and a budget that runs out.
      {{"-w0", "-e2", "-r1", "-x30,300,9000,5000"}, {}, "279"},
  };
  for (const Case &c : cases) {
    std::vector<LineSecond> seconds = Seconds(spoiled, c.shape);
    Append(seconds, Seconds(EncodeTelegram(NextMinute(m)), c.shape));
    Append(seconds, Seconds(EncodeTelegram(NextMinute(NextMinute(m))), c.shape, 0, 0));
    const ScratchDir scratch;
    const std::string &dir = scratch.path;
    WriteFile(dir + "/line", LineText(2000, seconds, c.shape));
    const SimRun original = Sim(c.args, dir + "/line", c.port, dir);
    ASSERT_FALSE(Reads(original.log).empty()) << original.run.out;

    Record(original.log, dir + "/recorded");
    const std::string recorded = ReadFile(dir + "/recorded");
    EXPECT_NE(recorded.find("# I/O port " + std::string(4 - c.port.size(), '0') + c.port +
                            "h: the test's samples\n"),
              std::string::npos)
        << recorded;
    EXPECT_NE(recorded.find("LWCLK_SIM_PORT=" + c.port + " LWCLK_SIM_CLOCK='" + kClock + "'"),
              std::string::npos)
        << recorded;

    const SimRun replay = Sim(c.args, dir + "/recorded", c.port, dir);
    EXPECT_EQ(replay.run.out, original.run.out) << c.args[0] << c.args[1];
    EXPECT_EQ(replay.run.status, original.run.status);
    EXPECT_EQ(Reads(replay.log), Reads(original.log)) << c.args[0] << c.args[1];
  }
}

TEST(LineRecorder, NoSampleNoFile) {
  const ScratchDir scratch;
  const std::string file = scratch.path + "/recorded";
  const ProgramRun outcome = RunInChild(Stdout::Pipe, [&] {
    StartRecorder(file.c_str(), kClockSeconds);
    RecordDelay(1000);
    int reason = 0;
    FinishRecording(&reason);
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
