#include <algorithm>
#include <map>
#include <new>
#include <random>

#include "engine/db/db_test_support.h"

namespace vorsa {
namespace {

using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::TestSlot;
using testing::ViewDefinition;
using Holes = std::vector<std::pair<RecordAddress, int>>;
using Fields = std::vector<std::string>;

const std::vector<std::string> kNoProblems;

// Set, the next allocation that may fail (nothrow new[]) fails, once: how the layer behaves
// when memory runs out while it writes a record.
bool fail_next_allocation = false;

}  // namespace
}  // namespace vorsa

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (vorsa::fail_next_allocation) {
    vorsa::fail_next_allocation = false;
    return nullptr;
  }
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace vorsa {
namespace {

// Fields: name, size, desc. Views: by_name (1: name), by_size (2: size, name), raw (physical).
TestDatabaseLayout files_layout(std::vector<TestSlot> slots, std::int16_t block_size = 512) {
  return TestDatabaseLayout{{"name", "size", "desc"},
                          {ViewDefinition{"by_name", 1, {"name"}}, ViewDefinition{"by_size", 2, {"size", "name"}},
                           ViewDefinition{"raw", 0, {}}},
                          std::move(slots),
                          block_size};
}

class Records : public DbTest {
 protected:
  Database* open_with(std::vector<TestSlot> slots, std::int16_t block_size = 512) {
    files_ = make(files_layout(std::move(slots), block_size));
    Database* db = open();
    EXPECT_NE(db, nullptr);
    EXPECT_EQ(db_error, 0);
    return db;
  }
  // Moves the view to the record with that name; false when there is none.
  bool go_to(Database* db, View* view, const std::string& name) {
    int r = db_first(db, view);
    while (r == 1 && read(db, view)[0] != name) r = db_next(db, view);
    return r == 1;
  }
  // The F + 1 entries of a field array pointing into values (held by the caller).
  static std::vector<char*> array(Fields& values) {
    std::vector<char*> out;
    for (std::string& v : values) out.push_back(v.data());
    out.push_back(nullptr);
    return out;
  }
  RecordAddress address_of(Database* db, const std::string& name) {
    for (const testing::StoredRecord& r : testing::stored_records(db))
      if (!r.fields.empty() && r.fields[0] == name) return r.address;
    return 0;
  }
  std::string current_name(Database* db, View* view) { return view->state == DB_ON_RECORD ? read(db, view)[0] : "-"; }
  // The named record still starts at `at`, its slot is slot_length long, and the only hole is
  // the one of `hole` bytes cut off right behind it (none for 0).
  void expect_in_place(Database* db, const std::string& name, RecordAddress at, int slot_length, int hole) {
    EXPECT_EQ(address_of(db, name), at);
    std::int16_t length = 0;
    ASSERT_EQ(db_read_slot_length(db->descriptor, at, &length), 1);
    EXPECT_EQ(length, slot_length);
    Holes holes;
    if (hole > 0) holes.emplace_back(at + 2 + slot_length, hole);
    EXPECT_EQ(testing::stored_holes(db), holes);
  }

  testing::TestDatabaseFiles files_;
};

TEST_F(Records, AddThroughAViewStandsOnTheNewRecord) {
  for (const char* through : {"by_name", "by_size", "raw"}) {
    SCOPED_TRACE(through);
    Database* db = open_with({record_slot({"b", "20", "bee"}), record_slot({"d", "40", "dee"})});
    View* view = db_find_view(db, through);
    Fields values{"c", "30", "sea"};
    ASSERT_EQ(db_add(db, view, array(values).data()), 1) << db_error;
    EXPECT_EQ(db_error, 0);
    EXPECT_EQ(view->state, DB_ON_RECORD);
    EXPECT_EQ(read(db, view), (Fields{"c", "30", "sea", "<null>"}));
    EXPECT_EQ(testing::check_database(db), kNoProblems);
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(Records, AddWithAKeyTooLongForOneViewStillWritesTheRecord) {
  TestDatabaseLayout layout = files_layout({record_slot({"a", "1", "x"})});
  layout.views.push_back(ViewDefinition{"by_desc", 3, {"desc"}});
  make(layout);
  Database* db = open();
  ASSERT_NE(db, nullptr);
  Fields values{"big", "9", std::string(600, 'd')};
  EXPECT_EQ(db_add(db, db_find_view(db, "by_name"), array(values).data()), -1);
  EXPECT_EQ(db_error, 11);
  EXPECT_NE(address_of(db, "big"), 0);
  View* by_name = db_find_view(db, "by_name");
  EXPECT_TRUE(go_to(db, by_name, "big"));
  View* by_desc = db_find_view(db, "by_desc");
  EXPECT_FALSE(go_to(db, by_desc, "big"));
  EXPECT_TRUE(go_to(db, by_desc, "a"));
}

// Views are changed in view-list order (the reverse of name order) and each failing view sets
// its own code, so db_error is the code of the view met last: a key too long for the key
// buffer gives 11, one that fits the buffer but not the index gives 9. Either order is tried,
// by add and by update.
TEST_F(Records, FailingViewsLeaveTheCodeOfTheLastOneInViewListOrder) {
  struct Case {
    const char* what;
    bool update;
    const char* alpha_field;  // "alpha" is the last view of the list
    std::int16_t error;
  };
  const Case cases[] = {{"add, last view's key over the buffer", false, "over_buffer", 11},
                        {"add, last view's key over the index", false, "over_index", 9},
                        {"update, last view's key over the buffer", true, "over_buffer", 11},
                        {"update, last view's key over the index", true, "over_index", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string beta_field = std::string(c.alpha_field) == "over_buffer" ? "over_index" : "over_buffer";
    files_ = make(TestDatabaseLayout{{"name", "over_buffer", "over_index"},
                                     {ViewDefinition{"alpha", 1, {c.alpha_field}}, ViewDefinition{"beta", 2, {beta_field}},
                                      ViewDefinition{"by_name", 3, {"name"}}},
                                     {record_slot({"a", "b", "c"})},
                                     512});
    Database* db = open();
    ASSERT_NE(db, nullptr);
    // Keys of 1 + 601 and 1 + 491 bytes: over the 512-byte key buffer, and over the index's
    // 484 but within the buffer.
    Fields values{"n", std::string(600, 'u'), std::string(490, 'i')};
    View* by_name = db_find_view(db, "by_name");
    if (c.update) {
      ASSERT_TRUE(go_to(db, by_name, "a"));
      EXPECT_EQ(db_update(db, by_name, array(values).data()), -1);
    } else {
      EXPECT_EQ(db_add(db, nullptr, array(values).data()), -1);
    }
    EXPECT_EQ(db_error, c.error);
    // The view whose key fits still carries the record.
    EXPECT_TRUE(go_to(db, by_name, "n"));
    ASSERT_EQ(db_close(db), 1);
  }
}

// A slot length is a signed 16-bit number: a larger record cannot be stored.
TEST_F(Records, RecordLargerThanASlotIsRefused) {
  Database* db = open_with({record_slot({"a", "1", "x"})});
  View* by_name = db_find_view(db, "by_name");
  std::vector<unsigned char> before = dir_.read("FILES.DB");
  Fields too_big{"b", "2", std::string(32767 - 5 + 1, 'd')};  // body 32768
  EXPECT_EQ(db_add(db, by_name, array(too_big).data()), -1);
  EXPECT_EQ(db_error, 7);
  ASSERT_TRUE(go_to(db, by_name, "a"));
  EXPECT_EQ(db_update(db, by_name, array(too_big).data()), -1);
  EXPECT_EQ(db_error, 7);
  EXPECT_EQ(dir_.read("FILES.DB"), before);
  Fields largest{"b", "2", std::string(32767 - 5, 'd')};  // body 32767
  EXPECT_EQ(db_add(db, nullptr, array(largest).data()), 1) << db_error;
  EXPECT_EQ(testing::check_database(db), kNoProblems);
}

// A database without fields has records of no bytes, and a slot cannot hold one: its length
// word would read 0, which ends the record area for the physical walk and hides every record
// behind it. Adding or updating such a record is refused as a record too large for a slot is.
TEST_F(Records, RecordOfNoBytesIsRefused) {
  files_ = make(TestDatabaseLayout{{}, {ViewDefinition{"raw", 0, {}}}, {record_slot({}, 3), record_slot({}, 1)}, 512});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* raw = db_find_view(db, "raw");
  ASSERT_NE(raw, nullptr);
  const std::vector<unsigned char> before = dir_.read("FILES.DB");
  char* no_fields[] = {nullptr};
  EXPECT_EQ(db_add(db, nullptr, no_fields), -1);
  EXPECT_EQ(db_error, 7);
  ASSERT_EQ(db_first(db, raw), 1);
  EXPECT_EQ(db_update(db, raw, no_fields), -1);
  EXPECT_EQ(db_error, 7);
  EXPECT_EQ(dir_.read("FILES.DB"), before);
  EXPECT_EQ(db_next(db, raw), 1);  // the second record is still reached
  ASSERT_EQ(db_close(db), 1);
}

// A NULL among the first F entries is an empty field: the record and its keys agree, so that
// the record can be updated and deleted later.
TEST_F(Records, NullFieldsAreWrittenAsEmptyFields) {
  Database* db = open_with({record_slot({"a", "1", "x"})});
  View* by_size = db_find_view(db, "by_size");
  char name[] = "n";
  char* fields[] = {name, nullptr, nullptr, nullptr};
  ASSERT_EQ(db_add(db, by_size, fields), 1) << db_error;
  EXPECT_EQ(testing::stored_records(db).back().fields, (Fields{"n", "", ""}));
  EXPECT_EQ(testing::check_database(db), kNoProblems);
  std::int16_t length = 0;
  ASSERT_EQ(db_record_size(db, by_size, &length), 1);
  EXPECT_EQ(length, 4);
  char* updated[] = {name, nullptr, nullptr, nullptr};
  ASSERT_EQ(db_update(db, by_size, updated), DB_ON_RECORD) << db_error;  // now on "a"
  ASSERT_TRUE(go_to(db, by_size, "n"));
  ASSERT_EQ(db_delete(db, by_size), 1) << db_error;
  EXPECT_EQ(testing::check_database(db), kNoProblems);
}

// The updated record keeps its address; a tail of 3 bytes or more becomes a hole.
TEST_F(Records, ShorterUpdateStaysInPlace) {
  struct Case {
    int shorter_by;
    int slot_length;  // afterwards
    int hole;         // body of the hole behind it, 0 = none
  };
  const Case cases[] = {{0, 13, 0}, {1, 13, 0}, {2, 13, 0}, {3, 10, 1}, {7, 6, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shorter_by);
    // Body of b: "b\0" + "22\0" + 7 characters and NUL = 13.
    Database* db = open_with({record_slot({"a", "11", "aaa"}), record_slot({"b", "22", "bbbbbbb"}),
                              record_slot({"c", "33", "ccc"})});
    View* by_name = db_find_view(db, "by_name");
    ASSERT_TRUE(go_to(db, by_name, "b"));
    RecordAddress before = address_of(db, "b");
    Fields values{"b", "22", std::string(static_cast<std::size_t>(7 - c.shorter_by), 'B')};
    ASSERT_EQ(db_update(db, by_name, array(values).data()), 1) << db_error;
    expect_in_place(db, "b", before, c.slot_length, c.hole);
    EXPECT_EQ(testing::check_database(db), kNoProblems);
    // The view stands on the entry after the updated one; one step back is the record again.
    EXPECT_EQ(current_name(db, by_name), "c");
    ASSERT_EQ(db_prev(db, by_name), 1);
    EXPECT_EQ(read(db, by_name), (Fields{"b", "22", values[2], "<null>"}));
    ASSERT_EQ(db_close(db), 1);
  }
}

// A record moves only when it outgrows its slot, not its old fields: one with spare bytes in
// its slot grows into them in place, and a tail of 3 bytes or more is still cut off.
TEST_F(Records, LongerUpdateWithinTheSlotStaysInPlace) {
  struct Case {
    int longer_by;    // than the old body of 9 bytes, in a slot of 15
    bool moves;
    int slot_length;  // afterwards, when it stays
    int hole;         // body of the hole cut off behind it, 0 = none
  };
  const Case cases[] = {{1, false, 10, 3}, {4, false, 15, 0}, {6, false, 15, 0}, {7, true, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.longer_by);
    // Body of b: "b\0" + "22\0" + "bbb\0" = 9, and 6 spare bytes.
    Database* db = open_with({record_slot({"a", "11", "aaa"}), record_slot({"b", "22", "bbb"}, 6),
                              record_slot({"c", "33", "ccc"})});
    View* by_name = db_find_view(db, "by_name");
    ASSERT_TRUE(go_to(db, by_name, "b"));
    const RecordAddress before = address_of(db, "b");
    Fields values{"b", "22", std::string(static_cast<std::size_t>(3 + c.longer_by), 'B')};
    ASSERT_EQ(db_update(db, by_name, array(values).data()), 1) << db_error;
    if (c.moves) {
      EXPECT_NE(address_of(db, "b"), before);
    } else {
      expect_in_place(db, "b", before, c.slot_length, c.hole);
    }
    EXPECT_EQ(testing::check_database(db), kNoProblems);
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(Records, LongerUpdateMovesTheRecord) {
  struct Case {
    const char* what;
    int hole;          // the largest hole of the data file
    bool into_hole;
  };
  const Case cases[] = {{"into the largest hole", 60, true}, {"to the end of the file", 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database* db = open_with({record_slot({"a", "11", "aaa"}), hole_slot(c.hole), record_slot({"b", "22", "b"}),
                              record_slot({"c", "33", "ccc"}), hole_slot(8)});
    std::int32_t end = host_file_size(db->descriptor);
    View* by_size = db_find_view(db, "by_size");
    ASSERT_TRUE(go_to(db, by_size, "b"));
    RecordAddress old_address = address_of(db, "b");
    Fields values{"b", "2222", std::string(30, 'B')};  // the key changes too
    ASSERT_EQ(db_update(db, by_size, array(values).data()), 1) << db_error;
    RecordAddress moved = address_of(db, "b");
    EXPECT_EQ(moved, c.into_hole ? files_.addresses[1] : end);
    EXPECT_NE(moved, old_address);
    // The old slot lies in a hole now (merged with the one in front of it).
    bool covered = false;
    for (const auto& [at, size] : testing::stored_holes(db)) covered |= at <= old_address && old_address < at + 2 + size;
    EXPECT_TRUE(covered);
    EXPECT_EQ(testing::check_database(db), kNoProblems);
    // Every view carries the new address: each reaches the record there.
    for (const char* name : {"by_name", "by_size", "raw"}) {
      View* view = db_find_view(db, name);
      ASSERT_TRUE(go_to(db, view, "b")) << name;
      RecordAddress at = 0;
      ASSERT_EQ(db_locate_current(view, &at), 1);
      EXPECT_EQ(at, moved) << name;
    }
    ASSERT_EQ(db_close(db), 1);
  }
}

// The walk of a caller that mends records as it goes: update, step back, step on.
// A replacement that fails part way may have moved the view's cursor already (the old entry
// gone, the new one not yet in): the view's state is still taken from where its cursor stands.
// Here the last record of the only indexed view gets the first name, so its old entry leaves
// and the cursor runs off the view's records; each I/O call of the update fails in turn.
TEST_F(Records, FailedReplacementStillTakesTheViewsStateFromItsCursor) {
  TestDatabaseLayout layout{{"name", "size", "desc"}, {ViewDefinition{"by_name", 1, {"name"}}}, {}, 128};
  const std::string tail(25, 'x');  // long keys: few to a leaf, so the new one splits its leaf
  for (int i = 0; i < 30; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%02d", i);
    layout.slots.push_back(record_slot({name + tail, std::to_string(100 + i), "d"}));
  }
  int failed = 0, cursor_moved = 0;
  for (long io = 1;; ++io) {
    SCOPED_TRACE("I/O call " + std::to_string(io) + " fails");
    ASSERT_EQ(db_init(4, 128), 1);
    files_ = make(layout);
    Database* db = open();
    ASSERT_NE(db, nullptr);
    View* by_name = db_find_view(db, "by_name");
    ASSERT_TRUE(go_to(db, by_name, "n29" + tail));
    Fields values{"a" + tail, "129", "d"};
    host_fail_io_at(io);
    const int r = db_update(db, by_name, array(values).data());
    const long calls = host_io_calls();
    host_fail_io_at(0);
    if (calls < io) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(by_name->state, DB_AFTER_LAST);
      break;
    }
    // A failed write-back of another block may be got over: the update then succeeds.
    if (r == -1) ++failed;
    // The refresh reads the cursor's leaf itself (ix_current, then the key's first byte); when
    // that read is the call that fails, the state stays as it was.
    const bool refresh_failed = (ix_last_op == 11 && ix_error == 13) || (ix_last_op == 12 && ix_error == 15);
    // The state a view takes from its cursor: on the view's entry 1, on another range's -3,
    // off the ends the cursor's own state.
    RecordAddress ignored = 0;
    int from_cursor = ix_current(by_name->handle, &ignored);
    if (from_cursor == 1) {
      std::uint8_t first = 0;
      ASSERT_EQ(ix_current_key(by_name->handle, &first, 1), 1);
      from_cursor = first == 1 ? DB_ON_RECORD : DB_AFTER_LAST;
    }
    if (refresh_failed) {
      EXPECT_EQ(by_name->state, DB_ON_RECORD);
    } else {
      if (r == -1 && from_cursor != DB_ON_RECORD) ++cursor_moved;
      EXPECT_EQ(by_name->state, from_cursor);
    }
    db_shutdown();
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(cursor_moved, 0);
}

TEST_F(Records, WalkUpdatingEveryRecordVisitsEachOnce) {
  std::vector<TestSlot> slots;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%02d", (i * 37) % 60);
    names.push_back(name);
    slots.push_back(record_slot({name, std::to_string(i), std::string(static_cast<std::size_t>(5 + i % 9), 'd')}));
    if (i % 7 == 3) slots.push_back(hole_slot(40));
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(db_init(12, 128), 1);
  Database* db = open_with(slots, 128);
  View* by_name = db_find_view(db, "by_name");
  std::vector<std::string> visited;
  int step = 0;
  while ((step = db_next(db, by_name)) == 1) {
    Fields values = read(db, by_name);
    visited.push_back(values[0]);
    values.pop_back();
    // Records alternately grow (and move) and shrink; the key field stays.
    values[2] = std::string(visited.size() % 2 == 0 ? 30 : 1, 'm');
    ASSERT_EQ(db_update(db, by_name, array(values).data()), 1) << db_error;
    ASSERT_EQ(db_prev(db, by_name), 1) << db_error;
  }
  EXPECT_EQ(step, DB_AFTER_LAST);
  EXPECT_EQ(visited, names);
  EXPECT_EQ(testing::check_database(db), kNoProblems);
}

TEST_F(Records, DeleteLeavesViewsOnTheFollowingRecord) {
  struct Case {
    const char* through;
    const char* name;
    const char* after;  // the view's record afterwards, "-" when off its records
  };
  const Case cases[] = {{"by_name", "b", "c"}, {"by_name", "c", "-"}, {"by_size", "a", "-"},
                        {"by_size", "b", "a"}, {"by_size", "c", "b"}, {"raw", "a", "b"}, {"raw", "c", "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.through) + " " + c.name);
    // by_size order: c (1), b (2), a (3); physical order a, b, c.
    Database* db = open_with({record_slot({"a", "3", "x"}), record_slot({"b", "2", "y"}),
                              record_slot({"c", "1", "z"})});
    View* view = db_find_view(db, c.through);
    ASSERT_TRUE(go_to(db, view, c.name));
    ASSERT_EQ(db_delete(db, view), 1) << db_error;
    EXPECT_EQ(db_error, 0);
    EXPECT_EQ(current_name(db, view), c.after);
    if (std::string(c.after) == "-") {
      EXPECT_EQ(view->state, DB_AFTER_LAST);
    }
    EXPECT_EQ(address_of(db, c.name), 0);
    EXPECT_EQ(testing::check_database(db), kNoProblems);
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(Records, DeleteStepsEveryPhysicalViewOn) {
  Database* db = open_with({record_slot({"a", "3", "x"}), record_slot({"b", "2", "y"}), record_slot({"c", "1", "z"})});
  View* raw = db_find_view(db, "raw");
  View* by_name = db_find_view(db, "by_name");
  ASSERT_TRUE(go_to(db, raw, "a"));
  ASSERT_TRUE(go_to(db, by_name, "c"));
  ASSERT_EQ(db_delete(db, by_name), 1);
  EXPECT_EQ(current_name(db, raw), "b");
}

// A physical view steps on as db_next steps it, also when it stands on no record: one that has
// not moved yet comes to the first record left, one after the last record stays there.
TEST_F(Records, DeleteStepsAPhysicalViewOffItsRecordsAsDbNextDoes) {
  struct Case {
    const char* what;
    bool past_the_end;  // else the view has not moved yet
    const char* deleted;
    const char* after;  // "-": not on a record
    std::int16_t state;
  };
  const Case cases[] = {{"not moved, first record deleted", false, "a", "b", DB_ON_RECORD},
                        {"not moved, another record deleted", false, "c", "a", DB_ON_RECORD},
                        {"after the last record", true, "a", "-", DB_AFTER_LAST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database* db = open_with({record_slot({"a", "3", "x"}), record_slot({"b", "2", "y"}), record_slot({"c", "1", "z"})});
    View* raw = db_find_view(db, "raw");
    View* by_name = db_find_view(db, "by_name");
    if (c.past_the_end) {
      while (db_next(db, raw) == 1) {
      }
    }
    ASSERT_TRUE(go_to(db, by_name, c.deleted));
    ASSERT_EQ(db_delete(db, by_name), 1) << db_error;
    EXPECT_EQ(db_error, 0);
    EXPECT_EQ(raw->state, c.state);
    EXPECT_EQ(current_name(db, raw), c.after);
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(Records, ViewNotOnARecord) {
  Database* db = open_with({record_slot({"a", "3", "x"})});
  View* by_name = db_find_view(db, "by_name");
  Fields values{"z", "9", "q"};
  EXPECT_EQ(db_update(db, by_name, array(values).data()), DB_BEFORE_FIRST);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db_delete(db, by_name), -1);
  EXPECT_EQ(db_error, 4);
  while (db_next(db, by_name) == 1) {
  }
  EXPECT_EQ(db_update(db, by_name, array(values).data()), DB_AFTER_LAST);
  EXPECT_EQ(testing::stored_records(db).size(), 1u);
  EXPECT_EQ(testing::check_database(db), kNoProblems);
}

TEST_F(Records, ChangesCheckDatabaseAndView) {
  Database* db = open_with({record_slot({"a", "3", "x"})});
  make(files_layout({}), "OTHER");
  Database* other = open("OTHER");
  Fields values{"z", "9", "q"};
  EXPECT_EQ(db_add(nullptr, nullptr, array(values).data()), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_update(db, other->views, array(values).data()), -1);
  EXPECT_EQ(db_error, 2);
  EXPECT_EQ(db_delete(db, other->views), -1);
  EXPECT_EQ(db_error, 2);
  // A view of another database given to db_add is left alone.
  EXPECT_EQ(db_add(db, other->views, array(values).data()), -1);
  EXPECT_EQ(db_error, 2);
  EXPECT_EQ(other->views->state, DB_BEFORE_FIRST);
  EXPECT_EQ(testing::check_database(db), kNoProblems);
}

// Each change starts by clearing db_error: a code left by an earlier call does not show
// through a success, nor through an update that finds its view on no record.
TEST_F(Records, ChangesClearAnEarlierErrorOnEntry) {
  struct Case {
    const char* what;
    bool on_record;
    int (*change)(Database*, View*, char**);
    int result;
  };
  const Case cases[] = {
      {"add", false, [](Database* db, View* view, char** fields) { return db_add(db, view, fields); }, 1},
      {"update of a view on no record", false, db_update, DB_BEFORE_FIRST},
      {"update", true, db_update, 1},
      {"delete", true, [](Database* db, View* view, char**) { return db_delete(db, view); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database* db = open_with({record_slot({"a", "3", "x"}), record_slot({"b", "2", "y"})});
    View* by_name = db_find_view(db, "by_name");
    if (c.on_record) {
      ASSERT_TRUE(go_to(db, by_name, "a"));
    }
    Fields values{"a", "3", "w"};
    db_error = 11;
    EXPECT_EQ(c.change(db, by_name, array(values).data()), c.result);
    EXPECT_EQ(db_error, 0);
    ASSERT_EQ(db_close(db), 1);
  }
}

// Without its index a database cannot record holes: it keeps its slots as they are.
TEST_F(Records, WithoutTheIndexSlotsKeepTheirLengths) {
  files_ = make(files_layout({record_slot({"a", "11", "aaaaaaaaaa"}), record_slot({"b", "22", "b"})}));
  std::filesystem::remove(dir_.file("FILES.IDX"));
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* raw = db->views;
  std::vector<unsigned char> before = dir_.read("FILES.DB");

  ASSERT_EQ(db_first(db, raw), 1);
  EXPECT_EQ(db_delete(db, raw), -1);
  EXPECT_EQ(db_error, 9);
  Fields longer{"a", "11", std::string(20, 'A')};
  EXPECT_EQ(db_update(db, raw, array(longer).data()), -1);
  EXPECT_EQ(db_error, 9);
  EXPECT_EQ(dir_.read("FILES.DB"), before);

  Fields shorter{"a", "1", "a"};
  ASSERT_EQ(db_update(db, raw, array(shorter).data()), 1) << db_error;
  std::int16_t length = 0;
  ASSERT_EQ(db_read_slot_length(db->descriptor, files_.addresses[0], &length), 1);
  EXPECT_EQ(length, 2 + 3 + 11);  // the old slot length
  EXPECT_EQ(testing::slot_chain_problems(db), kNoProblems);
  std::vector<std::string> names;
  for (int r = db_first(db, raw); r == 1; r = db_next(db, raw)) names.push_back(read(db, raw)[0]);
  EXPECT_EQ(names, (Fields{"a", "b"}));

  Fields added{"c", "3", "c"};
  ASSERT_EQ(db_add(db, raw, array(added).data()), 1);
  EXPECT_EQ(read(db, raw)[0], "c");
}

// Memory that runs out for the slot's bytes fails the change with db_error 5 before any space
// is taken: the data file and the free space stay as they were, and the change can be made
// once memory is there again.
TEST_F(Records, RunningOutOfMemoryForTheSlotTakesNoSpace) {
  struct Case {
    const char* what;
    int hole;     // the hole behind record "a"
    bool update;  // rewrite record "b" instead of adding one
    std::size_t desc_length;
  };
  const Case cases[] = {{"add splitting a hole", 300, false, 40},
                        {"add taking a hole whole", 46, false, 40},
                        {"update moving into a hole", 300, true, 40},
                        {"update cutting a tail", 8, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database* db = open_with({record_slot({"a", "1", "a"}), hole_slot(c.hole),
                              record_slot({"b", "2", std::string(20, 'b')})});
    const std::vector<unsigned char> data_before = dir_.read("FILES.DB");
    const Holes holes_before = testing::stored_holes(db);
    View* by_name = db_find_view(db, "by_name");
    Fields values{"b", "3", std::string(c.desc_length, 'n')};
    auto change = [&] {
      if (!c.update) return db_add(db, nullptr, array(values).data());
      EXPECT_TRUE(go_to(db, by_name, "b"));
      return db_update(db, by_name, array(values).data());
    };
    fail_next_allocation = true;
    EXPECT_EQ(change(), -1);
    fail_next_allocation = false;
    EXPECT_EQ(db_error, 5);
    EXPECT_EQ(dir_.read("FILES.DB"), data_before);
    EXPECT_EQ(testing::stored_holes(db), holes_before);
    EXPECT_EQ(testing::check_database(db), kNoProblems);

    ASSERT_EQ(change(), 1) << db_error;
    EXPECT_NE(testing::stored_holes(db), holes_before);
    EXPECT_EQ(testing::check_database(db), kNoProblems);
    EXPECT_EQ(testing::slot_chain_problems(db), kNoProblems);
    ASSERT_EQ(db_close(db), 1);
  }
}

// One database opened under two of its names reads one data file through two descriptors: a
// record rewritten through either is read by the other as the file now holds it.
TEST_F(Records, TwoNamesOfOneDatabaseReadWhatTheOtherWrote) {
  files_ = make(files_layout({record_slot({"a", "11", "aaaaaaaaaa"}), record_slot({"b", "22", "b"})}));
  std::filesystem::remove(dir_.file("FILES.IDX"));  // without the index both open on their own
  Database* first = open();
  Database* second = open(".\\FILES");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  ASSERT_EQ(db_first(first, first->views), 1);
  ASSERT_EQ(db_first(second, second->views), 1);
  ASSERT_EQ(read(second, second->views)[2], "aaaaaaaaaa");

  Fields rewritten{"A", "99", "zzzzzzzzzz"};
  ASSERT_EQ(db_update(first, first->views, array(rewritten).data()), 1) << db_error;
  EXPECT_EQ(read(second, second->views)[2], "zzzzzzzzzz");
  rewritten = {"a", "12", "yyyyyyyyyy"};
  ASSERT_EQ(db_update(second, second->views, array(rewritten).data()), 1) << db_error;
  EXPECT_EQ(read(first, first->views)[2], "yyyyyyyyyy");
}

// Whichever I/O call fails, the data file can still be walked from its first record to its end.
TEST_F(Records, FailurePartWayKeepsTheSlotChainWalkable) {
  struct Case {
    const char* what;
    const char* name;   // the record worked on
    int new_desc;       // its new desc length; 0 = delete it, -1 = add a record of 40 bytes
  };
  const Case cases[] = {{"shrink in place", "b", 2},
                        {"grow into a hole", "b", 40},
                        {"grow to the end", "b", 200},
                        {"delete between holes", "b", 0},
                        {"add into a hole", "b", -1}};
  for (const Case& c : cases) {
    for (int k = 1; k < 80; ++k) {
      SCOPED_TRACE(std::string(c.what) + " failing call " + std::to_string(k));
      Database* db = open_with({record_slot({"a", "1", "x"}), hole_slot(50), record_slot({"b", "2", std::string(20, 'y')}),
                                hole_slot(9), record_slot({"c", "3", "z"})});
      View* by_name = db_find_view(db, "by_name");
      ASSERT_TRUE(go_to(db, by_name, c.name));
      Fields values{"b", "2", std::string(static_cast<std::size_t>(c.new_desc > 0 ? c.new_desc : 36), 'n')};
      host_fail_io_at(k);
      int result = c.new_desc > 0    ? db_update(db, by_name, array(values).data())
                   : c.new_desc == 0 ? db_delete(db, by_name)
                                     : db_add(db, by_name, array(values).data());
      bool failed = host_io_calls() >= k;
      host_fail_io_at(0);
      EXPECT_EQ(testing::slot_chain_problems(db), kNoProblems);
      if (!failed) {
        EXPECT_GE(result, 1);
        EXPECT_EQ(testing::check_database(db), kNoProblems);
      }
      db_shutdown();
      if (!failed) break;
    }
  }
}

// Random adds, updates and deletes through every view against a model of the records, at
// block sizes from many small nodes to a few large ones.
TEST_F(Records, RandomChangesKeepEveryViewAndTheFreeSpaceInStep) {
  for (std::int16_t block_size : {128, 512, 2048}) {
    SCOPED_TRACE(block_size);
    ASSERT_EQ(db_init(10, block_size), 1);
    Database* db = open_with({}, block_size);
    std::mt19937 random(static_cast<unsigned>(20261220 + block_size));
    std::multiset<Fields> model;
    const char* views[] = {"by_name", "by_size", "raw"};
    for (int op = 0; op < 600; ++op) {
      View* view = db_find_view(db, views[random() % 3]);
      int what = static_cast<int>(random() % 10);
      Fields values{std::string(1 + random() % 6, static_cast<char>('a' + random() % 26)),
                    std::to_string(random() % 50), std::string(random() % 60, 'd')};
      if (what < 4 || model.empty()) {
        ASSERT_EQ(db_add(db, view, array(values).data()), 1) << db_error;
        model.insert(values);
        continue;
      }
      // Some record of the view: a few steps on from its first.
      ASSERT_EQ(db_first(db, view), 1);
      for (int s = static_cast<int>(random() % 8); s > 0 && db_next(db, view) == 1;) --s;
      if (view->state != DB_ON_RECORD) {
        ASSERT_EQ(db_first(db, view), 1);
      }
      Fields old = read(db, view);
      old.pop_back();
      model.erase(model.find(old));
      if (what < 7) {
        ASSERT_EQ(db_update(db, view, array(values).data()), 1) << db_error;
        model.insert(values);
      } else {
        ASSERT_EQ(db_delete(db, view), 1) << db_error;
      }
      if (op % 50 == 49) {
        ASSERT_EQ(testing::check_database(db), kNoProblems) << "after op " << op;
      }
    }
    std::multiset<Fields> stored;
    for (const testing::StoredRecord& r : testing::stored_records(db)) stored.insert(r.fields);
    EXPECT_EQ(stored, model);
    EXPECT_EQ(testing::check_database(db), kNoProblems);
    EXPECT_EQ(db_shutdown(), 1);
  }
}

}  // namespace
}  // namespace vorsa
