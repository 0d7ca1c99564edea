#include <algorithm>

#include "engine/db/db_test_support.h"

namespace vorsa {
namespace {

using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::TestSlot;
using testing::ViewDefinition;

class Cursors : public DbTest {
 protected:
  // Field 0 of the current record, or the view's result when it is not on one.
  std::string step_result(Database* db, View* view, int result) {
    if (result != 1) return std::to_string(result);
    return read(db, view)[0];
  }
  std::vector<std::string> walk_forward(Database* db, View* view) {
    std::vector<std::string> seen;
    int r;
    while ((r = db_next(db, view)) == 1) seen.push_back(read(db, view)[0]);
    seen.push_back(std::to_string(r));
    return seen;
  }
  std::vector<std::string> walk_back(Database* db, View* view) {
    std::vector<std::string> seen;
    int r;
    while ((r = db_prev(db, view)) == 1) seen.push_back(read(db, view)[0]);
    seen.push_back(std::to_string(r));
    return seen;
  }
};

// Views 2, 3 and 4 side by side in the tree, then the free-space entries of a few holes, over
// small blocks so that walks cross leaves.
TestDatabaseLayout neighbours() {
  TestDatabaseLayout layout{{"name", "size"},
                        {ViewDefinition{"by_size", 2, {"size"}}, ViewDefinition{"by_name", 3, {"name"}},
                         ViewDefinition{"names_too", 4, {"name"}}},
                        {},
                        128};
  for (int i = 0; i < 12; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", (i * 7) % 12);
    layout.slots.push_back(record_slot({name, std::to_string(100 - i)}));
    if (i % 5 == 1) layout.slots.push_back(hole_slot(10 + i));
  }
  return layout;
}

TEST_F(Cursors, IndexedViewWalksOnlyItsOwnRange) {
  make(neighbours());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* by_name = db_find_view(db, "by_name");
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%02d", i);
    expected.push_back(name);
  }
  std::vector<std::string> forward = expected;
  forward.push_back("-3");
  EXPECT_EQ(walk_forward(db, by_name), forward);
  EXPECT_EQ(by_name->state, DB_AFTER_LAST);
  EXPECT_EQ(db_next(db, by_name), -3);

  std::vector<std::string> back(expected.rbegin(), expected.rend());
  back.push_back("-2");
  EXPECT_EQ(walk_back(db, by_name), back);
  EXPECT_EQ(by_name->state, DB_BEFORE_FIRST);
  EXPECT_EQ(db_prev(db, by_name), -2);
  EXPECT_EQ(step_result(db, by_name, db_next(db, by_name)), "f00");
}

TEST_F(Cursors, PrevAfterTheEndIsTheLastRecord) {
  make(neighbours());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* by_size = db_find_view(db, "by_size");  // its last key "99" is followed by view 3's keys
  while (db_next(db, by_size) == 1) {
  }
  EXPECT_EQ(step_result(db, by_size, db_prev(db, by_size)), "f07");  // size 99
  View* names_too = db_find_view(db, "names_too");
  EXPECT_EQ(db_first(db, names_too), 1);
  while (db_next(db, names_too) == 1) {
  }
  EXPECT_EQ(step_result(db, names_too, db_prev(db, names_too)), "f11");
}

// Whatever its number, a view steps back from its end onto its last record, also where the
// case-insensitive order puts the byte after its number elsewhere: behind 96 comes 'a', which
// sorts as 'A'; behind 122 ('z', sorting as 'Z') comes '{', behind views 91 to 96.
TEST_F(Cursors, PrevAfterTheEndIsTheLastRecordForEveryViewNumber) {
  const std::vector<std::vector<std::int16_t>> cases = {{1},  {64}, {90},       {95},       {96},      {97},
                                                        {121}, {122}, {122, 92}, {96, 122}, {96, 65}, {127}};
  for (const std::vector<std::int16_t>& numbers : cases) {
    std::string trace = "views";
    for (std::int16_t n : numbers) trace += " " + std::to_string(n);
    SCOPED_TRACE(trace);
    TestDatabaseLayout layout{{"name"}, {}, {record_slot({"b"}), record_slot({"c"}), record_slot({"a"})}, 512};
    for (std::size_t i = 0; i < numbers.size(); ++i)
      layout.views.push_back(ViewDefinition{"v" + std::to_string(i), numbers[i], {"name"}});
    make(layout);
    Database* db = open();
    ASSERT_NE(db, nullptr);
    View* view = db_find_view(db, "v0");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(walk_forward(db, view), (std::vector<std::string>{"a", "b", "c", "-3"}));
    EXPECT_EQ(step_result(db, view, db_prev(db, view)), "c");
    EXPECT_EQ(walk_back(db, view), (std::vector<std::string>{"b", "a", "-2"}));
    ASSERT_EQ(db_close(db), 1);
  }
}

// Without records a view's range is empty: the catalogue lies before it and, with holes in
// the data file, the free-space entries behind it.
TEST_F(Cursors, ViewWithoutRecords) {
  for (const std::vector<TestSlot>& slots : {std::vector<TestSlot>{}, std::vector<TestSlot>{hole_slot(9)}}) {
    SCOPED_TRACE(slots.size());
    make(TestDatabaseLayout{{"name"}, {ViewDefinition{"a", 4, {"name"}}, ViewDefinition{"b", 5, {"name"}}}, slots});
    Database* db = open();
    ASSERT_NE(db, nullptr);
    View* view = db_find_view(db, "b");
    EXPECT_EQ(db_first(db, view), -3);
    EXPECT_EQ(db_next(db, view), -3);
    EXPECT_EQ(db_prev(db, view), -2);
    EXPECT_EQ(db_prev(db, view), -2);
    EXPECT_EQ(db_error, 0);
    db_close(db);
  }
}

TEST_F(Cursors, LastViewBeforeTheFreeSpaceEntries) {
  TestDatabaseLayout layout{{"name"}, {ViewDefinition{"top", 127, {"name"}}},
                        {record_slot({"b"}), hole_slot(5), record_slot({"a"})}};
  make(layout);
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* top = db->views;
  EXPECT_EQ(walk_forward(db, top), (std::vector<std::string>{"a", "b", "-3"}));
  EXPECT_EQ(walk_back(db, top), (std::vector<std::string>{"b", "a", "-2"}));
}

TEST_F(Cursors, KeysOrderWithoutCaseShorterFirstThenByAddress) {
  TestDatabaseLayout layout{{"name", "n"}, {ViewDefinition{"names", 1, {"name"}}},
                        {record_slot({"b", "1"}), record_slot({"AB", "2"}), record_slot({"a", "3"}),
                         record_slot({"ab", "4"}), record_slot({"B", "5"})}};
  make(layout);
  Database* db = open();
  ASSERT_NE(db, nullptr);
  std::vector<std::string> seen;
  while (db_next(db, db->views) == 1) seen.push_back(read(db, db->views)[1]);
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "2", "4", "1", "5"}));
}

