// Black-box checks of db_add, db_update and db_delete: where every view stands afterwards, what
// they do to a view that is not on a record, records with empty fields, and a database that
// runs without its index.
#include "tests/acceptance/db_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::TestSlot;
using testing::ViewDefinition;

const std::vector<std::string> kNoProblems;

// Fields name, size, desc; views by_name (1: name), by_size (2: size) and two physical views.
// Records in slot order a (size 3), b (2), c (1): by_name gives a b c, by_size c b a.
TestDatabaseLayout abc_layout() {
  return TestDatabaseLayout{{"name", "size", "desc"},
                          {ViewDefinition{"by_name", 1, {"name"}}, ViewDefinition{"by_size", 2, {"size"}},
                           ViewDefinition{"raw", 0, {}}, ViewDefinition{"raw2", 0, {}}},
                          {record_slot({"a", "3", "apple"}), record_slot({"b", "2", "banana"}),
                           record_slot({"c", "1", "cherry"})},
                          512};
}

class RecordChanges : public DbAcceptance {
 protected:
  void SetUp() override {
    DbAcceptance::SetUp();
    files_ = make(abc_layout());
    db_ = open();
    ASSERT_NE(db_, nullptr);
    by_name_ = db_find_view(db_, "by_name");
    by_size_ = db_find_view(db_, "by_size");
    raw_ = db_find_view(db_, "raw");
    raw2_ = db_find_view(db_, "raw2");
  }
  void expect_sound() { EXPECT_EQ(testing::check_database(db_), kNoProblems); }
  // Field 0 of the record each view stands on: by_name, by_size, raw, raw2.
  Fields where() { return {current(db_, by_name_), current(db_, by_size_), current(db_, raw_), current(db_, raw2_)}; }

  testing::TestDatabaseFiles files_;
  Database* db_ = nullptr;
  View* by_name_ = nullptr;
  View* by_size_ = nullptr;
  View* raw_ = nullptr;
  View* raw2_ = nullptr;
};

TEST_F(RecordChanges, UpdateLeavesEachViewWhereItsCursorStands) {
  ASSERT_TRUE(go_to(db_, by_name_, "b"));
  ASSERT_TRUE(go_to(db_, by_size_, "b"));
  ASSERT_TRUE(go_to(db_, raw_, "a"));
  // Every indexed view's key is rewritten through its own handle, so a view whose cursor stood
  // on the record's entry steps on, even with its key unchanged; the physical views come to b.
  Fields shorter{"b", "2", "bana"};
  ASSERT_EQ(db_update(db_, by_name_, field_array(shorter).data()), 1) << db_error;
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(where(), (Fields{"c", "a", "b", "b"}));
  EXPECT_EQ(raw_->position, files_.addresses[1]);

  // by_size's key changes from 2 to 9: its old entry leaves, the view stands on what followed;
  // by_name's cursor stood elsewhere and stays.
  ASSERT_TRUE(go_to(db_, by_size_, "b"));
  ASSERT_TRUE(go_to(db_, raw_, "a"));
  Fields resized{"b", "9", "bana"};
  ASSERT_EQ(db_update(db_, by_size_, field_array(resized).data()), 1) << db_error;
  EXPECT_EQ(where(), (Fields{"c", "a", "b", "b"}));
  EXPECT_EQ(walk(db_, by_size_), (Fields{"c", "a", "b"}));

  // Updating the last record of a view leaves that view after its last record.
  ASSERT_TRUE(go_to(db_, by_name_, "c"));
  Fields same_c{"c", "1", "cherry"};
  ASSERT_EQ(db_update(db_, by_name_, field_array(same_c).data()), 1);
  EXPECT_EQ(by_name_->state, DB_AFTER_LAST);
  // The step back a walker makes puts the view on the updated record again.
  EXPECT_EQ(db_prev(db_, by_name_), 1);
  EXPECT_EQ(current(db_, by_name_), "c");
  expect_sound();
}

