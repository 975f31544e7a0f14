// The program's start-up, command line, help and attempt loop, seen from
// outside: the whole of standard output and the exit status.
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "console_texts.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

using console_texts::Banner;
using console_texts::Edit;
using console_texts::kUsage;
using console_texts::Replace;

// The report with nothing but verbose changed from the built-in settings. It fits only runs
// without other options; tests that pass -r0, -w0 or -x spell out their own text, since those
// values appear here too.
const std::string kReportBuiltInVerbose =
    "Settings: Port=0279h Bit=5 Invert=on Retries=1\n"
    "          SetClock=on Verbose=on WinCrit=on\n"
    "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 TickLen=10000us\n";

// The other tests take the banner from Banner(), so this one checks the text itself, and that the
// simulator and LWCLK_EXE print the same bytes for "?".
TEST(BannerTest, OneLineNamingTheProgramThenTheUsage) {
  const std::string &banner = Banner();
  // A search with rfind from position 0 can match only at index 0, so this is a prefix test.
  EXPECT_EQ(banner.rfind("lwclk", 0), 0u) << banner;
  // Something has to follow the name on the line: the bare name and its newline would not be
  // enough.
  EXPECT_GT(banner.size(), std::string("lwclk\n").size());
  for (const char *program : {LWCLK_SIM, LWCLK_EXE}) {
    const ProgramRun run = RunProgram({program, {"?"}, {}, "", 60});
    EXPECT_EQ(run.out, banner + kUsage) << program;
    EXPECT_EQ(run.status, 0) << program;
  }
}

// One command line that ends in help. The expected output is beforeBanner, the banner and
// afterBanner in that order, so a case never spells out the banner.
struct HelpCase {
  const char *name;
  std::vector<std::string> args;
  std::string beforeBanner; // option errors come while the options are read
  std::string afterBanner;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HelpCase. Without it, a failing case would be shown as a dump of the object's bytes.
void PrintTo(const HelpCase &c, std::ostream *os) {
  *os << c.name;
}

class HelpTest : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, PrintsBannerAndUsageAndEnds) {
  const HelpCase &c = GetParam();
  const std::string dir = MakeTempDir();
  const std::string log = dir + "/sim.log";
  const ProgramRun run = RunProgram({LWCLK_SIM, c.args, {{"LWCLK_SIM_LOG", log}}, dir});
  EXPECT_EQ(run.out, c.beforeBanner + Banner() + c.afterBanner);
  EXPECT_EQ(run.status, 0);
  // Option errors belong to standard output, so even the cases with unknown options must leave
  // standard error empty.
  EXPECT_EQ(run.err, "");
  // Help ends the program before the Ctrl-Break handler and any attempt.
  ASSERT_TRUE(std::filesystem::exists(log));
  // The checks below look for names that must be absent and would also hold for an empty text.
  // That is why the log's existence is asserted first.
  const std::string events = ReadFile(log);
  EXPECT_EQ(events.find("BreakHandlerInstalled"), std::string::npos) << events;
  EXPECT_EQ(events.find("Arm"), std::string::npos) << events;
  EXPECT_EQ(events.find("CursorHidden"), std::string::npos) << events;
  std::filesystem::remove_all(dir);
}

