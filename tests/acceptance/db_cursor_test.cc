// Black-box checks of view cursors and record reads: the state after every move, the results
// and db_error codes, views next to each other in the one tree, and db_read with buffers of
// every size.
#include "tests/acceptance/db_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::ViewDefinition;

// Fields name, size, desc; views "one" (1: name), "three" (3: name), "four" (4: size) and
// "top" (127: name), and the physical view "raw"; a hole so that free-space entries follow
// the last view in the tree.
TestDatabaseLayout neighbours_layout() {
  return TestDatabaseLayout{{"name", "size", "desc"},
                          {ViewDefinition{"one", 1, {"name"}}, ViewDefinition{"three", 3, {"name"}},
                           ViewDefinition{"four", 4, {"size"}}, ViewDefinition{"top", 127, {"name"}},
                           ViewDefinition{"raw", 0, {}}},
                          {record_slot({"b", "2", "x"}), hole_slot(7), record_slot({"a", "3", "y"}),
                           record_slot({"c", "1", "z"})},
                          512};
}

class CursorAcceptance : public DbAcceptance {
 protected:
  void SetUp() override {
    DbAcceptance::SetUp();
    make(neighbours_layout());
    db_ = open();
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(db_error, 0);
  }
  View* view(const char* name) { return db_find_view(db_, name); }

  Database* db_ = nullptr;
};

// Each step: the call, the result it must give, db_error afterwards, and the record the view
// stands on then ("-" when none).
struct Step {
  char call;  // 'f' db_first, 'n' db_next, 'p' db_prev
  int result;
  int error;
  const char* on;
};

void run_steps(Database* db, View* v, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++) + " " + s.call);
    int r = s.call == 'f' ? db_first(db, v) : s.call == 'n' ? db_next(db, v) : db_prev(db, v);
    EXPECT_EQ(r, s.result);
    EXPECT_EQ(db_error, s.error);
    if (s.result == 1 || s.result == -2 || s.result == -3) {
      EXPECT_EQ(v->state, s.result);
    }
    if (v->state == DB_ON_RECORD) {
      std::vector<char*> fields(4, nullptr);
      char buffer[64];
      ASSERT_EQ(db_read(db, v, fields.data(), buffer, sizeof buffer), 1);
      EXPECT_STREQ(fields[0], s.on);
    } else {
      EXPECT_STREQ("-", s.on);
    }
  }
}

TEST_F(CursorAcceptance, IndexedViewStatesThroughEveryMove) {
  View* one = view("one");
  EXPECT_EQ(one->state, DB_BEFORE_FIRST);
  run_steps(db_, one,
            {{'p', -2, 0, "-"}, {'n', 1, 0, "a"}, {'n', 1, 0, "b"}, {'n', 1, 0, "c"}, {'n', -3, 0, "-"},
             {'n', -3, 0, "-"}, {'p', 1, 0, "c"}, {'p', 1, 0, "b"}, {'p', 1, 0, "a"},
             // Stepping back from the first record meets the catalogue entries: before the first.
             {'p', -2, 0, "-"}, {'p', -2, 0, "-"}, {'n', 1, 0, "a"}, {'f', 1, 0, "a"}});
}

// Views 3 and 4 are neighbours in the tree: view 3 ends where view 4 begins, and stepping back
// from its end finds its own last record.
TEST_F(CursorAcceptance, ViewEndsAtTheStartOfTheNextViewsRange) {
  run_steps(db_, view("three"),
            {{'f', 1, 0, "a"}, {'n', 1, 0, "b"}, {'n', 1, 0, "c"}, {'n', -3, 0, "-"}, {'p', 1, 0, "c"}});
  // View 4 orders by size: c (1), b (2), a (3); before it lie the entries of view 3.
  run_steps(db_, view("four"),
            {{'f', 1, 0, "c"}, {'p', -2, 0, "-"}, {'n', 1, 0, "c"}, {'n', 1, 0, "b"}, {'n', 1, 0, "a"},
             {'n', -3, 0, "-"}, {'p', 1, 0, "a"}});
}

// View 127 is the last view: the free-space entries follow it, and its end is found there.
TEST_F(CursorAcceptance, HighestViewNumberEndsAtTheFreeSpaceEntries) {
  run_steps(db_, view("top"),
            {{'n', 1, 0, "a"}, {'n', 1, 0, "b"}, {'n', 1, 0, "c"}, {'n', -3, 0, "-"}, {'p', 1, 0, "c"},
             {'n', -3, 0, "-"}});
}

// The physical view walks the slots in file order over holes; reaching the end of the file
// leaves db_error 7 from the failed read of a length word, although the step returns -3. It
// cannot step back.
TEST_F(CursorAcceptance, PhysicalViewWalksSlotsAndCannotStepBack) {
  View* raw = view("raw");
  run_steps(db_, raw, {{'p', -1, 6, "-"}, {'n', 1, 0, "b"}, {'n', 1, 0, "a"}, {'n', 1, 0, "c"},
                             {'n', -3, 7, "-"}, {'n', -3, 0, "-"}, {'p', -1, 6, "-"}, {'f', 1, 0, "b"}});
}

