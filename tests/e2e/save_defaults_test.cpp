// "-d": the settings written into the defaults block of the program file
// "lwclk.exe" in the current directory, and what a failed save leaves.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "builtin_block.h"
#include "console_texts.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

namespace fs = std::filesystem;
using console_texts::Banner;
using console_texts::Edit;
using console_texts::kUsage;

const std::string kMarker = "#### Defaults #####\n";

const std::string kNotFound = "Error: Program file LWCLK.EXE not found.\n";

std::size_t CountOf(const std::string &haystack, const std::string &needle) {
  std::size_t count = 0;
  for (std::size_t pos = 0; (pos = haystack.find(needle, pos)) != std::string::npos; ++pos) {
    ++count;
  }
  return count;
}

std::set<std::string> Entries(const std::string &dir) {
  std::set<std::string> names;
  for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Permission bits, as a number for readable failure messages.
unsigned ModeOf(const std::string &path) {
  return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

void CopyProgram(const std::string &from, const std::string &to, fs::perms mode) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, mode);
}

TEST(ProgramFileTest, MarkerLineOccursOnceInEachExecutable) {
  for (const char *program : {LWCLK_SIM, LWCLK_EXE}) {
    EXPECT_EQ(CountOf(ReadFile(program), kMarker), 1u) << program;
  }
}

// How a child is held back: as the unprivileged user, or below a file size.
struct Restriction {
  bool asNobody = false;
  long fileSizeLimit = -1;
};

constexpr uid_t kNobody = 65534;

// Standard output and status of `program` run in `cwd` under `limits`.
ProgramRun RunRestricted(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, const Restriction &limits) {
  ProgramCall call{program, args, {}, cwd};
  call.beforeStart = [limits] {
    if (limits.fileSizeLimit >= 0) {
      // Ignored, the signal of an oversized write turns into a failing write.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(limits.fileSizeLimit),
                         static_cast<rlim_t>(limits.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return false;
      }
    }
    return !limits.asNobody ||
           (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0);
  };
  return RunProgram(call);
}

class SaveDefaultsTest : public testing::Test {
protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    exe_ = dir_ + "/lwclk.exe";
    CopyProgram(LWCLK_SIM, exe_, fs::perms(0755));
    original_ = ReadFile(exe_);
    ASSERT_EQ(CountOf(original_, kMarker), 1u);
    block_ = original_.find(kMarker);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // The program file in the directory run as the program, from there.
  ProgramRun Run(const std::vector<std::string> &args) {
    return RunProgram({exe_, args, {}, dir_, 60});
  }

  // The original file with `text` and its 0x00 at the block.
  std::string WithBlock(const std::string &text) const {
    std::string image = original_;
    image.replace(block_, text.size() + 1, text + '\0');
    return image;
  }

  // A failed save: the banner, one error line naming the file, status 1, and
  // the old program file as it was, still working, with nothing beside it.
  void ExpectFailedSave(const ProgramRun &run) {
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out.rfind(Banner(), 0), 0u) << run.out;
    const std::string rest = run.out.substr(Banner().size());
    EXPECT_EQ(rest.rfind("Error: ", 0), 0u) << rest;
    EXPECT_EQ(CountOf(rest, "\n"), 1u) << rest;
    EXPECT_EQ(rest.back(), '\n') << rest;
    EXPECT_NE(rest.find("LWCLK.EXE"), std::string::npos) << rest;
    EXPECT_TRUE(ReadFile(exe_) == original_) << "the program file changed";
    EXPECT_EQ(ModeOf(exe_), 0755u);
    EXPECT_EQ(Entries(dir_), std::set<std::string>{"lwclk.exe"});
    const ProgramRun after = Run({"?"});
    EXPECT_EQ(after.out, Banner() + kUsage);
    EXPECT_EQ(after.status, 0);
  }

  std::string dir_;
  std::string exe_;
  std::string original_;
  std::size_t block_ = 0;
};

