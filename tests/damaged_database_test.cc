// A database whose index describes free space that the data file does not hold: the layer
// must never write a new record, or a merged hole, over the live record in that slot.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "engine/index/node_format.h"
#include "engine/platform/file_io.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"
#include "fieldfix/config.h"
#include "fieldfix/fixer.h"
#include "fieldfix/walk.h"

namespace vorsa {
namespace {

using testing::hole_slot;
using testing::record_slot;

class DamagedDatabase : public ::testing::Test {
 protected:
  // Records "a" and "c" with a hole of 50 bytes between them, in the index as well; then the
  // data file's hole becomes the live record "b" of the same slot size, which the index still
  // calls a hole.
  void SetUp() override {
    drives_.map("D=" + dir_.path().string());
    testing::TestDatabaseLayout layout{{"name", "desc"},
                                   {testing::ViewDefinition{"bbsfiles", 1, {"name"}}},
                                   {record_slot({"a", "one"}), hole_slot(50), record_slot({"c", "three"})}};
    files_ = testing::write_test_database(dir_, "FILES", layout);
    std::vector<unsigned char> slot(2 + 50, 0);
    slot[0] = 50;
    const std::string body = std::string("b") + '\0' + "live" + '\0';
    std::copy(body.begin(), body.end(), slot.begin() + 2);
    std::fstream data(files_.data_path, std::ios::binary | std::ios::in | std::ios::out);
    data.seekp(files_.addresses[1]);
    data.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
  }
  void TearDown() override { db_shutdown(); }

  // The records of the data file in slot order, as "name/desc".
  std::vector<std::string> records(Database* db) {
    std::vector<std::string> out;
    for (const testing::StoredRecord& r : testing::stored_records(db))
      out.push_back(r.fields.size() >= 2 ? r.fields[0] + "/" + r.fields[1] : "?");
    return out;
  }

  testing::TempDir dir_;
  testing::DriveSetup drives_;
  testing::TestDatabaseFiles files_;
};

TEST_F(DamagedDatabase, AddIntoAHoleTheDataFileDoesNotHoldFails) {
  Database* db = db_open("D:\\FILES");
  ASSERT_NE(db, nullptr);
  View* view = db_find_view(db, "bbsfiles");
  std::string name = "new", desc = "fits the hole";
  char* fields[] = {name.data(), desc.data(), nullptr};
  EXPECT_EQ(db_add(db, view, fields), -1);
  EXPECT_EQ(db_error, 9);
  EXPECT_EQ(records(db), (std::vector<std::string>{"a/one", "b/live", "c/three"}));
}

TEST_F(DamagedDatabase, DeleteBesideAHoleTheDataFileDoesNotHoldFails) {
  Database* db = db_open("D:\\FILES");
  ASSERT_NE(db, nullptr);
  View* view = db_find_view(db, "bbsfiles");
  ASSERT_EQ(db_first(db, view), 1);  // "a", right in front of the slot the index calls a hole
  EXPECT_EQ(db_delete(db, view), -1);
  EXPECT_EQ(db_error, 9);
  EXPECT_EQ(records(db), (std::vector<std::string>{"a/one", "b/live", "c/three"}));
}

// The fixer on a database whose index is damaged below the catalogue: the walk meets the
// damaged leaf and the run ends with status 9, never with a signal, a hang or success.
TEST(DamagedDatabaseFixer, WalkIntoADamagedLeafEndsWithStatus9) {
  testing::TempDir dir;
  testing::DriveSetup drives;
  drives.map("D=" + dir.path().string());
  drives.chdir(dir.path().string());
  testing::TestDatabaseLayout layout{{"desc", "name"}, {testing::ViewDefinition{"bbsfiles", 1, {"name"}}}, {}, 128};
  for (int i = 0; i < 40; ++i)
    layout.slots.push_back(record_slot({std::string(i % 5 == 0 ? 600 : 10, 'd'), "file" + std::to_string(100 + i)}));
  testing::TestDatabaseFiles files = testing::write_test_database(dir, "FILES", layout);
  std::vector<unsigned char> index = dir.read("FILES.IDX");
  // The last leaf holds the free-space entries or the last view keys; its entry count now
  // reaches past the block.
  const std::int32_t last_leaf = get_i32(index.data() + 14);
  set_node_count(index.data() + last_leaf * 128, 3000);
  dir.write("FILES.IDX", index);
  std::vector<unsigned char> config(fieldfix::kConfigRecordSize, 0);
  std::copy_n("FILES", 5, config.begin() + fieldfix::kNameOffset);
  std::copy_n("D:", 2, config.begin() + fieldfix::kDirectoryOffset);
  dir.write("vorsa.cfg", config);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(fieldfix::finish(fieldfix::run_fixer(out, err), out, err), fieldfix::kWalkFailed);
  std::string said(4096, '\0');
  std::rewind(err);
  said.resize(std::fread(said.data(), 1, said.size(), err));
  EXPECT_NE(said.find("db_error 9"), std::string::npos) << said;
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace vorsa