TEST_F(RecordChanges, DeleteMovesEveryViewOffTheDeletedRecord) {
  ASSERT_TRUE(go_to(db_, by_name_, "b"));
  ASSERT_TRUE(go_to(db_, by_size_, "b"));
  ASSERT_TRUE(go_to(db_, raw_, "a"));
  ASSERT_TRUE(go_to(db_, raw2_, "c"));
  ASSERT_EQ(db_delete(db_, by_name_), 1) << db_error;
  // Indexed views on the deleted entry move to the entry after it; every physical view steps
  // on, over the new hole, wherever it stood.
  EXPECT_EQ(where(), (Fields{"c", "a", "c", "-"}));
  EXPECT_EQ(raw2_->state, DB_AFTER_LAST);
  expect_sound();

  // Deleting the last record of a view leaves it after its last record.
  ASSERT_TRUE(go_to(db_, by_name_, "c"));
  ASSERT_EQ(db_delete(db_, by_name_), 1) << db_error;
  EXPECT_EQ(by_name_->state, DB_AFTER_LAST);
  EXPECT_EQ(walk(db_, by_name_), (Fields{"a"}));
  EXPECT_EQ(walk(db_, by_size_), (Fields{"a"}));
  expect_sound();
}

TEST_F(RecordChanges, ChangesOfAViewNotOnARecord) {
  Bytes before = data_bytes();
  Fields values{"x", "1", "y"};
  EXPECT_EQ(db_update(db_, by_name_, field_array(values).data()), DB_BEFORE_FIRST);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db_delete(db_, by_name_), -1);
  EXPECT_EQ(db_error, 4);
  while (db_next(db_, by_name_) == 1) {
  }
  EXPECT_EQ(db_update(db_, by_name_, field_array(values).data()), DB_AFTER_LAST);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db_delete(db_, by_name_), -1);
  EXPECT_EQ(db_error, 4);
  EXPECT_EQ(db_delete(db_, raw_), -1);
  EXPECT_EQ(db_error, 4);
  EXPECT_EQ(data_bytes(), before);
  EXPECT_EQ(walk(db_, by_name_), (Fields{"a", "b", "c"}));
}

TEST_F(RecordChanges, AddThroughAPhysicalViewStandsOnTheNewRecord) {
  Bytes expected = data_bytes();
  Fields values{"d", "4", "date"};
  ASSERT_EQ(db_add(db_, raw_, field_array(values).data()), 1) << db_error;
  EXPECT_EQ(raw_->position, static_cast<RecordAddress>(expected.size()));
  put_record(expected, expected.size(), static_cast<std::int16_t>(body_of(values)), values);
  EXPECT_EQ(data_bytes(), expected);
  EXPECT_EQ(read(db_, raw_), (Fields{"d", "4", "date", "<null>"}));
  EXPECT_EQ(db_next(db_, raw_), DB_AFTER_LAST);
  EXPECT_EQ(walk(db_, by_size_), (Fields{"c", "b", "a", "d"}));
  expect_sound();
}