TEST_F(SaveDefaultsTest, SavedValuesAreLoadedByTheNextStart) {
  // Options before and after "-d" count alike.
  const std::string report = "Settings: Port=0279h Bit=5 Invert=on Retries=3\n"
                             "          SetClock=on Verbose=on WinCrit=on\n"
                             "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 "
                             "TickLen=10000us\n";
  const std::string usage = Edit(kUsage, {{" vV {0}", " vV {1}"}, {" rR {1}", " rR {3}"}});
  const ProgramRun save = Run({"-r3", "-d", "-v1", "?"});
  EXPECT_EQ(save.out, Banner() + report + usage);
  EXPECT_EQ(save.status, 0);

  // Only the two values changed in the file.
  EXPECT_TRUE(ReadFile(exe_) ==
              WithBlock(Edit(kBuiltInText, {{"Verbosef:         0", "Verbosef:         1"},
                                            {"Retries:          1", "Retries:          3"}})))
      << "the file differs from the expected image";
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"lwclk.exe"});

  const ProgramRun next = Run({"?"});
  EXPECT_EQ(next.out, Banner() + report + usage);
  EXPECT_EQ(next.status, 0);
}

TEST_F(SaveDefaultsTest, SavingUnchangedValuesLeavesTheFileByteIdentical) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-d", "?"},
        std::vector<std::string>{"-D", "-v0", "-s1", "-w1", "-p279", "-b5", "-i1",
                                 "-x15,150,13000,10000", "-r1", "-e45", "?"}}) {
    const ProgramRun run = Run(args);
    EXPECT_EQ(run.out, Banner() + kUsage);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ReadFile(exe_) == original_) << "the program file changed";
  }
}

TEST_F(SaveDefaultsTest, SixColumnValueRunsIntoTheHyphenLineAndBack) {
  ASSERT_EQ(Run({"-d", "-r-10000", "?"}).status, 0);
  const std::string grown =
      Edit(kBuiltInText, {{"Retries:          1\n", "Retries:      -10000\n"}});
  // 261 bytes: the 0x00 takes the first hyphen, the rest of the line stays.
  const std::string grownImage = WithBlock(grown);
  EXPECT_TRUE(ReadFile(exe_) == grownImage) << "the file differs from the expected image";
  EXPECT_EQ(grownImage.substr(block_ + 260, 21), std::string("\n\0-----------------\n\0", 21));

  const ProgramRun next = Run({"-v1", "?"});
  EXPECT_EQ(next.out, Banner() +
                          "Settings: Port=0279h Bit=5 Invert=on Retries=-10000\n"
                          "          SetClock=on Verbose=on WinCrit=on\n"
                          "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 "
                          "TickLen=10000us\n" +
                          Edit(kUsage, {{" vV {0}", " vV {1}"}, {" rR {1}", " rR {-10000}"}}));

  // Back to a value that fits: the text ends at 260 again.
  ASSERT_EQ(Run({"-d", "-r1", "?"}).status, 0);
  std::string shrunk = original_;
  shrunk[block_ + 261] = '\0';
  EXPECT_TRUE(ReadFile(exe_) == shrunk) << "the file differs from the expected image";
  EXPECT_EQ(Run({"?"}).out, Banner() + kUsage);
}

TEST_F(SaveDefaultsTest, SaveWithoutHelpGoesOnToDecode) {
  WriteFile(dir_ + "/line.txt", "ff:1s\n");
  const ProgramRun run = RunProgram({exe_,
                                     {"-w0", "-e0", "-x15,150,5", "-r0", "-d"},
                                     {{"LWCLK_SIM_LINE", dir_ + "/line.txt"}},
                                     dir_,
                                     60});
  EXPECT_EQ(run.out, Banner() + "Getting DCF-77 Time\nSynchronizing ... ");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ReadFile(exe_) ==
              WithBlock(Edit(kBuiltInText, {{"WinCritf:         1", "WinCritf:         0"},
                                            {"TimeoutTicks: 13000", "TimeoutTicks:     5"},
                                            {"Retries:          1", "Retries:          0"},
                                            {"ExtraIniDelay:   45", "ExtraIniDelay:    0"}})))
      << "the file differs from the expected image";
}

