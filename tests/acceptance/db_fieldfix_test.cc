// Black-box checks of the fieldfix program: its exact standard output and exit status for
// every way start-up can end, and the exact bytes of the data file and the free-space entries
// after it has mended records.
#include <algorithm>
#include <filesystem>
#include <random>

#include "fieldfix/test_support.h"
#include "tests/acceptance/db_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

namespace fs = std::filesystem;
using fieldfix::testing::config_bytes;
using fieldfix::testing::ProgramRun;
using fieldfix::testing::run_fieldfix;
using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::ViewDefinition;

const std::vector<std::string> kNoProblems;

// Drive C: is a temporary directory and the program runs at its root.
class FieldfixAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string();
    drives_.map("C=" + root_);
    drives_.chdir(root_);
  }
  void TearDown() override { db_shutdown(); }
  ProgramRun run() { return run_fieldfix(root_, "C=" + root_); }
  static TestDatabaseLayout with_bbsfiles(std::vector<testing::TestSlot> slots = {}) {
    return TestDatabaseLayout{{"desc", "file"},
                            {ViewDefinition{"bbsfiles", 1, {"desc"}}, ViewDefinition{"byfile", 2, {"file"}}},
                            std::move(slots), 512};
  }

  testing::TempDir dir_;
  testing::DriveSetup drives_;
  std::string root_;
};

struct StartCase {
  std::string what;
  int status;
};

// Every status of start-up with exactly "\nExit code N\n" on standard output (nothing for 0).
TEST_F(FieldfixAcceptance, StartUpStatusesAndTheirExactOutput) {
  const std::string deep(36, 'P');  // C:\<36>\FILES is a path of exactly 45 characters
  fs::create_directories(root_ + "/" + deep);
  testing::write_test_database(dir_, "FILES", with_bbsfiles());
  {
    testing::TestDatabaseFiles deep_files = testing::write_test_database(dir_, "DEEP", with_bbsfiles());
    fs::rename(deep_files.data_path, root_ + "/" + deep + "/FILES.DB");
    fs::rename(deep_files.index_path, root_ + "/" + deep + "/FILES.IDX");
  }
  TestDatabaseLayout no_view = with_bbsfiles();
  no_view.views = {ViewDefinition{"byfile", 2, {"file"}}};
  testing::write_test_database(dir_, "NOVIEW", no_view);
  TestDatabaseLayout upper = with_bbsfiles({record_slot({std::string(512, 'u'), "U.ZIP"})});
  upper.views[0].name = "BbsFiles";
  upper.block_size = 2048;
  testing::write_test_database(dir_, "UPPER", upper);
  testing::TestDatabaseFiles no_index = testing::write_test_database(dir_, "NOINDEX", with_bbsfiles());
  fs::remove(no_index.index_path);

  const StartCase cases[] = {
      {"no configuration", 1},
      {"empty configuration", 3},
      {"one byte short", 3},
      {"one byte long", 0},
      {"missing database", 7},
      {"path of 45 characters", 0},
      {"path of 46 characters", 7},
      {"no view bbsfiles", 8},
      {"no index file", 8},
      {"view name in another case", 0},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_ + "/vorsa.cfg");
    if (c.what == "empty configuration") dir_.write("vorsa.cfg", {});
    if (c.what == "one byte short") dir_.write("vorsa.cfg", config_bytes("FILES", "C:", 1451));
    if (c.what == "one byte long") dir_.write("vorsa.cfg", config_bytes("FILES", "C:", 1453));
    if (c.what == "missing database") dir_.write("vorsa.cfg", config_bytes("NONE", "C:"));
    if (c.what == "path of 45 characters") dir_.write("vorsa.cfg", config_bytes("FILES", "C:\\" + deep));
    if (c.what == "path of 46 characters") dir_.write("vorsa.cfg", config_bytes("FILES", "C:\\" + deep + "P"));
    if (c.what == "no view bbsfiles") dir_.write("vorsa.cfg", config_bytes("NOVIEW", "C:"));
    if (c.what == "no index file") dir_.write("vorsa.cfg", config_bytes("NOINDEX", "C:"));
    if (c.what == "view name in another case") dir_.write("vorsa.cfg", config_bytes("UPPER", "C:"));
    ProgramRun result = run();
    ASSERT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::string mended = c.what == "view name in another case" ? "Fixing U.ZIP\n" : "";
    EXPECT_EQ(result.out, c.status == 0 ? mended : "\nExit code " + std::to_string(c.status) + "\n");
  }
}

