// The program's console texts, "-d" and the program-file errors, inside
// DOS: LWCLK.EXE run by DOSBox's shell, its output redirected to files.
#include <gtest/gtest.h>

#include "builtin_block.h"
#include "dos_test_support.h"
#include "e2e/console_texts.h"
#include "run_program.h"
#include "scratch_files.h"

using console_texts::Banner;
using console_texts::Edit;
using console_texts::kUsage;

namespace {

const std::string kSettings = "Settings: Port=0279h Bit=5 Invert=on Retries=1\n"
                              "          SetClock=on Verbose=on WinCrit=on\n"
                              "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 "
                              "TickLen=10000us\n";

const std::string kNotFound = "Error: Program file LWCLK.EXE not found.\n";

} // namespace

TEST(SpineInDos, ConsoleTextsByteForByteWithCrLf) {
  REQUIRE_DOSBOX();
  DosBoxSession dos;
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  const DosOutcome o = dos.Run({{"LWCLK.EXE ?"},
                                {"LWCLK.EXE -V1 /?"},
                                {"LWCLK.EXE -Q xyz -s0 -? -p"},
                                {"LWCLK.EXE -x15,170 -p3BC -e7 ?"}});
  ASSERT_TRUE(o.finished) << Describe(o);
  EXPECT_EQ(o.out[0], Crlf(Banner() + kUsage)) << Describe(o);
  EXPECT_EQ(o.out[1], Crlf(Banner() + kSettings + Edit(kUsage, {{"vV {0}", "vV {1}"}})));
  EXPECT_EQ(o.out[2], Crlf("Error: unknown option -q !\n"
                           "Error: unknown option xyz !\n" +
                           Banner() + Edit(kUsage, {{"sS {1}", "sS {0}"}})));
  EXPECT_EQ(o.out[3], Crlf(Banner() + Edit(kUsage, {{"{0279}", "{03bc}"},
                                                    {"{  150}", "{  170}"},
                                                    {"eE {45}", "eE { 7}"}})));
  for (int level : o.errorlevel) {
    EXPECT_EQ(level, 0);
  }
}

// "-d" inside DOS rewrites the block in LWCLK.EXE (only there: the length
// and every other byte stay), the next start loads it, and saving the
// built-in values again gives back the file as built, but for the first
// hyphen behind the block, which the longer block's 0x00 took.
TEST(SpineInDos, SaveRewritesTheBlockAndTheNextStartLoadsIt) {
  REQUIRE_DOSBOX();
  DosBoxSession dos;
  const std::string built = ReadFile(DosExecutable("LWCLK.EXE"));
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  const DosOutcome first =
      dos.Run({{"LWCLK.EXE -d -r-10000 -p3fe -v1 -x16,171,12000,9766 ?"}, {"LWCLK.EXE -v0 ?"}});
  ASSERT_TRUE(first.finished) << Describe(first);
  const std::string saved = ReadFile(dos.Drive() + "/LWCLK.EXE");
  const std::string savedText = "#### Defaults #####\n"
                                "Verbosef:         1\n"
                                "SetClockf:        1\n"
                                "WinCritf:         1\n"
                                "Port:           3fe\n"
                                "Bit:              5\n"
                                "Invert:           1\n"
                                "Bit1TicksH:      16\n"
                                "SyncTicksL:     171\n"
                                "TimeoutTicks: 12000\n"
                                "TickLen:       9766\n"
                                "Retries:      -10000\n"
                                "ExtraIniDelay:   45\n";
  ASSERT_EQ(saved.size(), built.size());
  const std::size_t at = built.find(kBuiltInText);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(saved.substr(0, at), built.substr(0, at)) << "bytes before the block changed";
  EXPECT_EQ(saved.substr(at, savedText.size() + 1), savedText + std::string(1, '\0'));
  // One byte longer: its 0x00 took the first hyphen, the rest is as built.
  const std::size_t after = at + savedText.size() + 1;
  EXPECT_EQ(saved.substr(after), built.substr(after)) << "bytes behind the block changed";

  const std::string report = "Settings: Port=03feh Bit=5 Invert=on Retries=-10000\n"
                             "          SetClock=on Verbose=on WinCrit=on\n"
                             "          Bit1TicksH=16 SyncTicksL=171 TimeoutTicks=12000 "
                             "TickLen=9766us\n";
  const std::string usage = Edit(kUsage, {{"vV {0}", "vV {1}"},
                                          {"{0279}", "{03fe}"},
                                          {"rR {1}", "rR {-10000}"},
                                          {"{   15}", "{   16}"},
                                          {"{  150}", "{  171}"},
                                          {"{13000}", "{12000}"},
                                          {"{10000}", "{ 9766}"}});
  EXPECT_EQ(first.out[0], Crlf(Banner() + report + usage)) << Describe(first);
  // The second start read the saved block: only -v0 differs from it.
  EXPECT_EQ(first.out[1], Crlf(Banner() + Edit(usage, {{"vV {1}", "vV {0}"}})));

  const DosOutcome back = dos.Run({{"LWCLK.EXE -d -r1 -p279 -v0 -x15,150,13000,10000 ?"}});
  ASSERT_TRUE(back.finished) << Describe(back);
  EXPECT_EQ(back.errorlevel[0], 0);
  std::string expected = built;
  expected[at + kBuiltInText.size() + 1] = '\0';
  EXPECT_TRUE(ReadFile(dos.Drive() + "/LWCLK.EXE") == expected) << "not the file as built";
}