TEST_F(CursorAcceptance, MovesRefuseForeignDatabasesAndViews) {
  TestDatabaseLayout other = neighbours_layout();
  make(other, "OTHER");
  Database* second = open("OTHER");
  ASSERT_NE(second, nullptr);
  View* foreign = db_find_view(second, "one");
  std::int16_t length = 7;
  std::vector<char*> fields(4, nullptr);
  char buffer[16];
  for (auto* move : {db_first, db_next, db_prev}) {
    EXPECT_EQ(move(db_, foreign), -1);
    EXPECT_EQ(db_error, 2);
    EXPECT_EQ(move(nullptr, view("one")), -1);
    EXPECT_EQ(db_error, 1);
  }
  EXPECT_EQ(db_record_size(db_, foreign, &length), -1);
  EXPECT_EQ(db_error, 2);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(db_read(db_, foreign, fields.data(), buffer, sizeof buffer), -1);
  EXPECT_EQ(db_error, 2);
  EXPECT_EQ(foreign->state, DB_BEFORE_FIRST);
  ASSERT_EQ(db_close(second), 1);
  // A closed database is no open database any more.
  EXPECT_EQ(db_first(second, foreign), -1);
  EXPECT_EQ(db_error, 1);
}

// A view that is not on a record: the reads return its state and leave db_error 0.
TEST_F(CursorAcceptance, ReadsOfAViewNotOnARecordReturnItsState) {
  View* one = view("one");
  std::vector<char*> fields(4, nullptr);
  char buffer[16];
  std::int16_t length = 9;
  EXPECT_EQ(db_record_size(db_, one, &length), -2);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(db_read(db_, one, fields.data(), buffer, sizeof buffer), -2);
  EXPECT_EQ(db_error, 0);
  while (db_next(db_, one) == 1) {
  }
  length = 9;
  EXPECT_EQ(db_record_size(db_, one, &length), -3);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(db_read(db_, one, fields.data(), buffer, sizeof buffer), -3);
  EXPECT_EQ(db_error, 0);
}

// The record "alpha", "beta", "gamma" (body 17, slot length 17 + spare) read with buffers of
// every size around the body: n = min(L, size - 1) bytes are split into fields.
class RecordReads : public DbAcceptance {};

TEST_F(RecordReads, ReadSplitsWhatTheBufferHolds) {
  make(TestDatabaseLayout{{"f0", "f1", "f2"}, {ViewDefinition{"raw", 0, {}}},
                        {record_slot({"alpha", "beta", "gamma"}), record_slot({"x", "y", "z"}, 4)}, 512});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* raw = db_find_view(db, "raw");
  ASSERT_EQ(db_first(db, raw), 1);
  std::int16_t length = 0;
  ASSERT_EQ(db_record_size(db, raw, &length), 1);
  EXPECT_EQ(length, 17);
  const std::pair<int, Fields> cases[] = {
      {17, {"alpha", "beta", "gamma", "<null>"}},  // sized by db_record_size: the last NUL is the terminator
      {18, {"alpha", "beta", "gamma", "<null>"}},
      {40, {"alpha", "beta", "gamma", "<null>"}},
      {16, {"alpha", "beta", "gamm", "<null>"}},
      {12, {"alpha", "beta", "<null>", "<null>"}},
      {10, {"alpha", "bet", "<null>", "<null>"}},
      {7, {"alpha", "<null>", "<null>", "<null>"}},
      {3, {"al", "<null>", "<null>", "<null>"}},
      {1, {"<null>", "<null>", "<null>", "<null>"}},
  };
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE("buffer of " + std::to_string(size));
    EXPECT_EQ(read(db, raw, size), expected);
    EXPECT_EQ(db_error, 0);
  }
  // Spare bytes behind the last field count in the slot length but are no field.
  ASSERT_EQ(db_next(db, raw), 1);
  ASSERT_EQ(db_record_size(db, raw, &length), 1);
  EXPECT_EQ(length, 6 + 4);
  EXPECT_EQ(read(db, raw, length), (Fields{"x", "y", "z", "<null>"}));
}

// A body that ends after two of five fields reads with the other entries NULL, and so does
// the physical view still walks on to the next slot.
TEST_F(RecordReads, BodyEndingEarlyGivesNullFields) {
  make(TestDatabaseLayout{{"a", "b", "c", "d", "e"}, {ViewDefinition{"raw", 0, {}}},
                        {record_slot({"one", "two"}), record_slot({"1", "2", "3", "4", "5"})}, 512});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* raw = db_find_view(db, "raw");
  ASSERT_EQ(db_first(db, raw), 1);
  EXPECT_EQ(read(db, raw), (Fields{"one", "two", "<null>", "<null>", "<null>", "<null>"}));
  ASSERT_EQ(db_next(db, raw), 1);
  EXPECT_EQ(read(db, raw), (Fields{"1", "2", "3", "4", "5", "<null>"}));
}

}  // namespace
}  // namespace vorsa::acceptance