TEST_F(Cursors, NextOnANewViewIsFirst) {
  make(neighbours());
  Database* db = open();
  View* by_name = db_find_view(db, "by_name");
  EXPECT_EQ(step_result(db, by_name, db_next(db, by_name)), "f00");
  EXPECT_EQ(step_result(db, by_name, db_first(db, by_name)), "f00");
  EXPECT_EQ(step_result(db, by_name, db_next(db, by_name)), "f01");
}

TEST_F(Cursors, PhysicalWalkSkipsHolesAndEndsAtTheEndOfTheFile) {
  TestDatabaseLayout layout{{"name"}, {ViewDefinition{"raw", 0, {}}},
                        {hole_slot(3), hole_slot(1), record_slot({"one"}), hole_slot(200), record_slot({"two"}),
                         record_slot({"three"}), hole_slot(7)}};
  make(layout);
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* raw = db->views;
  EXPECT_EQ(walk_forward(db, raw), (std::vector<std::string>{"one", "two", "three", "-3"}));
  EXPECT_EQ(db_error, 7);  // the failed read of a slot length at the end of the file
  EXPECT_EQ(db_next(db, raw), -3);
  EXPECT_EQ(step_result(db, raw, db_first(db, raw)), "one");
  EXPECT_EQ(db_prev(db, raw), -1);
  EXPECT_EQ(db_error, 6);
}

// No record before the end of the file, or a slot of length 0 first: db_first ends there.
TEST_F(Cursors, PhysicalWalkOfAnEmptyRecordArea) {
  for (const std::vector<TestSlot>& slots :
       {std::vector<TestSlot>{}, std::vector<TestSlot>{hole_slot(4)},
        std::vector<TestSlot>{hole_slot(4), record_slot({}), record_slot({"b"})}}) {
    SCOPED_TRACE(slots.size());
    make(TestDatabaseLayout{{"name"}, {ViewDefinition{"raw", 0, {}}}, slots});
    Database* db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_first(db, db->views), -3);
    EXPECT_EQ(db->views->position, 0);
    EXPECT_EQ(db->views->state, DB_AFTER_LAST);
    db_close(db);
  }
}