// A program file DOS will not open for writing (read-only), and a current
// directory without lwclk.exe: the not-found message, errorlevel 1, and
// nothing written.
TEST(SpineInDos, ReadOnlyOrMissingProgramFileIsNotFound) {
  REQUIRE_DOSBOX();
  DosBoxSession dos;
  const std::string built = ReadFile(DosExecutable("LWCLK.EXE"));
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  dos.Copy(DosExecutable("SETATTR.EXE"), "SETATTR.EXE");
  // The helper sets the attribute as a user would on DOS; DOSBox 0.74
  // takes the call and keeps nothing (it reads back as 20h, archive only),
  // so the file is made read-only on the host as well.
  dos.MakeReadOnly("LWCLK.EXE");
  const DosOutcome o = dos.Run({{"SETATTR.EXE LWCLK.EXE +R"},
                                {"LWCLK.EXE -d -r5 ?"},
                                {"MD SUB", false},
                                {"CD SUB", false},
                                {"..\\LWCLK.EXE -d -r5 ?"},
                                {"CD ..", false}});
  ASSERT_TRUE(o.finished) << Describe(o);
  EXPECT_EQ(o.errorlevel[0], 0) << Describe(o);
  RecordProperty("read_only_attribute_in_dosbox", o.out[0]);
  EXPECT_EQ(o.out[1], Crlf(Banner() + kNotFound)) << Describe(o);
  EXPECT_EQ(o.errorlevel[1], 1);
  EXPECT_EQ(o.out[4], Crlf(Banner() + kNotFound));
  EXPECT_EQ(o.errorlevel[4], 1);
  EXPECT_TRUE(ReadFile(dos.Drive() + "/LWCLK.EXE") == built) << "the program file changed";
}

// DOS has too little memory left to grow the program's block by the
// program file's size: "-d" says so, ends with errorlevel 1 and writes
// nothing.
TEST(SpineInDos, NoMemoryForTheSaveBuffer) {
  REQUIRE_DOSBOX();
  DosBoxSession dos;
  const std::string built = ReadFile(DosExecutable("LWCLK.EXE"));
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  dos.Copy(DosExecutable("RUNWITH.EXE"), "RUNWITH.EXE");
  const DosOutcome o = dos.Run({{"RUNWITH.EXE /M LWCLK.EXE -d -r7 ?"}, {"LWCLK.EXE -d -r7 ?"}});
  ASSERT_TRUE(o.finished) << Describe(o);
  const std::string left = ReadFile(dos.Drive() + "/RUNWITH.TXT");
  ASSERT_NE(left.find("hog yes"), std::string::npos) << left;
  EXPECT_EQ(o.out[0], Crlf(Banner() + "Error: malloc failed\n")) << Describe(o);
  EXPECT_EQ(o.errorlevel[0], 1);
  // With the memory back, the same save goes through.
  EXPECT_EQ(o.errorlevel[1], 0);
  EXPECT_EQ(ReadFile(dos.Drive() + "/LWCLK.EXE").size(), built.size());
  EXPECT_NE(ReadFile(dos.Drive() + "/LWCLK.EXE"), built);
}
