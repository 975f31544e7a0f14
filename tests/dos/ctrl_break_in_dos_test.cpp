// Ctrl-Break while LWCLK.EXE samples a live line in DOSBox. DOSBox 0.74
// does not pass a Ctrl-Break from a headless test on to a program (a ^C
// in the keyboard buffer is never acted on), so RUNWITH plays DOS's part:
// at the child's nth write to the screen it calls interrupt 23h as DOS
// does on seeing the key, and treats the handler's way back as DOS does.
// It then reports what the child left: its exit, the cursor, the critical
// section's calls, whether the BIOS still holds an interval, and COM1's
// DTR and RTS, which the run held on for a receiver.
#include <gtest/gtest.h>

#include "dcf77_signal.h"
#include "dos_test_support.h"
#include "e2e/console_texts.h"
#include "run_program.h"
#include "scratch_files.h"
#include "serial_line_player.h"

namespace {

struct BreakCase {
  const char *name;
  const char *command;
  const char *report; // RUNWITH.TXT but its cursor line
  std::string screen; // what the child wrote to the screen before the break
};

void PrintTo(const BreakCase &c, std::ostream *os) {
  *os << c.name;
}

class CtrlBreakInDos : public testing::TestWithParam<BreakCase> {};

std::string Line(const std::string &text, const std::string &start) {
  const std::size_t at = text.find(start);
  return at == std::string::npos ? "" : text.substr(at, text.find("\r\n", at) - at);
}

} // namespace

TEST_P(CtrlBreakInDos, EndsTheProgramAndHandsTheMachineBack) {
  REQUIRE_DOSBOX();
  const BreakCase &c = GetParam();
  SerialLinePlayer player;
  ASSERT_NE(player.Port(), 0) << player.Finish();
  DosBoxSession dos;
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  dos.Copy(DosExecutable("RUNWITH.EXE"), "RUNWITH.EXE");
  dos.ConnectSerial(player.Port());
  player.Play(
      SerialLinePlayer::StepsOf(Seconds(EncodeTelegram(At(2025, 1, 2, 3, 4)), LineShape{}, 0, 20)),
      1000);
  // The child writes to the screen, unbuffered, as at a console.
  const DosOutcome o =
      dos.Run({{"SET LWCLK_DTR=1", false}, {"SET LWCLK_RTS=1", false}, {c.command, false}}, 120);
  player.Finish();
  ASSERT_TRUE(o.finished) << Describe(o);
  EXPECT_EQ(o.errorlevel[2], 0) << Describe(o);
  const std::string report = ReadFile(dos.Drive() + "/RUNWITH.TXT");
  std::string withoutCursor = report;
  const std::string cursor = Line(report, "cursor ");
  withoutCursor.erase(withoutCursor.find(cursor), cursor.size() + 2);
  EXPECT_EQ(withoutCursor, c.report) << report;
  // Hidden during the attempt, given back the shape it had.
  const std::string before = cursor.substr(14, 4);
  EXPECT_EQ(cursor, "cursor before " + before + " after " + before) << report;
  EXPECT_EQ(ReadFile(dos.Drive() + "/SCREEN.TXT"), c.screen);
}

INSTANTIATE_TEST_SUITE_P(
    InDosBox, CtrlBreakInDos,
    testing::Values(
        // With -w1 the program's handler ends the critical section and the
        // program ends with status 0, its event wait cancelled.
        BreakCase{"DuringTheSamplingWithTheHandler",
                  "RUNWITH.EXE /B8 /L00 LWCLK.EXE -e0 -p3fe -b4 -i0",
                  "exec 0\r\nexit 0 type 0\r\ncritical begin 1 end 1\r\nevent wait free\r\n"
                  "hog no\r\nmodem control before 00 first wait 03 after 00\r\n",
                  Crlf(console_texts::Banner() + "Ctrl-Break to break out ...\n"
                                                 "Getting DCF-77 Time\n") +
                      "|\bSynchronizing ... /\b-\b"},
        // With -w0 DOS ends the program as it always does; the platform
        // still cancels the event wait and gives the cursor back first.
        BreakCase{"DuringTheSamplingWithoutTheHandler",
                  "RUNWITH.EXE /B6 /L00 LWCLK.EXE -w0 -e0 -p3fe -b4 -i0",
                  "exec 0\r\nexit 0 type 0\r\ncritical begin 0 end 0\r\nevent wait free\r\n"
                  "hog no\r\nmodem control before 00 first wait 03 after 00\r\n",
                  Crlf(console_texts::Banner() + "Getting DCF-77 Time\n") +
                      "Synchronizing ... |\b/\b"}),
    [](const testing::TestParamInfo<BreakCase> &info) { return info.param.name; });
