#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/db/db_internal.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Drives C: and D: on two temporary directories; the working directory is C:\WORK unless a
// test moves it.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(temp_.path()).string();
    fs::create_directories(root_ + "/c/work");
    fs::create_directories(root_ + "/d/games");
    setup_.map("C=" + root_ + "/c;D=" + root_ + "/d");
    setup_.chdir(root_ + "/c/work");
  }

  // The resolved path, or "FAIL".
  static std::string resolve(const std::string& name, int limit = kResolvedPathLimit) {
    char out[256];
    return db_resolve_name(name.c_str(), out, limit) ? std::string(out) : "FAIL";
  }
  static std::string data_path(const std::string& name) {
    char out[kResolvedPathLimit];
    return db_data_file_path(name.c_str(), out, kResolvedPathLimit) ? std::string(out) : "FAIL";
  }
  static std::string index_path(const std::string& name) {
    char out[kResolvedPathLimit];
    return db_index_file_path(name.c_str(), out, kResolvedPathLimit) ? std::string(out) : "FAIL";
  }

  testing::TempDir temp_;
  testing::DriveSetup setup_;
  std::string root_;
};

struct ResolveCase {
  std::string name;
  std::string resolved;  // "FAIL" when the resolution fails
};

// Working directory C:\WORK.
const ResolveCase kResolveCases[] = {
    {"data/files", "C:\\WORK\\DATA\\FILES"},
    {"..\\cat.dat", "C:\\CAT.DAT"},
    {"C:\\WORK\\FILES", "C:\\WORK\\FILES"},
    {"c:/work/files.db", "C:\\WORK\\FILES.DB"},
    {"files", "C:\\WORK\\FILES"},
    {"d:files", "D:\\FILES"},               // D: is not current: its root
    {"c:files", "C:\\WORK\\FILES"},
    {"a.b.c", "C:\\WORK\\A.B.C"},           // base name A.B, extension .C
    {"files.", "C:\\WORK\\FILES"},          // a lone "." is no extension
    {"12345678.abc", "C:\\WORK\\12345678.ABC"},
    {"123456789", "FAIL"},                  // base name of 9
    {"files.abcd", "FAIL"},                 // extension of 4 behind the dot
    {"ab:c", "FAIL"},                       // ":" in the third position
    {"c::x", "FAIL"},
    {"1:x", "FAIL"},                        // no drive letter
    {".\\x", "C:\\WORK\\X"},
    {".\\.\\..\\x", "C:\\X"},
    {"..\\.\\x", "C:\\X"},                  // steps in any order
    {"..\\..\\x", "FAIL"},                  // climbs above the root
    {"\\abs\\path\\f", "C:\\ABS\\PATH\\F"}, // absolute: unchanged
    {"\\a\\..\\f", "C:\\A\\..\\F"},
    {"dir.x\\f", "C:\\WORK\\DIR.X\\F"},     // a dot in the directory is no extension
    {"dir.x\\", "C:\\WORK\\DIR.X\\"},
    {"e:\\x", "E:\\X"},                     // absolute on an unmapped drive needs no directory
    {"e:x", "FAIL"},                        // relative on an unmapped drive: no directory
    {"Mixed\xe9/Name", "C:\\WORK\\MIXED\xe9\\NAME"},  // only a-z change case
    // Directory part of 63 characters passes, 64 fails.
    {"\\" + std::string(61, 'd') + "\\f", "C:\\" + std::string(61, 'D') + "\\F"},
    {"\\" + std::string(62, 'd') + "\\f", "FAIL"},
    // Relative directory joined with \WORK\ (6): 64 passes, 65 fails.
    {std::string(57, 'd') + "\\f", "C:\\WORK\\" + std::string(57, 'D') + "\\F"},
    {std::string(58, 'd') + "\\f", "FAIL"},
    // Whole path: 2 + 63 + 8 + 4 = 77 passes; one more directory character is over 63.
    {"\\" + std::string(61, 'd') + "\\12345678.abc",
     "C:\\" + std::string(61, 'D') + "\\12345678.ABC"},
};

TEST_F(NamesTest, ResolvesEveryFormOfName) {
  for (const ResolveCase& c : kResolveCases) {
    EXPECT_EQ(resolve(c.name), c.resolved) << "name " << c.name;
  }
}

TEST_F(NamesTest, DataAndIndexPathsReplaceOrAddTheExtension) {
  EXPECT_EQ(data_path("data/files"), "C:\\WORK\\DATA\\FILES.DB");
  EXPECT_EQ(index_path("data/files"), "C:\\WORK\\DATA\\FILES.IDX");
  EXPECT_EQ(data_path("..\\cat.dat"), "C:\\CAT.DB");
  EXPECT_EQ(index_path("..\\cat.dat"), "C:\\CAT.IDX");
  EXPECT_EQ(data_path("C:\\WORK\\FILES"), data_path("c:/work/files.db"));
  EXPECT_EQ(data_path("a.b.c"), "C:\\WORK\\A.B.DB");
  EXPECT_EQ(data_path("dir.x\\f"), "C:\\WORK\\DIR.X\\F.DB");
  EXPECT_EQ(data_path("123456789"), "FAIL");
}

