// A live decode in DOSBox with SET LWCLK_CONFIRM=1: LWCLK.EXE reads the
// variable from its DOS environment, holds the last minute of the year and
// reports, and sets the date of, the first minute of the next, which
// confirms it. The tests' DCF77 encoder plays into COM1 in real time, as in
// the other live decodes.
#include <gtest/gtest.h>

#include "dcf77_signal.h"
#include "dos_test_support.h"
#include "e2e/console_texts.h"
#include "pulse_trace.h"
#include "serial_line_player.h"

TEST(ConfirmedLiveDecode, SecondMinuteIsReportedAndSetsTheDosDate) {
  REQUIRE_DOSBOX();
  const DcfMinute held = At(2025, 12, 31, 23, 59);
  const DcfMinute second = NextMinute(held);
  const Telegram heldBits = EncodeTelegram(held);
  const Telegram secondBits = EncodeTelegram(second);
  // The signal starts 5 s before the first minute mark, which leaves
  // DOSBox time to start LWCLK.EXE and its one second of delay (-w1); it
  // took 2 s here. Then both minutes and the pulse that ends the second.
  const LineShape shape;
  std::vector<LineSecond> seconds = Seconds(heldBits, shape, 55, 59);
  Append(seconds, Seconds(heldBits, shape));
  Append(seconds, Seconds(secondBits, shape));
  Append(seconds, Seconds(EncodeTelegram(NextMinute(second)), shape, 0, 2));

  DosOutcome o;
  std::string played;
  RecordProperty("runs", RunWhileDosBoxLosesTime([&] {
                   SerialLinePlayer player;
                   if (player.Port() == 0) {
                     played = player.Finish();
                     return std::string();
                   }
                   DosBoxSession dos;
                   dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
                   dos.Copy(DosExecutable("SHOWDATE.EXE"), "SHOWDATE.EXE");
                   dos.ConnectSerial(player.Port());
                   player.Play(SerialLinePlayer::StepsOf(seconds), 1000);
                   // One attempt; one that fails ends within its budget of
                   // 19 000 ticks (204 s), before DOSBox is ended.
                   o = dos.Run({{"SET LWCLK_CONFIRM=1", false},
                                {"LWCLK.EXE -e0 -v1 -p3fe -b4 -i0 -s1 -r0"},
                                {"SHOWDATE.EXE"}},
                               240);
                   played = player.Finish();
                   return o.out.size() > 1 ? o.out[1] : std::string();
                 }));
  ASSERT_EQ(played, "");
  ASSERT_TRUE(o.finished) << Describe(o);

  const std::string &out = o.out[1];
  const std::string head = console_texts::Banner() +
                           "Settings: Port=03feh Bit=4 Invert=off Retries=0\n"
                           "          SetClock=on Verbose=on WinCrit=on\n"
                           "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 "
                           "TickLen=10000us\n"
                           "Ctrl-Break to break out ...\n"
                           "Getting DCF-77 Time\n";
  EXPECT_EQ(out.substr(0, Crlf(head).size()), Crlf(head)) << Describe(o);
  // The last lines: the mark that ends the second minute, the report and the
  // DOS clock's time before it was set ("hh:mm:ss dd.mm.yy", the year 100 or
  // more from 2000).
  const std::string report = "\r\nSynchronized!\r\n\r\nDCF-77-Time:  00:00:00 01.01.26 Thu MEZ\r\n"
                             "Local Time:   ";
  const std::size_t at = out.rfind(report);
  ASSERT_NE(at, std::string::npos) << Describe(o);
  const std::string local = out.substr(at + report.size());
  EXPECT_TRUE(local.size() >= 19 && local.size() <= 20 && local.ends_with("\r\n") &&
              local.find('\n') == local.size() - 1)
      << Describe(o);
  EXPECT_EQ(o.errorlevel[1], 0);

  // The trace runs on through the second minute: seconds 0 to 58 of each,
  // every bit as sent.
  int minute = -1;
  int decoded = 0;
  int before = 0;
  for (const TracedPulse &p : Trace(out)) {
    if (p.second < 0) {
      ++before;
      continue;
    }
    minute += p.second == 0 ? 1 : 0;
    ASSERT_GE(minute, 0);
    ASSERT_LE(minute, 1) << "a third minute in the trace";
    EXPECT_EQ(p.bit, (minute == 0 ? heldBits : secondBits)[p.second])
        << "minute " << minute << ", second " << p.second;
    ++decoded;
  }
  EXPECT_EQ(decoded, 2 * 59);
  // How early LWCLK.EXE was sampling: 4 when it saw every pulse played.
  std::cout << "pulses traced before the first minute mark: " << before << " of 4\n";
  RecordProperty("pulses_before_the_mark", before);

  // The second minute's date, not the held one's.
  EXPECT_EQ(o.out[2].substr(0, o.out[2].find('\r')), "DOS date 2026-01-01") << Describe(o);
  std::cout << "After the decode, SHOWDATE:\n" << o.out[2];
}
