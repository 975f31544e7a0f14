// A live minute in DOSBox: the tests' DCF77 encoder plays into COM1 in real
// time, LWCLK.EXE reads it at port 3FEh (CTS, bit 4, not inverted) with the
// BIOS event wait as its tick clock, decodes it and sets the clocks.
#include <gtest/gtest.h>
#include <map>
#include <regex>

#include "dcf77_signal.h"
#include "dos_test_support.h"
#include "e2e/console_texts.h"
#include "pulse_trace.h"
#include "run_program.h"
#include "scratch_files.h"
#include "serial_line_player.h"

namespace {

struct LiveCase {
  const char *name;
  const char *program;  // LWCLK.EXE, or LWCLKLOG.EXE with its clock-request record
  const char *refuse;   // RUNWITH's options (refused clocks, midnight), or "" (not under RUNWITH)
  DcfMinute decoded;    // the minute the telegram announces, shown at its mark
  const char *report;   // the DCF-77-Time line
  const char *refusals; // the lines for refused clocks behind the report
  int errorlevel;
  bool dateSet;                      // the DOS date afterwards is the decoded one (or it is not)
  std::vector<std::string> requests; // LWCLKLOG.EXE: the clock requests, in order
  const char *midnight = "";         // RUNWITH's line on midnight (with /N), or ""
};

// Seconds 52 to 59 of a minute (the program finds the minute mark after
// them), the decoded minute's telegram whole, and the next minute's first
// seconds, whose first pulse completes the decode.
std::vector<LineSecond> Signal(const DcfMinute &decoded, const Telegram &sent) {
  const LineShape shape;
  std::vector<LineSecond> seconds = Seconds(sent, shape, 52, 59);
  Append(seconds, Seconds(sent, shape));
  Append(seconds, Seconds(EncodeTelegram(NextMinute(decoded)), shape, 0, 2));
  return seconds;
}

void PrintTo(const LiveCase &c, std::ostream *os) {
  *os << c.name;
}

class LiveDecode : public testing::TestWithParam<LiveCase> {};

// One live run: what DOSBox printed, and the files that the run left.
struct LiveRun {
  DosOutcome o;
  std::string played;   // the player's failure, or ""
  long latenessUs = 0;  // the latest edge behind its deadline
  std::string runWith;  // RUNWITH.TXT
  std::string requests; // LWCLKREQ.LOG
};

LiveRun RunLive(const LiveCase &c, const Telegram &sent) {
  SerialLinePlayer player;
  LiveRun run;
  if (player.Port() == 0) {
    run.played = player.Finish();
    return run;
  }
  DosBoxSession dos;
  dos.Copy(DosExecutable(c.program), "LWCLK.EXE");
  dos.Copy(DosExecutable("SHOWDATE.EXE"), "SHOWDATE.EXE");
  dos.ConnectSerial(player.Port());
  player.Play(SerialLinePlayer::StepsOf(Signal(c.decoded, sent)), 1000);
  // One attempt: one that fails ends within its budget of 13 000 ticks
  // (140 s), before DOSBox is ended, so its output is kept.
  const std::string command = "LWCLK.EXE -e0 -v1 -p3fe -b4 -i0 -s1 -r0";
  if (*c.refuse != '\0') {
    dos.Copy(DosExecutable("RUNWITH.EXE"), "RUNWITH.EXE");
  }
  run.o = dos.Run(
      {{*c.refuse != '\0' ? std::string("RUNWITH.EXE ") + c.refuse + " " + command : command},
       {"SHOWDATE.EXE"}},
      200);
  run.played = player.Finish();
  run.latenessUs = player.WorstLatenessMicros();
  run.runWith = ReadFile(dos.Drive() + "/RUNWITH.TXT");
  run.requests = ReadFile(dos.Drive() + "/LWCLKREQ.LOG");
  return run;
}

} // namespace

