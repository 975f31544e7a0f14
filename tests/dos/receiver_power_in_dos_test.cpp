// A receiver powered from COM1's DTR and RTS: LWCLK_DTR and LWCLK_RTS from
// the DOS environment hold the lines in the UART's modem control register
// for the run, and the register gets them back at its end. Two witnesses:
// RUNWITH reads the register before the child, at its first event wait (the
// initial delay) and after it; DOSBox's nullmodem tells its peer, the
// tests' serial line player, each change of its lines.
#include <gtest/gtest.h>

#include "dos_test_support.h"
#include "e2e/console_texts.h"
#include "scratch_files.h"
#include "serial_line_player.h"

namespace {

// The modem control line of RUNWITH.TXT.
std::string ModemLine(const std::string &report) {
  const std::size_t at = report.find("modem control");
  return at == std::string::npos ? "" : report.substr(at, report.find("\r\n", at) - at);
}

} // namespace

TEST(ReceiverPowerInDos, HoldsDtrAndRtsForTheRunAndPutsThemBack) {
  REQUIRE_DOSBOX();
  SerialLinePlayer player;
  ASSERT_NE(player.Port(), 0) << player.Finish();
  DosBoxSession dos;
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  dos.Copy(DosExecutable("RUNWITH.EXE"), "RUNWITH.EXE");
  dos.ConnectSerial(player.Port());
  player.Play({}, 0);
  // Short attempts that end by their budget: with -w1 one second of delay
  // before the sampling and one after it, without (-w0) none.
  const std::string attempt = " -e0 -p3fe -b4 -i0 -r0 -x15,150,100";
  std::vector<DosCommand> commands;
  // Each run's index, for its output and errorlevel.
  auto run = [&commands](const std::string &line) {
    commands.push_back({line});
    return commands.size() - 1;
  };
  auto then = [&commands](const std::string &line) { commands.push_back({line, false}); };
  then("SET LWCLK_DTR=1");
  then("SET LWCLK_RTS=0");
  // Another program left RTS on and DTR off; the run wants them the other
  // way round.
  const std::size_t held = run("RUNWITH.EXE /L02 LWCLK.EXE" + attempt);
  then("COPY RUNWITH.TXT HELD.TXT");
  then("SET LWCLK_DTR=on");
  const std::size_t refused = run("RUNWITH.EXE /L03 LWCLK.EXE" + attempt);
  then("COPY RUNWITH.TXT REFUSED.TXT");
  // Neither set (a longer name is another variable): the lines stay as
  // they are.
  then("SET LWCLK_DTR=");
  then("SET LWCLK_RTS=");
  then("SET LWCLK_DTRX=0");
  const std::size_t unset = run("RUNWITH.EXE /L03 LWCLK.EXE -w0" + attempt);
  then("COPY RUNWITH.TXT UNSET.TXT");
  // A port that is no UART's modem status register: the same.
  then("SET LWCLK_DTR=0");
  const std::size_t noUart = run("RUNWITH.EXE /L03 LWCLK.EXE -w0 -e0 -p279 -r0 -x15,150,100");
  then("COPY RUNWITH.TXT NOUART.TXT");
  const DosOutcome o = dos.Run(commands, 60);
  player.Finish();
  ASSERT_TRUE(o.finished) << Describe(o);

  const std::string budgetSpent = Crlf(console_texts::Banner() + "Ctrl-Break to break out ...\n"
                                                                 "Getting DCF-77 Time\n") +
                                  "|\bSynchronizing ... ";
  EXPECT_EQ(o.out[held], budgetSpent) << Describe(o);
  EXPECT_EQ(o.errorlevel[held], 1);
  const std::string heldReport = ReadFile(dos.Drive() + "/HELD.TXT");
  // DTR raised and RTS dropped before the initial delay, both as they were
  // afterwards; the run handed back its other state too.
  EXPECT_EQ(ModemLine(heldReport), "modem control before 02 first wait 01 after 02") << heldReport;
  EXPECT_NE(heldReport.find("critical begin 1 end 1\r\nevent wait free\r\n"), std::string::npos)
      << heldReport;

  // A value that is neither 0 nor 1 is refused before anything is touched.
  EXPECT_EQ(o.out[refused],
            Crlf(console_texts::Banner() +
                 "Error: cannot read I/O port 03feh through COM1: LWCLK_DTR is 'on', "
                 "not 0 or 1\n"))
      << Describe(o);
  EXPECT_EQ(o.errorlevel[refused], 1);
  EXPECT_EQ(ModemLine(ReadFile(dos.Drive() + "/REFUSED.TXT")),
            "modem control before 03 first wait -- after 03");

  EXPECT_EQ(o.errorlevel[unset], 1) << Describe(o);
  EXPECT_EQ(ModemLine(ReadFile(dos.Drive() + "/UNSET.TXT")),
            "modem control before 03 first wait 03 after 03");
  EXPECT_EQ(o.errorlevel[noUart], 1) << Describe(o);
  EXPECT_EQ(ModemLine(ReadFile(dos.Drive() + "/NOUART.TXT")),
            "modem control before 03 first wait 03 after 03");

  // What DOSBox told the peer, each change once: the lines at connecting
  // (both off), RUNWITH's RTS, the run's DTR without RTS, RTS again at its
  // end, then RUNWITH's both. Bit 0 is RTS, bit 1 DTR; the break (bit 2)
  // is left out: DOSBox's first report, made while it sets the UART up,
  // may carry one.
  std::vector<int> states;
  std::string shown;
  for (const SerialLinePlayer::ReportedLines &r : player.Reported()) {
    shown += " " + std::to_string(r.lines) + "@" + std::to_string(r.micros / 1000) + "ms";
    const int lines = r.lines & 0x03;
    if (states.empty() || states.back() != lines) {
      states.push_back(lines);
    }
  }
  RecordProperty("line_states_reported", shown);
  EXPECT_EQ(states, (std::vector<int>{0x00, 0x01, 0x02, 0x01, 0x03})) << shown;
}