// "bbsfiles" is keyed on the first field, so every mended record changes its key. First
// fields of 511 to 600 characters: 511 is left alone; 512 and 513 are cut in place and keep
// their slot length (the tail of 1 or 2 bytes cannot be a hole); from 514 on the tail becomes
// a hole, merged with a hole right behind it.
TEST_F(FieldfixAcceptance, MendedRecordsOnDiskByteForByte) {
  struct Rec {
    int length;
    char letter;
  };
  const Rec recs[] = {{511, 'a'}, {512, 'b'}, {513, 'c'}, {514, 'd'}, {600, 'e'}, {5, 's'}};
  std::vector<testing::TestSlot> slots;
  for (const Rec& r : recs) {
    slots.push_back(record_slot({std::string(static_cast<std::size_t>(r.length), r.letter),
                                 std::string(1, static_cast<char>(r.letter - 32)) + ".ZIP"}));
    if (r.letter == 'd') slots.push_back(hole_slot(5));
  }
  TestDatabaseLayout layout = with_bbsfiles(slots);
  layout.block_size = 2048;  // room in a node for keys of 600 characters
  testing::TestDatabaseFiles files = testing::write_test_database(dir_, "FILES", layout);
  dir_.write("vorsa.cfg", config_bytes("FILES", "C:"));
  Bytes expected = dir_.read("FILES.DB");

  ProgramRun result = run();
  ASSERT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Fixing B.ZIP\nFixing C.ZIP\nFixing D.ZIP\nFixing E.ZIP\n");

  std::vector<std::pair<RecordAddress, int>> holes;
  std::size_t slot = 0;
  for (const Rec& r : recs) {
    RecordAddress at = files.addresses[slot];
    slot += r.letter == 'd' ? 2 : 1;
    if (r.length < 512) continue;
    Fields cut{std::string(511, r.letter), std::string(1, static_cast<char>(r.letter - 32)) + ".ZIP"};
    int n = body_of(cut);
    int old = r.length + 1 + 6;
    int slot_length = n + 2 >= old ? old : n;
    put_record(expected, static_cast<std::size_t>(at), static_cast<std::int16_t>(slot_length), cut);
    if (slot_length == n) {
      int tail = old - n - 2;
      if (r.letter == 'd') tail += 2 + 5;  // joins the hole of 5 behind it
      put_word(expected, static_cast<std::size_t>(at + n + 2), static_cast<std::int16_t>(-tail));
      holes.push_back({at + n + 2, tail});
    }
  }
  EXPECT_EQ(dir_.read("FILES.DB"), expected);

  ASSERT_EQ(db_init(8, 2048), 1);
  Database* db = db_open("C:\\FILES");
  ASSERT_NE(db, nullptr) << db_error;
  EXPECT_EQ(free_space_entries(db), entries_of_holes(holes));
  EXPECT_EQ(testing::check_database(db), kNoProblems);
}

// Keyed on the first field, records whose first fields differ only behind character 511 all
// get the same key when cut, and mended ones land among those of exactly 511 characters, in
// address order: still every long record is mended and reported once, and none is missed.
TEST_F(FieldfixAcceptance, RecordsWhoseCutKeysCollideAreEachMendedOnce) {
  TestDatabaseLayout layout = with_bbsfiles();
  layout.block_size = 2048;
  std::mt19937 random(7);
  std::vector<std::string> expected_lines;
  for (int i = 0; i < 60; ++i) {
    std::string file = "F" + std::to_string(100 + i) + ".ZIP";
    int extra = static_cast<int>(random() % 4 == 0 ? 0 : 1 + random() % 30);
    std::string desc = std::string(511, 'x') + std::string(static_cast<std::size_t>(extra), static_cast<char>('a' + random() % 26));
    if (extra > 0) expected_lines.push_back("Fixing " + file);
    layout.slots.push_back(record_slot({desc, file}));
    if (i % 9 == 0) layout.slots.push_back(hole_slot(3 + i));
  }
  std::shuffle(layout.slots.begin(), layout.slots.end(), random);
  testing::write_test_database(dir_, "FILES", layout);
  dir_.write("vorsa.cfg", config_bytes("FILES", "C:"));

  ProgramRun result = run();
  ASSERT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(result.out.substr(start, end - start));
  EXPECT_EQ(start, result.out.size());
  std::sort(lines.begin(), lines.end());
  std::sort(expected_lines.begin(), expected_lines.end());
  EXPECT_EQ(lines, expected_lines);

  ASSERT_EQ(db_init(8, 2048), 1);
  Database* db = db_open("C:\\FILES");
  ASSERT_NE(db, nullptr) << db_error;
  EXPECT_EQ(testing::check_database(db), kNoProblems);
  for (const testing::StoredRecord& r : testing::stored_records(db)) EXPECT_EQ(r.fields[0], std::string(511, 'x'));
}

}  // namespace
}  // namespace vorsa::acceptance