// The usage shows the settings in force when help is reached, so options ahead of "?" change the
// values in braces: -P3BC turns {0279} into {03bc}. EveryPlaceholder gives each option it sets a
// different number, some beyond on and off such as -s2 and -i4, so two swapped placeholders would
// show. The lambda at the end makes the test names, so each case name must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelpTest,
    testing::Values(
        HelpCase{"Question", {"?"}, "", kUsage}, HelpCase{"SlashQuestion", {"/?"}, "", kUsage},
        HelpCase{"MinusQuestion", {"-?"}, "", kUsage},
        HelpCase{"MinusQuestionWithText", {"-?XYZ"}, "", kUsage},
        HelpCase{"VerboseReportBeforeUsage",
                 {"-v1", "?"},
                 "",
                 kReportBuiltInVerbose + Replace(kUsage, " vV {0}", " vV {1}")},
        HelpCase{"UpperCaseOptions",
                 {"-V1", "-S0", "-W0", "-I0", "-P3BC", "-B7", "-X1,2,3,4", "-R-2", "?"},
                 "",
                 "Settings: Port=03bch Bit=7 Invert=off Retries=-2\n"
                 "          SetClock=off Verbose=on WinCrit=off\n"
                 "          Bit1TicksH=1 SyncTicksL=2 TimeoutTicks=3 TickLen=4us\n" +
                     Edit(kUsage, {{" sS {1}", " sS {0}"},
                                   {" vV {0}", " vV {1}"},
                                   {" wW {1}", " wW {0}"},
                                   {" pP {0279}", " pP {03bc}"},
                                   {" bB {5}", " bB {7}"},
                                   {" iI {1}", " iI {0}"},
                                   {" rR {1}", " rR {-2}"},
                                   {"{   15}", "{    1}"},
                                   {"{  150}", "{    2}"},
                                   {"{13000}", "{    3}"},
                                   {"{10000}", "{    4}"}})},
        // Each placeholder gets its own setting, with the widths of the text.
        HelpCase{"EveryPlaceholder",
                 {"-s2", "-w3", "-p3bc", "-b6", "-i4", "-r17", "-x11,22,33,44", "-e8", "?"},
                 "",
                 "\n"
                 "Usage: lwclk [-option]\n"
                 "Option {val} Description [Example]:\n"
                 " ?           Help (no DCF-operations, but only -d possible)\n"
                 " d           set & save <D>efault settings\n"
                 " sS {2}      <S>et Clock (DOS&RTC) [-s0 = don't set, -s1 = set]\n"
                 " vV {0}      <V>erbose [-v0 = off, -v1 = on]\n"
                 " wW {3}      <W>indows Support [-w0 = off, -w1 = on]\n"
                 " pP {03bc}   <P>ort Hex-Address [-p279 = 0279h = LPT2]\n"
                 " bB {6}      <B>it  0-7         [-b5   = Bit 5 = Paper Empty]\n"
                 " iI {4}      <I>nvert Portbit [-i0 = don't invert, -i1 = invert]\n"
                 " rR {17}      # of <R>etries [-r1 = 1 Retry on Failure]\n"
                 " xH,S,T,L    e<X>tended Settings [-x15,170,13000,10000]\n"
                 "    {   11}      H min. ticks <H>igh for logical 1\n"
                 "    {   22}      S min. ticks low for <S>ync\n"
                 "    {   33}      T min. ticks for <T>imeout\n"
                 "    {   44}      L tick <L>ength in microseconds\n"
                 " eE { 8}     <E>xtra initial delay [-e45 = 45s] - useful it with -w1\n"
                 "\n"},
        HelpCase{"OptionErrorsInLowerCaseBeforeBanner",
                 {"-Z", "/?X", "?"},
                 "Error: unknown option -z !\nError: unknown option /?x !\n",
                 kUsage},
        // A value apart from its letter is not taken, and is an error of its own.
        HelpCase{"SeparateValue", {"-s", "0", "?"}, "Error: unknown option 0 !\n", kUsage},
        // Help with Windows support on still installs no handler.
        HelpCase{"WindowsSupportOn", {"-w1", "-?"}, "", kUsage}),
    [](const testing::TestParamInfo<HelpCase> &info) { return std::string(info.param.name); });

