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

// Index entries whose addresses lie in the data file's header, before the first record: a view
// entry moved there, and the free-space entries of a hole moved there, to where two bytes of a
// field name read as the length word of a hole of that size. No operation reads a record
// there, writes one there or takes space there; the data file stays as it was.
TEST(DamagedDatabaseHeader, AddressesBeforeTheFirstRecordAreNeverUsed) {
  testing::TempDir dir;
  testing::DriveSetup drives;
  drives.map("D=" + dir.path().string());
  enum class Op { kRead, kSize, kUpdate, kDelete, kAdd };
  struct Case {
    const char* what;
    Op op;
    int error;
  };
  const Case cases[] = {{"read", Op::kRead, 7},
                        {"record size", Op::kSize, 7},
                        {"update", Op::kUpdate, 7},
                        {"delete", Op::kDelete, 7},
                        {"add into the hole", Op::kAdd, 9}};
  // Header: 4 bytes, then "name\0d\xE9sc\0": the first record at 14. The bytes 'd' and 0xE9 at
  // 9 read as the length word -5,788; the bytes at 13 (the last NUL and the first record's
  // length word's low byte) as a record of 23,296 bytes, which the records behind it cover.
  const RecordAddress kFirstRecord = 14;
  const RecordAddress kHoleInHeader = 9;
  const std::uint8_t kHoleInHeaderSize[] = {0x16, 0x9C};  // 5,788
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestDatabaseLayout layout{{"name", "d\xE9sc"}, {testing::ViewDefinition{"bbsfiles", 1, {"name"}}}, {}};
    layout.slots.push_back(record_slot({"a", std::string(600, 'd')}));
    layout.slots.push_back(hole_slot(40));
    for (int i = 0; i < 45; ++i)
      layout.slots.push_back(record_slot({"f" + std::to_string(100 + i), std::string(600, 'f')}));
    testing::TestDatabaseFiles files = testing::write_test_database(dir, "FILES", layout);
    ASSERT_EQ(files.addresses[0], kFirstRecord);
    Database* db = db_open("D:\\FILES");
    ASSERT_NE(db, nullptr);
    IndexHandle* h = db->free_space;
    if (c.op != Op::kAdd) {
      const std::string key = std::string(1, '\x01') + "a" + std::string(1, '\0');
      const auto n = static_cast<std::uint16_t>(key.size());
      ASSERT_EQ(ix_replace(h, key.data(), n, kFirstRecord, key.data(), n, kFirstRecord - 1, 1), 1);
    } else {
      const RecordAddress hole = files.addresses[1];
      const std::uint8_t old_size[] = {0xFF, 0x00, 40};
      const std::uint8_t new_size[] = {0xFF, kHoleInHeaderSize[0], kHoleInHeaderSize[1]};
      const std::uint8_t old_address[] = {0xFE, 0, 0, static_cast<std::uint8_t>(hole >> 8),
                                          static_cast<std::uint8_t>(hole & 0xFF)};
      const std::uint8_t new_address[] = {0xFE, 0, 0, 0, static_cast<std::uint8_t>(kHoleInHeader)};
      ASSERT_EQ(ix_replace(h, old_size, sizeof old_size, hole, new_size, sizeof new_size, kHoleInHeader, 1), 1);
      ASSERT_EQ(ix_replace(h, old_address, sizeof old_address, 40, new_address, sizeof new_address, 5788, 1), 1);
    }
    ASSERT_EQ(db_flush(db), 1);
    const std::vector<unsigned char> before = dir.read("FILES.DB");
    View* view = db_find_view(db, "bbsfiles");
    ASSERT_EQ(db_first(db, view), 1);
    std::string name = "b", desc = "short";
    char* fields[] = {name.data(), desc.data(), nullptr};
    std::vector<char> buffer(30000);
    std::vector<char*> read_fields(3);
    std::int16_t length = 0;
    int result = 0;
    switch (c.op) {
      case Op::kRead: result = db_read(db, view, read_fields.data(), buffer.data(), 30000); break;
      case Op::kSize: result = db_record_size(db, view, &length); break;
      case Op::kUpdate: result = db_update(db, view, fields); break;
      case Op::kDelete: result = db_delete(db, view); break;
      case Op::kAdd: result = db_add(db, view, fields); break;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(db_error, c.error);
    ASSERT_EQ(db_close(db), 1);
    EXPECT_EQ(dir.read("FILES.DB"), before);
    db_shutdown();
  }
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