// Stepping on, a slot of length 0 counts as a record (with no field) and the walk goes on
// behind its length word.
TEST_F(Cursors, PhysicalNextStepsOntoASlotOfLengthZero) {
  testing::TestDatabaseFiles files = make(TestDatabaseLayout{
      {"name"}, {ViewDefinition{"raw", 0, {}}}, {record_slot({"a"}), record_slot({}), hole_slot(3), record_slot({"b"})}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* raw = db->views;
  ASSERT_EQ(db_first(db, raw), 1);
  ASSERT_EQ(db_next(db, raw), 1);
  EXPECT_EQ(raw->position, files.addresses[1]);
  std::int16_t length = -1;
  EXPECT_EQ(db_record_size(db, raw, &length), 1);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(read(db, raw), (std::vector<std::string>{"<null>", "<null>"}));
  EXPECT_EQ(step_result(db, raw, db_next(db, raw)), "b");
  EXPECT_EQ(db_next(db, raw), -3);
}

// The prefix test reads a key's first byte as a signed 8-bit number, so a view numbered 128 to
// 253 never meets its own keys: it has no records to walk, although its range holds entries.
TEST_F(Cursors, ViewNumberAbove127CannotBeWalked) {
  for (std::int16_t number : {128, 200, 253}) {
    SCOPED_TRACE(number);
    make(TestDatabaseLayout{{"name"}, {ViewDefinition{"high", number, {"name"}}}, {record_slot({"a"}), record_slot({"b"})}});
    Database* db = open();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db_error, 0);
    View* high = db->views;
    EXPECT_EQ(db_first(db, high), -3);
    EXPECT_EQ(db_next(db, high), -3);
    EXPECT_EQ(db_prev(db, high), -2);
    EXPECT_EQ(db_next(db, high), -3);
    EXPECT_EQ(db_error, 0);
    ASSERT_EQ(db_close(db), 1);
  }
}

// A step whose index read fails returns -1 with db_error 9 and keeps the view's state; the walk
// goes on from there. Through a pool of 4 small buffers the walks read leaves all the way, and
// the read under each step is made to fail. Stepping back, the cursor keeps its entry, so the
// step made again gives the record it would have given. Stepping on, ix_next has already moved
// to the next leaf when reading its entry fails, so the step made again may pass that entry:
// the records then still come in order, each at most once.
TEST_F(Cursors, FailedIndexStepKeepsTheViewsState) {
  TestDatabaseLayout layout{{"name"}, {ViewDefinition{"names", 1, {"name"}}}, {}, 128};
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    expected.push_back("rec" + std::to_string(100 + i));
    layout.slots.push_back(record_slot({expected.back()}));
  }
  make(layout);
  ASSERT_EQ(db_init(4, 128), 1);
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* view = db->views;
  int failures = 0;
  // One step with the next I/O call failing, then, if it failed, the same step again.
  auto step = [&](int (*move)(Database*, View*)) {
    std::int16_t before = view->state;
    host_fail_io_at(1);
    int r = move(db, view);
    host_fail_io_at(0);
    if (r != -1) return r;
    ++failures;
    EXPECT_EQ(db_error, 9);
    EXPECT_EQ(view->state, before);
    return move(db, view);
  };
  std::vector<std::string> forward;
  // Each walk is bounded, so that a view that never reaches its end fails instead of hanging.
  const std::size_t bound = 2 * expected.size();
  for (int r = step(db_first); r == 1 && forward.size() < bound; r = step(db_next)) forward.push_back(read(db, view)[0]);
  EXPECT_EQ(view->state, DB_AFTER_LAST);
  EXPECT_TRUE(std::includes(expected.begin(), expected.end(), forward.begin(), forward.end()))
      << ::testing::PrintToString(forward);
  EXPECT_TRUE(std::adjacent_find(forward.begin(), forward.end()) == forward.end());
  EXPECT_EQ(forward.back(), expected.back());
  std::vector<std::string> back;
  for (int r = step(db_prev); r == 1 && back.size() < bound; r = step(db_prev)) back.push_back(read(db, view)[0]);
  EXPECT_EQ(back, std::vector<std::string>(expected.rbegin(), expected.rend()));
  EXPECT_EQ(view->state, DB_BEFORE_FIRST);
  EXPECT_GT(failures, 10);
}

TEST_F(Cursors, MovesCheckDatabaseAndView) {
  make(neighbours());
  make(neighbours(), "OTHER");
  Database* db = open();
  Database* other = open("OTHER");
  for (auto move : {db_first, db_next, db_prev}) {
    EXPECT_EQ(move(db, other->views), -1);
    EXPECT_EQ(db_error, 2);
    EXPECT_EQ(move(nullptr, db->views), -1);
    EXPECT_EQ(db_error, 1);
  }
}

}  // namespace
}  // namespace vorsa
