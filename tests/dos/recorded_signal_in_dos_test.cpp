// A real receiver's capture (a line file of the simulated PC, beside the
// project, not in it) played into DOSBox's COM1 edge for edge, in real
// time: LWCLK.EXE decodes the capture's own minute. Without the captures
// the test skips.
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

#include "dos_test_support.h"
#include "platform/sim/sim_hooks.h"
#include "pulse_trace.h"
#include "recordings.h"
#include "run_program.h"
#include "scratch_files.h"
#include "serial_line_player.h"

TEST(RecordedSignalInDos, DecodesTheCapturesOwnMinute) {
  REQUIRE_DOSBOX();
  const std::string folder = RecordingsFolder();
  const std::string path = folder + "/pollin_dcf1_dcf77_480s.line";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "no receiver capture " << path << " (set LWCLK_RECORDINGS to their folder)";
  }
  std::vector<LineSegment> segments;
  ASSERT_EQ(SimParseLineText(ReadFile(path), path, segments), "");
  // From 00:02:47 on 10 January 2012 (CET): the minute mark of 00:03 comes
  // 13 s in, and 00:04 is reported a minute later. df: the receiver reports
  // a pulse.
  std::vector<SerialLinePlayer::Step> steps;
  long played = 0;
  for (const LineSegment &segment : segments) {
    if (played > 80000000) {
      break;
    }
    steps.push_back({segment.byte == 0xdf, static_cast<long>(segment.micros)});
    played += static_cast<long>(segment.micros);
  }
  // One attempt, traced: a run in which DOSBox lost emulated time is run
  // again, twice at most; an attempt that fails ends within its budget
  // (140 s), before DOSBox is ended, so its output is kept.
  DosOutcome o;
  std::string noPort; // the player's failure to listen, or ""
  RecordProperty(
      "runs",
      RunWhileDosBoxLosesTime(
          [&] {
            SerialLinePlayer player;
            if (player.Port() == 0) {
              noPort = player.Finish();
              return std::string();
            }
            DosBoxSession dos;
            dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
            dos.Copy(DosExecutable("SHOWDATE.EXE"), "SHOWDATE.EXE");
            dos.ConnectSerial(player.Port());
            player.Play(steps, 1000);
            o = dos.Run({{"LWCLK.EXE -e0 -v1 -p3fe -b4 -i0 -s1 -r0"}, {"SHOWDATE.EXE"}}, 200);
            player.Finish();
            return o.out[0];
          },
          true));
  ASSERT_EQ(noPort, "");
  ASSERT_TRUE(o.finished) << Describe(o);
  const std::regex report(
      "\r\nDCF-77-Time:  00:04:00 10\\.01\\.12 Tue MEZ\r\nLocal Time:   [0-9:. ]{17}\r\n$");
  EXPECT_TRUE(std::regex_search(o.out[0], report)) << Describe(o);
  EXPECT_EQ(o.errorlevel[0], 0);
  EXPECT_EQ(o.out[1].substr(0, o.out[1].find('\r')), "DOS date 2012-01-10") << Describe(o);
}
