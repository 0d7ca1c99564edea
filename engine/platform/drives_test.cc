/*
 * Checks the drive map in both directions: from the working directory to a drive number and a
 * drive-style directory, and from a drive path to a host path. The fixture builds a fresh
 * directory tree for each test; a test then sets a map over it, changes directory where the
 * current drive matters, and compares the answers with paths built from the tree's root. The map
 * and the working directory belong to the whole process, so both go through the setup object.
 */
#include "engine/platform/drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// A temporary tree with two drive roots, c/ and d/, and a few directories inside them.
class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbolic links are resolved first because drives are matched as path prefixes of the working
    // directory; a temporary path leading through a link could otherwise differ from it.
    root_ = fs::canonical(temp_.path()).string();
    for (const char* dir : {"c/work/sub", "c/cd", "d/games", "dd", "c/a\\b", "c/a/b"})
      fs::create_directories(root_ + "/" + dir);
  }
  void touch(const std::string& relative) { std::ofstream(root_ + "/" + relative) << "x"; }
  std::string drives() const { return "C=" + root_ + "/c;D=" + root_ + "/d"; }

  testing::TempDir temp_;
  // Declared after temp_, so it is destroyed first, while the temporary directory object still
  // exists.
  testing::DriveSetup setup_;
  std::string root_;
};

TEST_F(DrivesTest, WithoutMapDriveCIsHostRoot) {
  setup_.map(std::nullopt);
  setup_.chdir(root_ + "/c/work");
  // Drive numbers here count from 0 = A, but host_current_directory counts from 1 = A, so C: is 2
  // here and 3 there.
  EXPECT_EQ(host_current_drive(), 2);
  std::string dir;
  ASSERT_TRUE(host_current_directory(0, &dir));
  // With C: at "/", the whole host path is reported without its leading slash: /tmp/x becomes
  // TMP\X\C\WORK.
  std::string expected = root_.substr(1) + "/C/WORK";
  for (char& c : expected) c = c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  EXPECT_EQ(dir, expected);
  EXPECT_FALSE(host_current_directory(4, &dir)) << "D: is not mapped";
}

TEST_F(DrivesTest, MapWithoutCStillHasCAtHostRoot) {
  setup_.map("D=" + root_ + "/d");
  setup_.chdir(root_ + "/c");
  EXPECT_EQ(host_current_drive(), 2);
  std::string dir;
  EXPECT_TRUE(host_current_directory(3, &dir));
}

struct CurrentCase {
  const char* working_dir;  // below the temporary root
  int drive;                // expected current drive, 0 = A
  const char* c_dir;        // expected current directory of C:, nullptr when none
  const char* d_dir;        // expected current directory of D:
};

// DrivesTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CurrentDirectoryTest : public DrivesTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(CurrentDirectoryTest, ReportsDriveAndDirectories) {
  const CurrentCase& c = GetParam();
  setup_.map(drives());
  setup_.chdir(root_ + "/" + c.working_dir);
  EXPECT_EQ(host_current_drive(), c.drive);
  std::string dir;
  EXPECT_EQ(host_current_directory(3, &dir), c.c_dir != nullptr);
  if (c.c_dir) {
    EXPECT_EQ(dir, c.c_dir);
  }
  ASSERT_TRUE(host_current_directory(4, &dir));
  EXPECT_EQ(dir, c.d_dir);
  // Drive 0 must answer as the current drive does, including its failure: in "dd" the current
  // drive falls back to C:, yet the directory is not below c.
  ASSERT_EQ(host_current_directory(0, &dir), (c.drive == 2 ? c.c_dir : c.d_dir) != nullptr);
  EXPECT_FALSE(host_current_directory(5, &dir)) << "E: is not mapped";
  // Z: is 26, so 27 is the first number past the letters.
  EXPECT_FALSE(host_current_directory(27, &dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentDirectoryTest,
    ::testing::Values(CurrentCase{"c", 2, "", ""},                 // the root: ""
                      CurrentCase{"c/work/sub", 2, "WORK\\SUB", ""},
                      CurrentCase{"d/games", 3, "", "GAMES"},      // another drive reports its root
                      CurrentCase{"dd", 2, nullptr, ""},           // "d" is no prefix of "dd"
                      // A backslash inside a name has no drive-path spelling: "A\B" would
                      // name c/a/b, another directory.
                      CurrentCase{"c/a\\b", 2, nullptr, ""}));

TEST_F(DrivesTest, LongestMappedPrefixWins) {
  // Both host directories are prefixes of the working directory; D: wins as the longer, leaving
  // only SUB below it.
  setup_.map("C=" + root_ + ";D=" + root_ + "/c/work");
  setup_.chdir(root_ + "/c/work/sub");
  EXPECT_EQ(host_current_drive(), 3);
  std::string dir;
  ASSERT_TRUE(host_current_directory(0, &dir));
  EXPECT_EQ(dir, "SUB");
}

TEST_F(DrivesTest, MalformedEntriesAreIgnoredAndLettersFold) {
  // In turn: no '=', no letter, a digit as letter, a valid lower-case entry, an empty entry, and a
  // letter without a directory.
  setup_.map("junk;=x;9=/tmp;d=" + root_ + "/d;;E=");
  setup_.chdir(root_ + "/d/games");
  EXPECT_EQ(host_current_drive(), 3);
  std::string dir;
  EXPECT_FALSE(host_current_directory(5, &dir));
}

TEST_F(DrivesTest, MapPathFindsComponentsIgnoringCase) {
  touch("c/work/Files.db");
  setup_.map(drives());
  std::string host;
  ASSERT_TRUE(host_map_path("C:\\WORK\\FILES.DB", &host));
  EXPECT_EQ(host, root_ + "/c/work/Files.db");
  ASSERT_TRUE(host_map_path("D:\\GAMES", &host));
  EXPECT_EQ(host, root_ + "/d/games");
  // A lower-case drive letter and forward slashes work too, and the trailing slash is dropped.
  ASSERT_TRUE(host_map_path("c:/work/sub/", &host));
  EXPECT_EQ(host, root_ + "/c/work/sub");
}

// Needs a host file system that tells case apart, or the three names would be one file.
TEST_F(DrivesTest, ExactEntryBeatsCaseFoldedOnes) {
  touch("c/work/files.db");
  touch("c/work/FILES.DB");
  touch("c/work/Files.DB");
  setup_.map(drives());
  std::string host;
  ASSERT_TRUE(host_map_path("C:\\WORK\\files.db", &host));
  EXPECT_EQ(host, root_ + "/c/work/files.db");
  // No exact match here, so byte order decides: 'F' sorts before 'f', and 'I' before 'i', which
  // puts FILES.DB ahead of Files.DB.
  ASSERT_TRUE(host_map_path("C:\\WORK\\fILES.db", &host));
  EXPECT_EQ(host, root_ + "/c/work/FILES.DB") << "first in byte order";
}

// Mapping succeeds for a path that does not exist; the failure comes when host_open tries to open
// it.
TEST_F(DrivesTest, MissingComponentIsKeptAsWritten) {
  setup_.map(drives());
  std::string host;
  ASSERT_TRUE(host_map_path("C:\\NOWHERE\\X.DB", &host));
  EXPECT_EQ(host, root_ + "/c/NOWHERE/X.DB");
  EXPECT_FALSE(fs::exists(host)) << "nothing is created";
}

TEST_F(DrivesTest, DotComponentsStayInsideTheDrive) {
  setup_.map(drives());
  std::string host;
  // SUB and WORK are each undone by one "..", which ends at the drive's root, and CD is then found
  // as cd.
  ASSERT_TRUE(host_map_path("C:\\WORK\\.\\SUB\\..\\..\\CD", &host));
  EXPECT_EQ(host, root_ + "/c/cd");
  // Refused although the host has d/games beside c: ".." may not climb above the drive's root.
  EXPECT_FALSE(host_map_path("C:\\..\\D\\GAMES", &host));
  EXPECT_FALSE(host_map_path("C:\\WORK\\..\\..", &host));
}

TEST_F(DrivesTest, UnmappedDriveCannotBeMapped) {
  setup_.map(drives());
  std::string host;
  EXPECT_FALSE(host_map_path("E:\\X.DB", &host));
  // A digit before the colon is refused too, not passed through as a host path.
  EXPECT_FALSE(host_map_path("1:\\X.DB", &host));
}

TEST_F(DrivesTest, HostPathsPassUnchanged) {
  setup_.map(drives());
  std::string host;
  ASSERT_TRUE(host_map_path("/some/host/File.DB", &host));
  EXPECT_EQ(host, "/some/host/File.DB");
  ASSERT_TRUE(host_map_path("relative.db", &host));
  EXPECT_EQ(host, "relative.db");
}

TEST_F(DrivesTest, FindEntryInWorkingDirectory) {
  touch("c/VORSA.CFG");
  std::string found;
  ASSERT_TRUE(host_find_entry(root_ + "/c", "vorsa.cfg", &found));
  EXPECT_EQ(found, root_ + "/c/VORSA.CFG");
  EXPECT_FALSE(host_find_entry(root_ + "/d", "vorsa.cfg", &found));
  // A directory that does not exist gives the same false as one without the entry.
  EXPECT_FALSE(host_find_entry(root_ + "/none", "vorsa.cfg", &found));
}

}  // namespace
}  // namespace vorsa
