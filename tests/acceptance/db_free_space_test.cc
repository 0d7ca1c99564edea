// Black-box checks of free space in the data file: where db_add and db_update put a record,
// how db_delete and a shortened record release space, and the exact bytes of the data file and
// the free-space entries of the index afterwards.
#include <algorithm>

#include "tests/acceptance/db_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::TestSlot;
using Holes = std::vector<std::pair<RecordAddress, int>>;

// Fields "name" and "size": the header is 4 + 10 bytes, the first slot is at 14.
constexpr RecordAddress kFirst = 14;
const std::vector<std::string> kNoProblems;

TestDatabaseLayout layout_of(std::vector<TestSlot> slots) {
  return TestDatabaseLayout{{"name", "size"},
                          {testing::ViewDefinition{"by_name", 1, {"name"}}, testing::ViewDefinition{"raw", 0, {}}},
                          std::move(slots), 512};
}

class FreeSpaceAcceptance : public DbAcceptance {
 protected:
  Database* open_with(std::vector<TestSlot> slots) {
    make(layout_of(std::move(slots)));
    Database* db = open();
    EXPECT_NE(db, nullptr) << db_error;
    return db;
  }
  void expect_sound(Database* db) { EXPECT_EQ(testing::check_database(db), kNoProblems); }
};

// A record of 100 body bytes, its name 97 characters long.
Fields hundred_bytes() { return {std::string(97, 'n'), "1"}; }

struct PlacementCase {
  int hole;            // body size of the one hole, at kFirst + 6
  bool appended;       // the record goes to the end of the file
  int slot_length;     // the new record's slot length
  int hole_left;       // body of the hole left behind the record (0: none)
};

TEST_F(FreeSpaceAcceptance, NewRecordTakesTheLargestHoleWholeSplitOrIsAppended) {
  const PlacementCase cases[] = {
      {99, true, 100, 0},  {100, false, 100, 0}, {101, false, 101, 0},
      {102, false, 102, 0}, {103, false, 100, 1}, {200, false, 100, 98},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE("hole of " + std::to_string(c.hole));
    Database* db = open_with({record_slot({"a", "1"}), hole_slot(c.hole), record_slot({"z", "9"})});
    ASSERT_NE(db, nullptr);
    const RecordAddress hole_at = kFirst + 6;
    Bytes expected = data_bytes();
    View* by_name = db_find_view(db, "by_name");
    Fields values = hundred_bytes();
    ASSERT_EQ(db_add(db, by_name, field_array(values).data()), 1) << db_error;
    EXPECT_EQ(db_error, 0);

    Holes holes;
    if (c.appended) {
      put_record(expected, expected.size(), 100, values);
      holes.push_back({hole_at, c.hole});
    } else {
      put_record(expected, hole_at, static_cast<std::int16_t>(c.slot_length), values);
      if (c.hole_left > 0) {
        put_word(expected, hole_at + 102, static_cast<std::int16_t>(-c.hole_left));
        holes.push_back({hole_at + 102, c.hole_left});
      }
    }
    EXPECT_EQ(data_bytes(), expected);
    EXPECT_EQ(free_space_entries(db), entries_of_holes(holes));
    EXPECT_EQ(read(db, by_name), (Fields{values[0], "1", "<null>"}));
    expect_sound(db);
    ASSERT_EQ(db_close(db), 1);
  }
}

// Of the holes of the largest size, the one with the highest address is the last entry of the
// tree and takes the record.
TEST_F(FreeSpaceAcceptance, LargestHoleWithTheHighestAddressIsTaken) {
  Database* db = open_with({record_slot({"a", "1"}), hole_slot(120), record_slot({"b", "1"}), hole_slot(50),
                            record_slot({"c", "1"}), hole_slot(120), record_slot({"d", "1"}), hole_slot(80),
                            record_slot({"e", "1"})});
  ASSERT_NE(db, nullptr);
  // Slots: a 14, hole 20 (120), b 142, hole 148 (50), c 200, hole 206 (120), d 328, hole 334, e 416.
  Bytes expected = data_bytes();
  Fields values = hundred_bytes();
  ASSERT_EQ(db_add(db, nullptr, field_array(values).data()), 1) << db_error;
  put_record(expected, 206, 100, values);
  put_word(expected, 308, -18);
  EXPECT_EQ(data_bytes(), expected);
  EXPECT_EQ(free_space_entries(db), entries_of_holes({{20, 120}, {148, 50}, {308, 18}, {334, 80}}));
  expect_sound(db);
}

struct DeleteOrderCase {
  std::string order;             // names of the records deleted, in turn
  std::int16_t words[3];         // slot length words at a, b and c afterwards
};