TEST_F(SaveDefaultsTest, KeepsThePermissionBits) {
  for (const fs::perms mode : {fs::perms(0700), fs::perms(0711), fs::perms(0775)}) {
    fs::permissions(exe_, mode);
    const ProgramRun run = Run({"-d", "-e7", "?"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ModeOf(exe_), static_cast<unsigned>(mode));
    EXPECT_NE(ReadFile(exe_), original_) << "nothing was saved";
  }
}

TEST_F(SaveDefaultsTest, SymbolicLinkIsFollowed) {
  fs::create_directory(dir_ + "/store");
  fs::rename(exe_, dir_ + "/store/program");
  fs::create_symlink("store/program", exe_);

  const ProgramRun run = Run({"-d", "-r3", "?"});
  EXPECT_EQ(run.out, Banner() + Edit(kUsage, {{" rR {1}", " rR {3}"}}));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(fs::is_symlink(exe_));
  EXPECT_EQ(fs::read_symlink(exe_), fs::path("store/program"));
  EXPECT_TRUE(ReadFile(dir_ + "/store/program") ==
              WithBlock(Edit(kBuiltInText, {{"Retries:          1", "Retries:          3"}})))
      << "the file named by the link differs from the expected image";
  EXPECT_EQ(ModeOf(dir_ + "/store/program"), 0755u);
  EXPECT_EQ(Entries(dir_ + "/store"), std::set<std::string>{"program"});
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"lwclk.exe", "store"}));
}

// The program runs from elsewhere; what the current directory holds under
// the name decides.
struct NotFoundCase {
  const char *name;
  void (*prepare)(const std::string &dir);
};

class ProgramFileNotFoundTest : public testing::TestWithParam<NotFoundCase> {};

TEST_P(ProgramFileNotFoundTest, ReportsAndEndsWithStatusOne) {
  const std::string dir = MakeTempDir();
  GetParam().prepare(dir);
  const std::set<std::string> before = Entries(dir);
  const std::string file = dir + "/lwclk.exe";
  const std::string bytes = fs::is_regular_file(file) ? ReadFile(file) : "";

  const ProgramRun run = RunProgram({LWCLK_SIM, {"-v1", "-d", "?"}, {}, dir, 60});
  EXPECT_EQ(run.out, Banner() +
                         "Settings: Port=0279h Bit=5 Invert=on Retries=1\n"
                         "          SetClock=on Verbose=on WinCrit=on\n"
                         "          Bit1TicksH=15 SyncTicksL=150 TimeoutTicks=13000 "
                         "TickLen=10000us\n" +
                         kNotFound);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Entries(dir), before);
  if (fs::is_regular_file(file)) {
    EXPECT_TRUE(ReadFile(file) == bytes) << "the file changed";
    EXPECT_EQ(ModeOf(file), 0444u);
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFileNotFoundTest,
    testing::Values(NotFoundCase{"NoFile", [](const std::string &) {}},
                    NotFoundCase{
                        "Directory",
                        [](const std::string &dir) { fs::create_directory(dir + "/lwclk.exe"); }},
                    NotFoundCase{"ReadOnly",
                                 [](const std::string &dir) {
                                   CopyProgram(LWCLK_SIM, dir + "/lwclk.exe", fs::perms(0444));
                                 }},
                    NotFoundCase{"DanglingLink",
                                 [](const std::string &dir) {
                                   fs::create_symlink("gone", dir + "/lwclk.exe");
                                 }}),
    [](const testing::TestParamInfo<NotFoundCase> &info) { return std::string(info.param.name); });

