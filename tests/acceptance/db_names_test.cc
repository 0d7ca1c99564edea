// Black-box checks of database name resolution through db_open: the data and index file paths
// every form of a name gives, and every rule and limit that makes a name unresolvable
// (db_error 16, where a resolvable name of a missing database gives 10).
#include <filesystem>
#include <fstream>

#include "tests/acceptance/db_acceptance_support.h"
#include "engine/testing/index_files.h"

namespace vorsa::acceptance {
namespace {

namespace fs = std::filesystem;

// Drive C: is a temporary directory, the working directory is its WORK (so C:\WORK is the
// current directory of the current drive), and drive D: is another directory at its root.
class NameResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string();
    fs::create_directories(root_ + "/work/data");
    fs::create_directories(root_ + "/ddrive");
    drives_.map("C=" + root_ + ";D=" + root_ + "/ddrive");
    drives_.chdir(root_ + "/work");
  }
  void TearDown() override { db_shutdown(); }

  // A database (header with one field, empty index) at host base path `base` (no extension).
  void database_at(const std::string& base) {
    Bytes header = testing::data_file_header({"name"});
    std::ofstream(base + ".db", std::ios::binary).write(reinterpret_cast<const char*>(header.data()),
                                                        static_cast<std::streamsize>(header.size()));
    testing::write_empty_index(base + ".idx", 512);
  }

  testing::TempDir dir_;
  testing::DriveSetup drives_;
  std::string root_;
};

struct Resolved {
  const char* name;
  const char* data_path;
  const char* index_path;
};

TEST_F(NameResolution, EveryFormOfANameGivesItsCanonicalPaths) {
  database_at(root_ + "/work/data/files");
  database_at(root_ + "/cat");
  database_at(root_ + "/work/a.b");
  database_at(root_ + "/ddrive/files");
  const Resolved cases[] = {
      {"data/files", "C:\\WORK\\DATA\\FILES.DB", "C:\\WORK\\DATA\\FILES.IDX"},
      {".\\data\\files", "C:\\WORK\\DATA\\FILES.DB", "C:\\WORK\\DATA\\FILES.IDX"},
      {"C:\\WORK\\DATA\\FILES", "C:\\WORK\\DATA\\FILES.DB", "C:\\WORK\\DATA\\FILES.IDX"},
      {"c:/work/data/files.db", "C:\\WORK\\DATA\\FILES.DB", "C:\\WORK\\DATA\\FILES.IDX"},
      {"c:data\\Files.Idx", "C:\\WORK\\DATA\\FILES.DB", "C:\\WORK\\DATA\\FILES.IDX"},
      {"..\\cat.dat", "C:\\CAT.DB", "C:\\CAT.IDX"},
      {"data\\..\\..\\cat", "C:\\WORK\\DATA\\..\\..\\CAT.DB", "C:\\WORK\\DATA\\..\\..\\CAT.IDX"},
      {"a.b.c", "C:\\WORK\\A.B.DB", "C:\\WORK\\A.B.IDX"},
      {"d:files", "D:\\FILES.DB", "D:\\FILES.IDX"},
  };
  for (const Resolved& c : cases) {
    SCOPED_TRACE(c.name);
    Database* db = db_open(c.name);
    ASSERT_NE(db, nullptr) << db_error;
    EXPECT_EQ(db_error, 0);
    EXPECT_STREQ(db->data_path, c.data_path);
    EXPECT_STREQ(db->index_path, c.index_path);
    EXPECT_EQ(db_close(db), 1);
  }
}

struct Unresolved {
  std::string name;
  int code;             // 16 the name cannot be resolved, 10 it resolves but there is no file
  bool at_root = false; // the working directory is C:'s root instead of C:\WORK
};

TEST_F(NameResolution, RulesAndLimitsOfTheParts) {
  const std::string d57(57, 'D'), d61(61, 'D');
  const Unresolved cases[] = {
      {"..\\x", 10},
      {"..\\..\\x", 16},
      {"..\\x", 16, true},
      {".\\x", 10, true},
      {"abcdefgh", 10},
      {"abcdefghi", 16},
      {"x.abc", 10},
      {"x.abcd", 16},
      {"x.", 10},
      {"ab:c", 16},
      {"1:x", 16},
      {"e:files", 16},      // drive E: is not mapped: it has no current directory
      {"E:\\FILES", 10},    // an absolute path on it resolves; it cannot be opened
      // The directory as written holds at most 63 characters.
      {"C:\\" + d61 + "\\F", 10},
      {"C:\\" + d61 + "D\\F", 16},
      // Made absolute below \WORK\ it holds at most 64.
      {d57 + "\\F", 10},
      {d57 + "D\\F", 16},
      // The whole path holds at most 77 characters, the index path with ".IDX" included.
      {d57 + "\\ABCDEFG.XYZ", 10},
      {d57 + "\\ABCDEFGH.XYZ", 16},
      {d57 + "\\ABCDEFGH", 16},
  };
  for (const Unresolved& c : cases) {
    SCOPED_TRACE(c.name + (c.at_root ? " at the root" : ""));
    drives_.chdir(c.at_root ? root_ : root_ + "/work");
    EXPECT_EQ(db_open(c.name.c_str()), nullptr);
    EXPECT_EQ(db_error, c.code);
  }
}

}  // namespace
}  // namespace vorsa::acceptance
