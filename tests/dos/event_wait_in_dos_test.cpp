// A BIOS that takes every event wait and never ends one (RUNWITH /W): the
// program must not hang on it. Each interval is given its timer ticks and
// three more; then every later tick comes at once, the attempts end by
// their budget, and the delays fall back to the timer ticks.
#include <gtest/gtest.h>

#include "dos_test_support.h"
#include "e2e/console_texts.h"
#include "run_program.h"
#include "scratch_files.h"

TEST(EventWaitInDos, AnIntervalThatNeverEndsFailsTheAttemptsInsteadOfHanging) {
  REQUIRE_DOSBOX();
  DosBoxSession dos;
  dos.Copy(DosExecutable("LWCLK.EXE"), "LWCLK.EXE");
  dos.Copy(DosExecutable("RUNWITH.EXE"), "RUNWITH.EXE");
  const DosOutcome o = dos.Run({{"RUNWITH.EXE /W LWCLK.EXE -e0 -r1"}}, 60);
  ASSERT_TRUE(o.finished) << Describe(o);
  EXPECT_EQ(o.out[0], Crlf(console_texts::Banner() + "Ctrl-Break to break out ...\n"
                                                     "Getting DCF-77 Time\n") +
                          "|\bSynchronizing ... " + Crlf("Failed. Retry ...\n") +
                          "/\bSynchronizing ... ")
      << Describe(o);
  EXPECT_EQ(o.errorlevel[0], 1);
  const std::string left = ReadFile(dos.Drive() + "/RUNWITH.TXT");
  EXPECT_NE(left.find("critical begin 2 end 2\r\nevent wait free\r\n"), std::string::npos) << left;
}