TEST_F(NamesTest, IndexPathCanOverrunTheLimitWhereDataPathFits) {
  // 2 + 64 + 8 = 74 characters without extension: ".DB" fits (77), ".IDX" does not (78).
  std::string name = std::string(57, 'd') + "\\12345678";
  EXPECT_EQ(data_path(name), "C:\\WORK\\" + std::string(57, 'D') + "\\12345678.DB");
  EXPECT_EQ(index_path(name), "FAIL");
}

TEST_F(NamesTest, ResolutionRespectsASmallerLimit) {
  EXPECT_EQ(resolve("files", 14), "C:\\WORK\\FILES");  // 13 characters and the terminator
  EXPECT_EQ(resolve("files", 13), "FAIL");
}

TEST_F(NamesTest, SetExtensionLooksOnlyAtTheLastComponent) {
  char path[kResolvedPathLimit] = "C:\\A.B\\FILE";
  ASSERT_TRUE(db_set_extension(path, ".DB", kResolvedPathLimit));
  EXPECT_STREQ(path, "C:\\A.B\\FILE.DB");
  ASSERT_TRUE(db_set_extension(path, ".IDX", kResolvedPathLimit));
  EXPECT_STREQ(path, "C:\\A.B\\FILE.IDX");
  char slashed[kResolvedPathLimit] = "c:/a.b/file";
  ASSERT_TRUE(db_set_extension(slashed, ".DB", kResolvedPathLimit));
  EXPECT_STREQ(slashed, "c:/a.b/file.DB");
  char tight[16] = "C:\\FILE";
  EXPECT_FALSE(db_set_extension(tight, ".IDX", 11));
  EXPECT_STREQ(tight, "C:\\FILE") << "a failed change leaves the path as it was";
  EXPECT_TRUE(db_set_extension(tight, ".IDX", 12));
}

TEST_F(NamesTest, RelativeNamesUseTheCurrentDirectoryOfTheirDrive) {
  setup_.chdir(root_ + "/d/games");
  EXPECT_EQ(resolve("files"), "D:\\GAMES\\FILES");
  EXPECT_EQ(resolve("d:files"), "D:\\GAMES\\FILES");
  EXPECT_EQ(resolve("c:files"), "C:\\FILES");
  EXPECT_EQ(resolve("..\\x"), "D:\\X");
  EXPECT_EQ(resolve("c:..\\x"), "FAIL") << "C: stands at its root";
}

TEST_F(NamesTest, ParentOfTheRootFails) {
  setup_.chdir(root_ + "/c");
  EXPECT_EQ(resolve("..\\x"), "FAIL");
  EXPECT_EQ(resolve("x"), "C:\\X");
}

TEST_F(NamesTest, WorkingDirectoryOutsideTheCurrentDriveCannotResolveRelativeNames) {
  setup_.chdir(root_);  // below no drive: C: is current but has no directory
  EXPECT_EQ(resolve("x"), "FAIL");
  EXPECT_EQ(resolve("\\x"), "C:\\X");
}

// Data file of one field "A" and no records; without an index file it opens with the
// physical view only.
void write_data_file(const testing::TempDir& dir, const std::string& relative) {
  dir.write(relative, {2, 0, 1, 0, 'A', 0});
}

TEST_F(NamesTest, FindOpenMatchesEveryNameOfTheSameDataFile) {
  write_data_file(temp_, "c/work/FILES.DB");
  Database* db = db_open("C:\\WORK\\FILES");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_find_open("c:/work/files.db"), db);
  EXPECT_EQ(db_find_open("files"), db);
  EXPECT_EQ(db_find_open("files.idx"), db) << "the extension is replaced";
  EXPECT_EQ(db_find_open("other"), nullptr);
  db_error = 0;
  EXPECT_EQ(db_find_open("123456789"), nullptr);
  EXPECT_EQ(db_error, 16);

  EXPECT_EQ(db_open("c:/work/files.db"), nullptr);
  EXPECT_EQ(db_error, 3);
  EXPECT_EQ(db_close(db), 1);
  EXPECT_EQ(db_find_open("files"), nullptr);
  db_shutdown();
}

TEST_F(NamesTest, OpenOfAnUnresolvableNameFailsWith16) {
  for (const char* name : {"c:123456789", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name == nullptr ? "no name" : name);
    EXPECT_EQ(db_open(name), nullptr);
    EXPECT_EQ(db_error, 16);
    EXPECT_EQ(db_layer.open, nullptr);
  }
  db_shutdown();
}

}  // namespace
}  // namespace vorsa