// A file under the name that holds no usable block goes back as it was, and
// the run goes on without a message.
TEST(SaveWithoutBlockTest, FileIsLeftAsItWas) {
  for (const std::string &bytes : {std::string("no block in this file\n"),
                                   std::string("\0\0", 2) + kMarker + "Verbosef: 1\n"}) {
    const std::string dir = MakeTempDir();
    const std::string file = dir + "/lwclk.exe";
    WriteFile(file, bytes);
    fs::permissions(file, fs::perms(0644));
    const ProgramRun run = RunProgram({LWCLK_SIM, {"-d", "-v0", "?"}, {}, dir, 60});
    EXPECT_EQ(run.out, Banner() + kUsage);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ReadFile(file) == bytes) << "the file changed";
    EXPECT_EQ(Entries(dir), std::set<std::string>{"lwclk.exe"});
    fs::remove_all(dir);
  }
}

TEST_F(SaveDefaultsTest, UnwritableDirectoryLeavesTheOldFile) {
  Restriction limits;
  if (geteuid() == 0) {
    // Root ignores permission bits: the save runs as the unprivileged user,
    // who owns the file but may not create files beside it.
    limits.asNobody = true;
    if (chown(dir_.c_str(), kNobody, kNobody) != 0 || chown(exe_.c_str(), kNobody, kNobody) != 0) {
      GTEST_SKIP() << "cannot hand the test directory to uid " << kNobody;
    }
    const ProgramRun probe = RunRestricted(exe_, {"?"}, dir_, limits);
    if (probe.status != 0) {
      GTEST_SKIP() << "uid " << kNobody << " cannot run the program in " << dir_ << " (status "
                   << probe.status << ")";
    }
  }
  fs::permissions(dir_, fs::perms(0555));
  const ProgramRun run = RunRestricted(exe_, {"-d", "-r3", "?"}, dir_, limits);
  fs::permissions(dir_, fs::perms(0700));
  ExpectFailedSave(run);
}

// A program file that is set-user-ID root runs with rights its user lacks:
// its save is made as the user could make it. Here the user may write the
// file but not the directory it lies in, so the new image cannot be put
// beside it, and the old file stays; made with root's rights, the save
// would have created and renamed a file there.
TEST_F(SaveDefaultsTest, WithRightsItsUserLacksItSavesOnlyWhereTheUserCould) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a set-user-ID root program needs root";
  }
  struct statvfs fs {};
  if (statvfs(dir_.c_str(), &fs) != 0 || (fs.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << dir_ << " is on a file system that ignores set-user-ID";
  }
  fs::permissions(dir_, fs::perms(0755));
  // Whether set-user-ID takes effect here (no container rule against it):
  // a set-user-ID copy of touch makes a file where the user may not.
  const std::string touch = dir_ + "/touch";
  std::error_code copied;
  fs::copy_file("/usr/bin/touch", touch, copied);
  Restriction limits;
  limits.asNobody = true;
  if (copied || chmod(touch.c_str(), 04755) != 0 ||
      RunRestricted(touch, {dir_ + "/probe"}, dir_, limits).status != 0 ||
      !fs::exists(dir_ + "/probe")) {
    GTEST_SKIP() << "set-user-ID programs do not take effect for uid " << kNobody << " here";
  }
  fs::remove(touch);
  fs::remove(dir_ + "/probe");
  ASSERT_EQ(chmod(exe_.c_str(), 04777), 0);

  const ProgramRun run = RunRestricted(exe_, {"-d", "-r3", "?"}, dir_, limits);
  EXPECT_EQ(run.status, 1) << run.out;
  ASSERT_EQ(run.out.rfind(Banner(), 0), 0u) << run.out;
  EXPECT_EQ(run.out.substr(Banner().size()),
            "Error: Cannot write program file LWCLK.EXE: Permission denied\n");
  EXPECT_TRUE(ReadFile(exe_) == original_) << "the program file changed";
  EXPECT_EQ(ModeOf(exe_), 04777u);
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"lwclk.exe"});
}