// Records a, b, c, d of 4 body bytes each at 14, 20, 26, 32. Deleting a, b and c in any order
// leaves one hole at 14 of the three bodies + 4; the length words of slots that joined a hole
// keep what they held.
TEST_F(FreeSpaceAcceptance, DeletedNeighboursMergeIntoOneHoleInEveryOrder) {
  const DeleteOrderCase cases[] = {
      {"abc", {-16, 4, 4}},  {"cab", {-16, 4, -4}}, {"acb", {-16, 4, -4}},
      {"bca", {-16, -10, 4}}, {"cba", {-16, -10, -4}}, {"bac", {-16, -4, 4}},
  };
  for (const DeleteOrderCase& c : cases) {
    SCOPED_TRACE("order " + c.order);
    Database* db = open_with({record_slot({"a", "1"}), record_slot({"b", "1"}), record_slot({"c", "1"}),
                              record_slot({"d", "1"})});
    ASSERT_NE(db, nullptr);
    Bytes expected = data_bytes();
    View* by_name = db_find_view(db, "by_name");
    std::string left = "abcd";
    for (char name : c.order) {
      ASSERT_TRUE(go_to(db, by_name, std::string(1, name)));
      ASSERT_EQ(db_delete(db, by_name), 1) << db_error;
      EXPECT_EQ(db_error, 0);
      left.erase(left.find(name), 1);
      // The view stands on the record that followed the deleted one.
      auto next = std::find_if(left.begin(), left.end(), [&](char n) { return n > name; });
      EXPECT_EQ(current(db, by_name), next == left.end() ? "-" : std::string(1, *next));
      expect_sound(db);
    }
    put_word(expected, 14, c.words[0]);
    put_word(expected, 20, c.words[1]);
    put_word(expected, 26, c.words[2]);
    EXPECT_EQ(data_bytes(), expected);
    EXPECT_EQ(free_space_entries(db), entries_of_holes({{14, 16}}));
    EXPECT_EQ(walk(db, db_find_view(db, "raw")), (Fields{"d"}));
    ASSERT_EQ(db_close(db), 1);
  }
}

// A released slot joins a neighbouring hole only while the merged body stays within 32767 bytes.
TEST_F(FreeSpaceAcceptance, MergeStopsAtTheLargestSlotBody) {
  for (int hole : {32761, 32762}) {
    const bool merges = hole == 32761;
    {
      SCOPED_TRACE("hole in front, " + std::to_string(hole));
      Database* db = open_with({record_slot({"a", "1"}), hole_slot(hole), record_slot({"b", "1"}),
                                record_slot({"c", "1"})});
      ASSERT_NE(db, nullptr);
      const RecordAddress b = 20 + 2 + hole;
      ASSERT_TRUE(go_to(db, db_find_view(db, "by_name"), "b"));
      ASSERT_EQ(db_delete(db, db_find_view(db, "by_name")), 1) << db_error;
      EXPECT_EQ(free_space_entries(db),
                merges ? entries_of_holes({{20, 32767}}) : entries_of_holes({{20, hole}, {b, 4}}));
      expect_sound(db);
      ASSERT_EQ(db_close(db), 1);
    }
    {
      SCOPED_TRACE("hole behind, " + std::to_string(hole));
      Database* db = open_with({record_slot({"a", "1"}), record_slot({"b", "1"}), hole_slot(hole),
                                record_slot({"c", "1"})});
      ASSERT_NE(db, nullptr);
      ASSERT_TRUE(go_to(db, db_find_view(db, "by_name"), "b"));
      ASSERT_EQ(db_delete(db, db_find_view(db, "by_name")), 1) << db_error;
      EXPECT_EQ(free_space_entries(db),
                merges ? entries_of_holes({{20, 32767}}) : entries_of_holes({{20, 4}, {26, hole}}));
      expect_sound(db);
      ASSERT_EQ(db_close(db), 1);
    }
  }
}

struct ShortenCase {
  int name_length;   // new name length; the old record is "abcdefg", "1" (body 10)
  int slot_length;   // slot length afterwards
  int tail;          // body of the hole cut off behind it (0: none)
};

