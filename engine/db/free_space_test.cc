#include "engine/db/db_test_support.h"

namespace vorsa {
namespace {

using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::TestSlot;
using testing::ViewDefinition;
using Holes = std::vector<std::pair<RecordAddress, int>>;

// A record whose body is `body` bytes (at least 3): a one-letter tag, the view's key, and filler.
TestSlot record_of(int body, char tag = 'r') {
  return record_slot({std::string(1, tag), std::string(static_cast<std::size_t>(body - 3), '.')});
}

class FreeSpace : public DbTest {
 protected:
  Database* open_with(const std::vector<TestSlot>& slots) {
    files_ = make(TestDatabaseLayout{{"tag", "data"}, {ViewDefinition{"tags", 1, {"tag"}}}, slots});
    Database* db = open();
    EXPECT_NE(db, nullptr);
    EXPECT_EQ(db_error, 0);
    return db;
  }
  // Puts the view on the record whose first field begins with c, and deletes it.
  void delete_record(Database* db, char c) {
    View* view = db->views;
    int r = db_first(db, view);
    while (r == 1 && read(db, view)[0][0] != c) r = db_next(db, view);
    ASSERT_EQ(r, 1) << "no record " << c;
    ASSERT_EQ(db_delete(db, view), 1) << "db_error " << db_error;
  }
  RecordAddress address(int slot) const { return files_.addresses.at(static_cast<std::size_t>(slot)); }
  std::int16_t slot_length(Database* db, RecordAddress at) {
    std::int16_t length = 0;
    EXPECT_EQ(db_read_slot_length(db->descriptor, at, &length), 1);
    return length;
  }