TEST_F(SaveDefaultsTest, FileSizeLimitLeavesTheOldFile) {
  Restriction limits;
  limits.fileSizeLimit = static_cast<long>(original_.size() / 2);
  ExpectFailedSave(RunRestricted(exe_, {"-d", "-r3", "?"}, dir_, limits));
}

// The path of a tool of libcap2-bin, or "" (then the test skips, or fails
// under CI, where the install script provides it).
std::string CapabilityTool(const char *name) {
  for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return "";
}

// The capabilities getcap shows for `file`: "" for none.
std::string CapabilitiesOf(const std::string &file) {
  const ProgramRun run = RunProgram({CapabilityTool("getcap"), {file}});
  const std::size_t space = run.out.find(' ');
  return space == std::string::npos ? "" : run.out.substr(space + 1);
}

constexpr char kUserAttribute[] = "user.lwclk-test";
constexpr char kUserValue[] = "kept";

// Gives the program file a capability (one that lets it do nothing to the
// clocks) and a user attribute; skips where the machine refuses.
class SaveKeepsAttributesTest : public SaveDefaultsTest {
protected:
  void SetUp() override {
    SaveDefaultsTest::SetUp();
    if (geteuid() != 0) {
      GTEST_SKIP() << "giving a file a capability needs root";
    }
    if (CapabilityTool("setcap").empty() || CapabilityTool("getcap").empty()) {
      if (std::getenv("LWCLK_CI") != nullptr) {
        FAIL() << "setcap and getcap (libcap2-bin) are missing";
      }
      GTEST_SKIP() << "setcap and getcap (libcap2-bin) are missing";
    }
  }

  // Owner first: a chown clears the file's capabilities.
  bool Prepare(uid_t owner) {
    if (chown(dir_.c_str(), owner, owner) != 0 || chown(exe_.c_str(), owner, owner) != 0) {
      return false;
    }
    if (setxattr(exe_.c_str(), kUserAttribute, kUserValue, sizeof kUserValue - 1, 0) != 0) {
      return false;
    }
    const ProgramRun set =
        RunProgram({CapabilityTool("setcap"), {"cap_net_bind_service+ep", exe_}});
    return set.status == 0 && CapabilitiesOf(exe_) == "cap_net_bind_service=ep\n";
  }

  std::string UserAttribute() const {
    char value[64] = {};
    const ssize_t n = getxattr(exe_.c_str(), kUserAttribute, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
  }
};

TEST_F(SaveKeepsAttributesTest, TheSavedFileKeepsItsCapabilitiesAndAttributes) {
  if (!Prepare(0)) {
    GTEST_SKIP() << "the file system of " << dir_ << " keeps no capabilities or user attributes";
  }
  const ProgramRun run = Run({"-d", "-r3", "?"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(ReadFile(exe_) == original_) << "nothing was saved";
  EXPECT_EQ(CapabilitiesOf(exe_), "cap_net_bind_service=ep\n");
  EXPECT_EQ(UserAttribute(), kUserValue);
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"lwclk.exe"});
}

// An ordinary user may save a file of his own, but may not give the new
// file a capability: the save fails and the old file keeps it.
TEST_F(SaveKeepsAttributesTest, ACapabilityThatCannotBeKeptLeavesTheOldFile) {
  if (!Prepare(kNobody)) {
    GTEST_SKIP() << "the file system of " << dir_ << " keeps no capabilities or user attributes";
  }
  Restriction limits;
  limits.asNobody = true;
  const ProgramRun run = RunRestricted(exe_, {"-d", "-r3", "?"}, dir_, limits);
  EXPECT_NE(run.out.find("security.capability"), std::string::npos) << run.out;
  ExpectFailedSave(run);
  EXPECT_EQ(CapabilitiesOf(exe_), "cap_net_bind_service=ep\n");
  EXPECT_EQ(UserAttribute(), kUserValue);
}

} // namespace