// Runs of the attempt loop on the simulated PC with a receiver line that never
// pulses, so that every attempt fails quickly and always the same way.
class AttemptLoopTest : public testing::Test {
protected:
  // Runs before each test, so no test sees another's files. The directory must come first because
  // the line file and the log both lie in it.
  void SetUp() override {
    dir_ = MakeTempDir();
    WriteFile(dir_ + "/line.txt", "ff:1s\n");
  }
  // GoogleTest calls this after a failed assertion too, so the directory goes away in either case.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The caller's options follow the fixed ones. A budget of n ticks takes n + 2 samples, so the 5
  // in -x ends an attempt at tick 6, which is 60 ms of virtual time at 10000 us a tick.
  ProgramRun Run(std::vector<std::string> args) {
    // 7 samples per attempt, no initial delay.
    std::vector<std::string> all = {"-e0", "-x15,150,5"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(
        {LWCLK_SIM, all, {{"LWCLK_SIM_LINE", dir_ + "/line.txt"}, {"LWCLK_SIM_LOG", Log()}}, dir_});
  }
  std::string Log() const { return dir_ + "/sim.log"; }
  std::string Events() const { return ReadFile(Log()); }

  // Shared by all runs of one test, which therefore use the same line file and the same log path.
  std::string dir_;
};

// In quiet mode a failed attempt leaves its line open; the next message
// continues it.
const std::string kFirst = "Getting DCF-77 Time\nSynchronizing ... ";
// What each further attempt adds. The last failure prints nothing, so n retries give kFirst and
// then n times this text.
const std::string kRetry = "Failed. Retry ...\nSynchronizing ... ";

// The first attempt is not a retry, so -r2 makes three. A negative number leaves no attempt at
// all: not even "Getting DCF-77 Time" appears, and the status is still 1 because no time was
// received.
TEST_F(AttemptLoopTest, RetriesGiveTheNumberOfAttempts) {
  struct Case {
    const char *retries;
    std::string output;
  };
  for (const Case &c :
       {Case{"-r0", kFirst}, Case{"-r1", kFirst + kRetry}, Case{"-r2", kFirst + kRetry + kRetry},
        Case{"-r-1", ""}, Case{"-r-32768", ""}}) {
    // -w0 keeps out the Ctrl-Break notice and the progress mark of the one-second wait, which
    // would otherwise stand among the expected texts.
    const ProgramRun run = Run({"-w0", c.retries});
    EXPECT_EQ(run.out, Banner() + c.output) << c.retries;
    EXPECT_EQ(run.status, 1) << c.retries;
  }
}

// 32767 is the largest signed 16-bit value and asks for 32768 attempts, a count that no longer
// fits that type. A counter that wrapped to a negative number would make no attempt or never end.
TEST_F(AttemptLoopTest, LargestRetriesMakesOneAttemptMoreAndEnds) {
  std::string expected = Banner() + kFirst;
  for (int i = 0; i < 32767; ++i) {
    expected += kRetry;
  }
  const ProgramRun run = Run({"-w0", "-r32767"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.signal, 0);
  // Compared inside EXPECT_TRUE so that a mismatch reports two sizes instead of both texts: 32767
  // retries of 36 bytes each come to more than a megabyte.
  EXPECT_TRUE(run.out == expected)
      << "output of " << run.out.size() << " bytes, expected " << expected.size();
}

// Both errors come ahead of the banner, and the valid -r0 beside them still counts: one attempt is
// made. The status 1 comes from that attempt failing, as it does without the bad options.
TEST_F(AttemptLoopTest, OptionErrorDoesNotStopTheRun) {
  const ProgramRun run = Run({"-w0", "-r0", "-Q", "junk"});
  EXPECT_EQ(run.out,
            "Error: unknown option -q !\nError: unknown option junk !\n" + Banner() + kFirst);
  EXPECT_EQ(run.status, 1);
}

TEST_F(AttemptLoopTest, CtrlBreakNoticeOnlyWithWindowsSupport) {
  // Verbose: after the banner and the settings report, before the first attempt.
  ProgramRun run = Run({"-w1", "-v1", "-r0"});
  // Verbose mode writes a line per pulse and no "Synchronizing ... ", so on a line without pulses
  // the output stops after "Getting DCF-77 Time". The wait's progress mark is absent here as well.
  EXPECT_EQ(run.out, Banner() +
                         "Settings: Port=0279h Bit=5 Invert=on Retries=0\n"
                         "          SetClock=on Verbose=on WinCrit=on\n"
                         "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=5 TickLen=10000us\n"
                         "Ctrl-Break to break out ...\n"
                         "Getting DCF-77 Time\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(Events().find("BreakHandlerInstalled"), std::string::npos) << Events();

  // Quiet: directly after the banner. (The one-second wait before the
  // sampling shows one progress mark.)
  run = Run({"-w1", "-r0"});
  // The mark is the spinner's first frame; its backspace puts the cursor back on it, so the next
  // text overwrites it.
  EXPECT_EQ(run.out, Banner() + "Ctrl-Break to break out ...\n" + "Getting DCF-77 Time\n" + "|\b" +
                         "Synchronizing ... ");
  EXPECT_EQ(run.status, 1);

  run = Run({"-w0", "-v1", "-r0"});
  EXPECT_EQ(run.out, Banner() +
                         "Settings: Port=0279h Bit=5 Invert=on Retries=0\n"
                         "          SetClock=on Verbose=on WinCrit=off\n"
                         "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=5 TickLen=10000us\n"
                         "Getting DCF-77 Time\n");
  EXPECT_EQ(run.status, 1);
  // The log path is the one the two -w1 runs used, and those installed the handler. This check
  // therefore relies on each run starting the log afresh, and Events() has to be read before the
  // next Run.
  EXPECT_EQ(Events().find("BreakHandlerInstalled"), std::string::npos) << Events();
}

} // namespace