  testing::TestDatabaseFiles files_;
};

// A new record of 100 bytes against a largest hole of each size.
TEST_F(FreeSpace, NewRecordTakesTheLargestHoleWholeOrItsFront) {
  struct Case {
    int hole;
    bool in_hole;
    int slot_length;    // of the new record
    int hole_left;      // body of the hole behind it, 0 = none
  };
  const Case cases[] = {
      {99, false, 100, 0}, {100, true, 100, 0}, {101, true, 101, 0},
      {102, true, 102, 0}, {103, true, 100, 1}, {400, true, 100, 298},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hole);
    Database* db = open_with({record_of(20, 'a'), hole_slot(30), record_of(20, 'b'), hole_slot(c.hole),
                              record_of(20, 'c')});
    std::int32_t end = host_file_size(db->descriptor);
    std::string value(98, 'n');  // with the empty second field a body of 100 bytes
    char* fields[] = {value.data(), nullptr, nullptr};
    ASSERT_EQ(db_add(db, db->views, fields), 1) << db_error;
    RecordAddress at = c.in_hole ? address(3) : end;
    EXPECT_EQ(slot_length(db, at), c.slot_length);
    Holes holes{{address(1), 30}};
    if (!c.in_hole) holes.emplace_back(address(3), c.hole);
    if (c.hole_left > 0) holes.emplace_back(at + 2 + 100, c.hole_left);
    EXPECT_EQ(testing::stored_holes(db), holes);
    EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
    EXPECT_EQ(read(db, db->views)[0], value);  // the view stands on the new record
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(FreeSpace, AppendWithoutHoles) {
  Database* db = open_with({record_of(20, 'a')});
  std::int32_t end = host_file_size(db->descriptor);
  char tag[] = "n", data[] = "new";
  char* fields[] = {tag, data, nullptr};
  ASSERT_EQ(db_add(db, nullptr, fields), 1);
  EXPECT_EQ(host_file_size(db->descriptor), end + 2 + 6);
  EXPECT_EQ(slot_length(db, end), 6);
  EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
}

// Deleting neighbouring records in each order leaves one hole over all of them.
TEST_F(FreeSpace, ReleasedNeighboursMergeIntoOneHole) {
  const std::vector<std::string> orders = {"ab", "ba", "acb", "cab", "bca", "bac"};
  for (const std::string& order : orders) {
    SCOPED_TRACE(order);
    // x and y stay, around a (10 bytes), b (20) and c (30).
    Database* db = open_with({record_of(5, 'x'), record_of(10, 'a'), record_of(20, 'b'), record_of(30, 'c'),
                              record_of(5, 'y')});
    int total = 0;
    for (char c : order) {
      delete_record(db, c);
      total += c == 'a' ? 10 : c == 'b' ? 20 : 30;
    }
    RecordAddress first = address(order.find('a') != std::string::npos ? 1 : 2);
    int body = total + 2 * (static_cast<int>(order.size()) - 1);
    EXPECT_EQ(testing::stored_holes(db), (Holes{{first, body}}));
    EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(FreeSpace, ReleaseNextToExistingHoles) {
  Database* db = open_with({hole_slot(7), record_of(10, 'a'), hole_slot(9), record_of(4, 'b'), record_of(6, 'c'),
                            hole_slot(3)});
  delete_record(db, 'a');  // joins both holes around it
  EXPECT_EQ(testing::stored_holes(db), (Holes{{address(0), 7 + 10 + 9 + 4}, {address(5), 3}}));
  delete_record(db, 'c');  // joins the hole behind it
  EXPECT_EQ(testing::stored_holes(db), (Holes{{address(0), 30}, {address(4), 6 + 3 + 2}}));
  delete_record(db, 'b');
  EXPECT_EQ(testing::stored_holes(db), (Holes{{address(0), 30 + 4 + 11 + 4}}));
  EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
}

// No merge makes a hole larger than a slot length can name.
TEST_F(FreeSpace, MergeStopsAt32767Bytes) {
  struct Case {
    const char* what;
    std::vector<TestSlot> slots;
    Holes holes;  // by slot index and size
  };
  const Case cases[] = {
      {"front hole, merged exactly at the limit", {hole_slot(31766), record_of(999, 'a'), record_of(3, 'z')}, {{0, 32767}}},
      {"front hole, one byte over", {hole_slot(31767), record_of(999, 'a'), record_of(3, 'z')}, {{0, 31767}, {1, 999}}},
      {"hole behind, one byte over", {record_of(3, 'z'), record_of(999, 'a'), hole_slot(31767)}, {{1, 999}, {2, 31767}}},
      {"holes on both sides, merged exactly at the limit", {hole_slot(20000), record_of(999, 'a'), hole_slot(11764)},
       {{0, 32767}}},
      {"holes on both sides, over", {hole_slot(20000), record_of(999, 'a'), hole_slot(12000)},
       {{0, 20000}, {1, 999}, {2, 12000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database* db = open_with(c.slots);
    delete_record(db, 'a');
    Holes expected;
    for (const auto& [slot, size] : c.holes) expected.emplace_back(address(slot), size);
    EXPECT_EQ(testing::stored_holes(db), expected);
    EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(FreeSpace, HolesOfSizesThatFoldAlikeStayApart) {
  // 0x41 and 0x61 bytes: the size entries differ only in a byte that looks like A and a.
  Database* db = open_with({record_of(0x41, 'a'), record_of(3, 'x'), record_of(0x61, 'b'), record_of(3, 'y')});
  delete_record(db, 'a');
  delete_record(db, 'b');
  EXPECT_EQ(testing::stored_holes(db), (Holes{{address(0), 0x41}, {address(2), 0x61}}));
  EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
}

TEST_F(FreeSpace, ReleaseWithoutTheIndexFails) {
  dir_.write("FILES.DB", testing::data_file_header({"name"}));
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_release_space(db, db->first_record, 10), -1);
  EXPECT_EQ(db_error, 9);
  std::int16_t n = 10;
  EXPECT_EQ(db_find_space(db, &n), db->first_record);  // no holes known: append
}

}  // namespace
}  // namespace vorsa