TEST_P(LiveDecode, DecodesTheMinuteAndSetsTheDosDate) {
  REQUIRE_DOSBOX();
  const LiveCase &c = GetParam();
  const Telegram sent = EncodeTelegram(c.decoded);

  // A run in which DOSBox lost emulated time is run again, twice at most.
  LiveRun run;
  RecordProperty("runs", RunWhileDosBoxLosesTime([&] {
                   run = RunLive(c, sent);
                   return run.o.out.empty() ? std::string() : run.o.out[0];
                 }));
  const DosOutcome &o = run.o;
  ASSERT_EQ(run.played, "");
  ASSERT_TRUE(o.finished) << Describe(o);
  RecordProperty("worst_edge_lateness_us", std::to_string(run.latenessUs));

  const std::string &out = o.out[0];
  const std::string head = console_texts::Banner() +
                           "Settings: Port=03feh Bit=4 Invert=off Retries=0\n"
                           "          SetClock=on Verbose=on WinCrit=on\n"
                           "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 "
                           "TickLen=10000us\n"
                           "Ctrl-Break to break out ...\n"
                           "Getting DCF-77 Time\n";
  EXPECT_EQ(out.substr(0, Crlf(head).size()), Crlf(head)) << Describe(o);
  const std::regex tail(std::string("\r\nDCF-77-Time:  ") + c.report +
                        "\r\nLocal Time:   \\d\\d:\\d\\d:\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\r\n" +
                        Crlf(c.refusals) + "$");
  EXPECT_TRUE(std::regex_search(out, tail)) << Describe(o);
  EXPECT_EQ(o.errorlevel[0], c.errorlevel);
  if (*c.refuse != '\0') {
    // The normal end, too, hands back the critical section and the event wait.
    EXPECT_NE(run.runWith.find("critical begin 1 end 1\r\nevent wait free\r\n"), std::string::npos)
        << run.runWith;
  }
  if (*c.midnight != '\0') {
    // Midnight came once, during the wait named, and the flag that gives
    // DOS its new day is still there for DOS.
    EXPECT_NE(run.runWith.find(std::string(c.midnight) + "\r\n"), std::string::npos) << run.runWith;
  }

  // Every pulse after the minute mark carries its bit as sent. Each length
  // (of every pulse, and of the gap before each pulse after the mark) reads
  // as the ticks that 11 periods per tick give: its length over 10.742 ms,
  // rounded down or up by the sampling phase; the serial line's delivery
  // may move an edge by up to one tick more, rarely.
  std::map<int, std::vector<int>> ticksByMs; // measured lengths, by the length played
  int decodedPulses = 0;
  for (const TracedPulse &p : Trace(out)) {
    ticksByMs[p.bit == 1 ? 200 : 100].push_back(p.high);
    if (p.second >= 0) {
      ++decodedPulses;
      EXPECT_EQ(p.bit, sent[p.second]) << "second " << p.second;
      const int before = p.second == 0 ? 58 : p.second - 1;
      const int gapMs = (p.second == 0 ? 2000 : 1000) - (sent[before] == 1 ? 200 : 100);
      ticksByMs[gapMs].push_back(p.low);
    }
  }
  EXPECT_EQ(decodedPulses, 59) << "seconds 0 to 58 of the decoded minute";
  for (const auto &[ms, ticks] : ticksByMs) {
    const int fewest = FewestTicks(ms);
    std::map<int, int> histogram;
    int usual = 0;
    for (const int t : ticks) {
      ++histogram[t];
      usual += t == fewest || t == fewest + 1 ? 1 : 0;
      EXPECT_GE(t, fewest - 1) << ms << " ms";
      EXPECT_LE(t, fewest + 2) << ms << " ms";
    }
    EXPECT_GE(usual * 10, static_cast<int>(ticks.size()) * 9) << ms << " ms";
    std::string shown;
    for (const auto &[t, n] : histogram) {
      shown += " " + std::to_string(t) + "x" + std::to_string(n);
    }
    std::cout << ms << " ms read as ticks:" << shown << "\n";
    RecordProperty("ticks_" + std::to_string(ms) + "ms", shown);
  }

  char decodedDate[32];
  std::snprintf(decodedDate, sizeof decodedDate, "DOS date %04d-%02d-%02d", c.decoded.year,
                c.decoded.month, c.decoded.day);
  EXPECT_EQ(o.out[1].substr(0, o.out[1].find('\r')) == decodedDate, c.dateSet) << Describe(o);
  RecordProperty("clocks_afterwards", o.out[1]);
  std::cout << "After the decode, SHOWDATE:\n" << o.out[1];

  // Each request was made, in order; DOSBox answers all of them as taken,
  // and what it then reads back shows which it acted on.
  if (!c.requests.empty()) {
    const std::string &log = run.requests;
    std::cout << "LWCLKREQ.LOG:\n" << log;
    RecordProperty("clock_requests", log);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
      lines.push_back(log.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), c.requests.size()) << log;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, c.requests[i].size()), c.requests[i]) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    InDosBox, LiveDecode,
    testing::Values(
        LiveCase{"SummerTime2024",
                 "LWCLK.EXE",
                 "",
                 [] {
                   DcfMinute m = At(2024, 7, 14, 13, 5);
                   m.summer = true;
                   return m;
                 }(),
                 "13:05:00 14.07.24 Sun MESZ",
                 "",
                 0,
                 true,
                 {}},
        // The debugging build's record shows each request made, and what
        // DOSBox then reads back: it takes the date and answers the time and
        // the RTC requests as done without acting on them.
        LiveCase{"LastMinuteOf1999",
                 "LWCLKLOG.EXE",
                 "",
                 At(1999, 12, 31, 23, 59),
                 "23:59:00 31.12.99 Fri MEZ",
                 "",
                 0,
                 true,
                 {"SetDosTime 23 59 0 0 -> accepted; reads ",
                  "SetRtcTime 23 59 00 00 -> accepted; reads ",
                  "SetDosDate 1999 12 31 -> accepted; reads 1999-12-31",
                  "SetRtcDate 19 99 12 31 -> accepted; reads "}},
        // The RTC refused (carry set): each request says so, the DOS clock
        // is set, and the run still counts as a success. It samples across
        // midnight: the BIOS's tick count goes back to 0 from 1800B0h (as
        // an AT BIOS has it; DOSBox's own count runs on) 40 ticks after the
        // start, a second into the sampling.
        LiveCase{"RtcRefusedAcrossMidnight",
                 "LWCLK.EXE",
                 "/R /N40",
                 At(2000, 2, 29, 12, 0),
                 "12:00:00 29.02.00 Tue MEZ",
                 "Error: Could not set the RTC time.\nError: Could not set the RTC date.\n",
                 0,
                 true,
                 {},
                 "midnight 1 during a wait of 10000 us, flag 01"},
        // No decoded minute has a date that DOS refuses (years 1980 to 2079,
        // each day checked against its month), so DOS is made to refuse
        // (AL = FFh): every request is still made, and the status is 1.
        // Midnight comes 15 ticks after the start, inside the initial
        // delay's one second.
        LiveCase{"AllClocksRefusedMidnightInTheDelay",
                 "LWCLK.EXE",
                 "/T /D /R /N15",
                 At(2079, 12, 31, 23, 59),
                 "23:59:00 31.12.79 Sun MEZ",
                 "Error: Could not set the DOS time.\nError: Could not set the RTC time.\n"
                 "Error: Could not set the DOS date.\nError: Could not set the RTC date.\n",
                 1,
                 false,
                 {},
                 "midnight 1 during a wait of 1000977 us, flag 01"}),
    [](const testing::TestParamInfo<LiveCase> &info) { return info.param.name; });