TEST_F(RecordChanges, ChangesCheckTheirDatabaseAndView) {
  make(abc_layout(), "OTHER");
  Database* other = open("OTHER");
  ASSERT_NE(other, nullptr);
  View* foreign = db_find_view(other, "by_name");
  ASSERT_EQ(db_first(other, foreign), 1);
  Fields values{"x", "1", "y"};
  EXPECT_EQ(db_update(db_, foreign, field_array(values).data()), -1);
  EXPECT_EQ(db_error, 2);
  EXPECT_EQ(db_delete(db_, foreign), -1);
  EXPECT_EQ(db_error, 2);
  EXPECT_EQ(db_add(nullptr, nullptr, field_array(values).data()), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_update(nullptr, foreign, field_array(values).data()), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_delete(nullptr, foreign), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(walk(db_, by_name_), (Fields{"a", "b", "c"}));
  EXPECT_EQ(walk(other, foreign), (Fields{"a", "b", "c"}));
}

// A new key that does not fit the key buffer fails that view's replacement (db_error 11); the
// record is written and every other view is brought to it.
TEST_F(RecordChanges, UpdateWithAKeyTooLongForOneViewStillUpdatesTheOthers) {
  ASSERT_TRUE(go_to(db_, by_name_, "b"));
  Fields values{std::string(600, 'b'), "7", "banana"};
  EXPECT_EQ(db_update(db_, by_name_, field_array(values).data()), -1);
  EXPECT_EQ(db_error, 11);
  EXPECT_EQ(walk(db_, by_size_), (Fields{"c", "a", values[0]}));
  EXPECT_EQ(walk(db_, raw_), (Fields{"a", "c", values[0]}));  // moved to the end of the file
}

// A record whose last field is empty reads back, with a buffer of its slot length, with that
// field NULL; writing such an array back counts the NULL as an empty field, so the record and
// its keys stay as they were, byte for byte.
class RecordRoundTrip : public DbAcceptance {};

TEST_F(RecordRoundTrip, ReadThenWriteBackKeepsRecordsWithEmptyFields) {
  make(TestDatabaseLayout{{"name", "size", "desc"},
                        {ViewDefinition{"by_desc", 1, {"desc", "name"}}, ViewDefinition{"by_size", 2, {"size"}}},
                        {record_slot({"a", "1", ""}), record_slot({"b", "", ""}), record_slot({"", "", ""}),
                         record_slot({"d", "4", "dd"})},
                        512});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  Bytes before = data_bytes();
  View* view = db_find_view(db, "by_desc");
  int visited = 0;
  for (int r = db_first(db, view); r == 1; r = db_next(db, view), ++visited) {
    std::int16_t length = 0;
    ASSERT_EQ(db_record_size(db, view, &length), 1);
    std::vector<char> buffer(static_cast<std::size_t>(length));
    std::vector<char*> fields(4, nullptr);
    ASSERT_EQ(db_read(db, view, fields.data(), buffer.data(), length), 1);
    ASSERT_EQ(db_update(db, view, fields.data()), 1) << db_error;
    ASSERT_NE(db_prev(db, view), -1) << db_error;
  }
  EXPECT_EQ(visited, 4);
  EXPECT_EQ(data_bytes(), before);
  EXPECT_EQ(testing::check_database(db), kNoProblems);
}

// Without its index a database has only "Physical Index": a delete fails with db_error 9
// before changing anything, a shorter record keeps its slot length (no hole can be recorded)
// and new records are appended.
class RecordsWithoutIndex : public DbAcceptance {};

TEST_F(RecordsWithoutIndex, WithoutItsIndexSlotsKeepTheirLengths) {
  testing::TestDatabaseFiles files = make(abc_layout());
  std::filesystem::remove(files.index_path);
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 12);
  EXPECT_FALSE(std::filesystem::exists(files.index_path));  // nothing is created
  EXPECT_EQ(db->view_count, 1);
  View* raw = db_find_view(db, "Physical Index");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(db_find_view(db, "by_name"), nullptr);
  EXPECT_EQ(db_error, 12);

  Bytes expected = data_bytes();
  ASSERT_EQ(db_first(db, raw), 1);
  EXPECT_EQ(db_delete(db, raw), -1);
  EXPECT_EQ(db_error, 9);
  EXPECT_EQ(data_bytes(), expected);

  Fields shorter{"a", "3", "ap"};  // body 7 in a slot of 10
  ASSERT_EQ(db_update(db, raw, field_array(shorter).data()), 1) << db_error;
  put_record(expected, files.addresses[0], 10, shorter);
  Fields added{"e", "5", "egg"};
  ASSERT_EQ(db_add(db, raw, field_array(added).data()), 1) << db_error;
  put_record(expected, expected.size(), static_cast<std::int16_t>(body_of(added)), added);
  EXPECT_EQ(data_bytes(), expected);
  EXPECT_EQ(testing::slot_chain_problems(db), kNoProblems);
  Fields names;
  for (int r = db_first(db, raw); r == 1; r = db_next(db, raw)) names.push_back(read(db, raw)[0]);
  EXPECT_EQ(names, (Fields{"a", "b", "c", "e"}));
}

}  // namespace
}  // namespace vorsa::acceptance
