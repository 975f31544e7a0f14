// A critical error (int 24h) while LWCLK.EXE runs in DOSBox. DOSBox raises
// none for a test (it has no floppy to take away), so RUNWITH plays DOS's
// part: at the child's nth write to the screen, or at its first write to a
// file, it calls interrupt 24h as DOS does and treats the answer as DOS
// does (Abort ends the program; Fail fails the call, which DOS 3.00 cannot
// and so ends it), its own handler playing the user who answers. It then
// reports what the child left behind.
#include <gtest/gtest.h>

#include "dcf77_signal.h"
#include "dos_test_support.h"
#include "e2e/console_texts.h"
#include "scratch_files.h"
#include "serial_line_player.h"

namespace {

struct CriticalCase {
  const char *name;
  const char *command;
  const char *report; // RUNWITH.TXT but its cursor line
  std::string screen; // what the child wrote to the screen
  bool screenGoesOn;  // the run went on past `screen` (it is a prefix)
  bool programIntact; // the program file as built afterwards
};

void PrintTo(const CriticalCase &c, std::ostream *os) {
  *os << c.name;
}

class CriticalErrorInDos : public testing::TestWithParam<CriticalCase> {};

std::string Line(const std::string &text, const std::string &start) {
  const std::size_t at = text.find(start);
  return at == std::string::npos ? "" : text.substr(at, text.find("\r\n", at) - at);
}

// The quiet run's screen up to the first pulse's progress mark, its sixth
// write.
const std::string kSampling = Crlf(console_texts::Banner() + "Ctrl-Break to break out ...\n"
                                                             "Getting DCF-77 Time\n") +
                              "|\bSynchronizing ... ";

} // namespace

TEST_P(CriticalErrorInDos, LeavesTheMachineAsItWas) {
  REQUIRE_DOSBOX();
  const CriticalCase &c = GetParam();
  SerialLinePlayer player;
  ASSERT_NE(player.Port(), 0) << player.Finish();
  DosBoxSession dos;
  const std::string built = ReadFile(DosExecutable("LWCLK.EXE"));
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  dos.Copy(DosExecutable("RUNWITH.EXE"), "RUNWITH.EXE");
  dos.ConnectSerial(player.Port());
  player.Play(
      SerialLinePlayer::StepsOf(Seconds(EncodeTelegram(At(2025, 1, 2, 3, 4)), LineShape{}, 0, 20)),
      1000);
  // The child writes to the screen, unbuffered, as at a console.
  const DosOutcome o = dos.Run({{"SET LWCLK_DTR=1", false}, {c.command, false}}, 120);
  player.Finish();
  ASSERT_TRUE(o.finished) << Describe(o);
  const std::string report = ReadFile(dos.Drive() + "/RUNWITH.TXT");
  std::string withoutCursor = report;
  const std::string cursor = Line(report, "cursor ");
  ASSERT_NE(cursor, "") << report;
  withoutCursor.erase(withoutCursor.find(cursor), cursor.size() + 2);
  EXPECT_EQ(withoutCursor, c.report) << report;
  // The cursor has the shape it had, hidden or not during the run.
  const std::string before = cursor.substr(14, 4);
  EXPECT_EQ(cursor, "cursor before " + before + " after " + before) << report;
  const std::string screen = ReadFile(dos.Drive() + "/SCREEN.TXT");
  if (c.screenGoesOn) {
    EXPECT_EQ(screen.substr(0, c.screen.size()), c.screen) << screen;
    EXPECT_GT(screen.size(), c.screen.size()) << screen;
  } else {
    EXPECT_EQ(screen, c.screen);
  }
  EXPECT_EQ(ReadFile(dos.Drive() + "/LWCLK.EXE") == built, c.programIntact);
}

INSTANTIATE_TEST_SUITE_P(
    InDosBox, CriticalErrorInDos,
    testing::Values(
        // Answered Abort while sampling: before DOS ends the program, the
        // event wait is cancelled, the Windows critical section ended, DTR
        // put back and the cursor shown again.
        CriticalCase{"AbortDuringTheSampling", "RUNWITH.EXE /E6A /L00 LWCLK.EXE -e0 -p3fe -b4 -i0",
                     "exec 0\r\nexit 0 type 0\r\ncritical begin 1 end 1\r\nevent wait free\r\n"
                     "hog no\r\ncritical error answered 2, user asked 1\r\n"
                     "modem control before 00 first wait 01 after 00\r\n",
                     kSampling, false, true},
        // Answered Fail: the progress mark is lost and the run goes on, to
        // the next pulse's and the end of its budget (300 ticks, 3.2 s).
        CriticalCase{"FailDuringTheSampling",
                     "RUNWITH.EXE /E6F LWCLK.EXE -e0 -p3fe -b4 -i0 -r0 -x15,150,300",
                     "exec 0\r\nexit 1 type 0\r\ncritical begin 1 end 1\r\nevent wait free\r\n"
                     "hog no\r\ncritical error answered 3, user asked 1\r\n",
                     kSampling + "-\b", true, true},
        // While "-d" saves, the program fails the call itself: the save
        // says why and writes nothing.
        CriticalCase{"SaveFailsTheCall", "RUNWITH.EXE /FA LWCLK.EXE -d -r5 ?",
                     "exec 0\r\nexit 1 type 0\r\ncritical begin 0 end 0\r\nevent wait free\r\n"
                     "hog no\r\ncritical error answered 3, user asked 0\r\n",
                     Crlf(console_texts::Banner() +
                          "Error: Cannot write program file LWCLK.EXE: drive not ready\n"),
                     false, true},
        // DOS 3.00 cannot fail a call: the user is asked, as DOS always
        // does, and here ends the program; nothing is written.
        CriticalCase{"SaveOnDos30AsksTheUser", "RUNWITH.EXE /V /FA LWCLK.EXE -d -r5 ?",
                     "exec 0\r\nexit 0 type 0\r\ncritical begin 0 end 0\r\nevent wait free\r\n"
                     "hog no\r\ncritical error answered 2, user asked 1\r\n",
                     Crlf(console_texts::Banner()), false, true}),
    [](const testing::TestParamInfo<CriticalCase> &info) { return info.param.name; });