// A shorter record stays in place; a tail of 3 bytes or more (a hole of at least 1 body byte)
// is cut off and becomes a hole, a smaller one stays in the slot.
TEST_F(FreeSpaceAcceptance, ShorterUpdateStaysInPlaceAndCutsATailOfThreeBytesOrMore) {
  const ShortenCase cases[] = {{7, 10, 0}, {6, 10, 0}, {5, 10, 0}, {4, 7, 1}, {2, 5, 3}};
  for (const ShortenCase& c : cases) {
    SCOPED_TRACE("name of " + std::to_string(c.name_length));
    Database* db = open_with({record_slot({"abcdefg", "1"}), record_slot({"z", "9"})});
    ASSERT_NE(db, nullptr);
    Bytes expected = data_bytes();
    View* raw = db_find_view(db, "raw");
    ASSERT_EQ(db_first(db, raw), 1);
    Fields values{std::string("abcdefg").substr(0, static_cast<std::size_t>(c.name_length)), "1"};
    ASSERT_EQ(db_update(db, raw, field_array(values).data()), 1) << db_error;
    EXPECT_EQ(db_error, 0);
    put_record(expected, kFirst, static_cast<std::int16_t>(c.slot_length), values);
    Holes holes;
    if (c.tail > 0) {
      RecordAddress tail_at = kFirst + 2 + c.slot_length;
      put_word(expected, tail_at, static_cast<std::int16_t>(-c.tail));
      holes.push_back({tail_at, c.tail});
    }
    EXPECT_EQ(data_bytes(), expected);
    EXPECT_EQ(free_space_entries(db), entries_of_holes(holes));
    // The physical view stands on the updated record at its old address.
    EXPECT_EQ(raw->position, kFirst);
    EXPECT_EQ(read(db, raw), (Fields{values[0], "1", "<null>"}));
    expect_sound(db);
    ASSERT_EQ(db_close(db), 1);
  }
}

// The tail cut off a record merges with the hole right behind the record.
TEST_F(FreeSpaceAcceptance, CutTailMergesWithTheHoleBehindIt) {
  Database* db = open_with({record_slot({"abcdefg", "1"}), hole_slot(5), record_slot({"z", "9"})});
  ASSERT_NE(db, nullptr);
  Bytes expected = data_bytes();
  View* by_name = db_find_view(db, "by_name");
  ASSERT_TRUE(go_to(db, by_name, "abcdefg"));
  Fields values{"abcd", "1"};
  ASSERT_EQ(db_update(db, by_name, field_array(values).data()), 1) << db_error;
  put_record(expected, kFirst, 7, values);
  put_word(expected, 23, -8);  // tail of 1 at 23, its length word, the hole of 5 at 26
  EXPECT_EQ(data_bytes(), expected);
  EXPECT_EQ(free_space_entries(db), entries_of_holes({{23, 8}}));
  expect_sound(db);
}

// A longer record moves: into the largest hole when it is big enough, else to the end of the
// file; its old slot becomes a hole and every view's entry names the new address.
TEST_F(FreeSpaceAcceptance, LongerUpdateMovesTheRecordAndReleasesItsOldSlot) {
  for (int hole : {50, 12}) {
    SCOPED_TRACE("hole of " + std::to_string(hole));
    Database* db = open_with({record_slot({"a", "1"}), record_slot({"b", "1"}), hole_slot(hole),
                              record_slot({"c", "1"})});
    ASSERT_NE(db, nullptr);
    Bytes expected = data_bytes();
    View* by_name = db_find_view(db, "by_name");
    ASSERT_TRUE(go_to(db, by_name, "a"));
    Fields values{"a", "1234567890"};  // body 13
    ASSERT_EQ(db_update(db, by_name, field_array(values).data()), 1) << db_error;
    put_word(expected, kFirst, -4);
    Holes holes{{kFirst, 4}};
    RecordAddress moved_to = 0;
    if (hole == 50) {
      moved_to = 26;
      put_record(expected, 26, 13, values);
      put_word(expected, 41, -35);
      holes.push_back({41, 35});
    } else {
      moved_to = static_cast<RecordAddress>(expected.size());
      put_record(expected, expected.size(), 13, values);
      holes.push_back({26, hole});
    }
    EXPECT_EQ(data_bytes(), expected);
    EXPECT_EQ(free_space_entries(db), entries_of_holes(holes));
    // The view through which the record was updated stands on the entry that followed it.
    EXPECT_EQ(current(db, by_name), "b");
    EXPECT_EQ(db_prev(db, by_name), 1);
    EXPECT_EQ(read(db, by_name), (Fields{"a", "1234567890", "<null>"}));
    // The physical view was moved onto the record at its new address.
    View* raw = db_find_view(db, "raw");
    EXPECT_EQ(raw->state, DB_ON_RECORD);
    EXPECT_EQ(raw->position, moved_to);
    expect_sound(db);
    ASSERT_EQ(db_close(db), 1);
  }
}

}  // namespace
}  // namespace vorsa::acceptance
