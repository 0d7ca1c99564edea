/*
 * Exercises the read side of the record layer: opening a data file, `db_read` and
 * `db_record_size`. Most tests build a small data file, open it without an index so that the
 * physical view is the only one, step onto a record with `db_first`, and compare the returned
 * field pointers, result and `db_error` with what the file's bytes call for. The header tests
 * write the file's bytes by hand. The last test keeps its index, because only an index entry can
 * lead a view to a slot that is not a record.
 */
#include "engine/db/db_test_support.h"

namespace vorsa {
namespace {

using testing::record_slot;
using testing::TestDatabaseLayout;

class RecordIo : public DbTest {
 protected:
  // A database without an index (its only view is the physical one) holding these slots.
  Database* open_physical(const std::vector<std::string>& fields, const std::vector<testing::TestSlot>& slots) {
    make(TestDatabaseLayout{fields, {}, slots});
    // The index has to go after `make` and before `open`: with it present, `db->views` need not be
    // the physical view that the tests take it for.
    std::filesystem::remove(dir_.file("FILES.IDX"));
    Database* db = open();
    EXPECT_NE(db, nullptr);
    return db;
  }
};

TEST_F(RecordIo, BadHeadersFailToOpen) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // A header is two little-endian 16-bit words, the length of the name block and the field count,
  // then the block itself. The fourth case announces 10 bytes of names and holds 3; the last has a
  // complete block but a count of -1.
  const Case cases[] = {
      {"empty file", {}},
      {"one byte", {0x02}},
      {"three bytes", {0x02, 0x00, 0x01}},
      {"name block cut short", {0x0A, 0x00, 0x02, 0x00, 'a', 0, 'b'}},
      {"negative field count", {0x02, 0x00, 0xFF, 0xFF, 'a', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("BAD.DB", c.bytes);
    EXPECT_EQ(db_open("D:\\BAD"), nullptr);
    EXPECT_EQ(db_error, 7);
    // A failed open must leave no half-built database in the layer's list.
    EXPECT_EQ(db_layer.open, nullptr);
  }
}

TEST_F(RecordIo, HeaderGivesFieldNamesAndFirstRecordAddress) {
  Database* db = open_physical({"name", "size", "desc"}, {});
  EXPECT_EQ(db->field_count, 3);
  EXPECT_STREQ(db->field_names[0], "name");
  EXPECT_STREQ(db->field_names[1], "size");
  EXPECT_STREQ(db->field_names[2], "desc");
  EXPECT_EQ(db->field_names[3], nullptr);
  // Two header words take 4 bytes, and three names of 4 letters with their NULs take 15.
  EXPECT_EQ(db->first_record, 4 + 15);
}

TEST_F(RecordIo, NameBlockWithFewerNamesThanFieldsReadsTheRestAsEmpty) {
  // F = 4, but the block holds "a", "b" and then the unterminated "cd".
  dir_.write("FILES.DB", {0x06, 0x00, 0x04, 0x00, 'a', 0, 'b', 0, 'c', 'd'});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  // The first record follows the block's stated length, 4 + 6, however many names were found in
  // it.
  EXPECT_EQ(db->first_record, 10);
  EXPECT_STREQ(db->field_names[0], "a");
  EXPECT_STREQ(db->field_names[1], "b");
  EXPECT_STREQ(db->field_names[2], "cd");
  EXPECT_STREQ(db->field_names[3], "");
  EXPECT_EQ(db->field_names[4], nullptr);
}

// The size includes the terminator, so at most size - 1 bytes of the body are kept. Size 6 keeps
// "ab\0cd" and cuts the second field short; size 8 keeps "ab\0cde\0", after which no byte is left
// for a third field, so it is NULL and not empty. The fourth entry is the NULL behind the last
// field.
TEST_F(RecordIo, ReadCutsTheRecordAtTheBufferSize) {
  // Body: "ab\0cde\0f\0", slot length 9.
  struct Case {
    int size;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {100, {"ab", "cde", "f", "<null>"}},
      {10, {"ab", "cde", "f", "<null>"}},
      {9, {"ab", "cde", "f", "<null>"}},  // the last NUL is replaced by the terminator
      {8, {"ab", "cde", "<null>", "<null>"}},
      {6, {"ab", "cd", "<null>", "<null>"}},
      {3, {"ab", "<null>", "<null>", "<null>"}},
      {1, {"<null>", "<null>", "<null>", "<null>"}},
  };
  Database* db = open_physical({"a", "b", "c"}, {record_slot({"ab", "cde", "f"})});
  View* view = db->views;
  ASSERT_EQ(db_first(db, view), 1);
  std::int16_t length = 0;
  ASSERT_EQ(db_record_size(db, view, &length), 1);
  EXPECT_EQ(length, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(read(db, view, c.size), c.fields);
  }
}

// A buffer with no room even for the terminator reads nothing: the read of the body fails.
TEST_F(RecordIo, ReadIntoABufferWithoutRoomFails) {
  Database* db = open_physical({"a", "b"}, {record_slot({"x", "y"})});
  ASSERT_EQ(db_first(db, db->views), 1);
  for (std::int16_t size : {0, -1, -300}) {
    SCOPED_TRACE(size);
    // Comparing pointers, not text, shows that a failed read leaves the caller's array as it was.
    char sentinel[] = "untouched";
    char* fields[3] = {sentinel, sentinel, sentinel};
    char buffer[4] = {'q', 'q', 'q', 'q'};
    EXPECT_EQ(db_read(db, db->views, fields, buffer, size), -1);
    EXPECT_EQ(db_error, 7);
    EXPECT_EQ(fields[0], sentinel);
    EXPECT_EQ(buffer[0], 'q');
  }
}

TEST_F(RecordIo, BodyEndingEarlyReadsMissingFieldsAsNull) {
  Database* db = open_physical({"a", "b", "c", "d", "e"}, {record_slot({"x", "y"})});
  ASSERT_EQ(db_first(db, db->views), 1);
  EXPECT_EQ(read(db, db->views), (std::vector<std::string>{"x", "y", "<null>", "<null>", "<null>", "<null>"}));
}

TEST_F(RecordIo, SpareBytesBehindTheLastFieldAreNotAField) {
  Database* db = open_physical({"a", "b"}, {record_slot({"x", "y"}, 2)});
  ASSERT_EQ(db_first(db, db->views), 1);
  std::int16_t length = 0;
  ASSERT_EQ(db_record_size(db, db->views, &length), 1);
  // The size is that of the slot, 4 bytes of fields plus 2 spare, not of the fields alone.
  EXPECT_EQ(length, 6);
  EXPECT_EQ(read(db, db->views), (std::vector<std::string>{"x", "y", "<null>"}));
}

TEST_F(RecordIo, ReadWritesNoFieldEntryBeyondTheFieldCount) {
  Database* db = open_physical({"a", "b"}, {record_slot({"x", "y", "z"})});
  ASSERT_EQ(db_first(db, db->views), 1);
  char sentinel[] = "untouched";
  // With two fields the array needs three entries, the last for the closing NULL; the sentinel
  // sits just beyond it.
  char* fields[4] = {nullptr, nullptr, nullptr, sentinel};
  char buffer[64];
  ASSERT_EQ(db_read(db, db->views, fields, buffer, sizeof buffer), 1);
  EXPECT_STREQ(fields[0], "x");
  EXPECT_STREQ(fields[1], "y");
  EXPECT_EQ(fields[2], nullptr);
  EXPECT_EQ(fields[3], sentinel);
}

TEST_F(RecordIo, ViewNotOnARecordReturnsItsState) {
  Database* db = open_physical({"a"}, {record_slot({"x"})});
  char* fields[2];
  char buffer[16];
  // Starts nonzero to show that the length is cleared even when there is no record to measure.
  std::int16_t length = 99;
  EXPECT_EQ(db_read(db, db->views, fields, buffer, sizeof buffer), DB_BEFORE_FIRST);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db_record_size(db, db->views, &length), DB_BEFORE_FIRST);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(db_error, 0);
}

TEST_F(RecordIo, ReadChecksDatabaseAndView) {
  Database* db = open_physical({"a"}, {record_slot({"x"})});
  make(TestDatabaseLayout{{"a"}, {}, {}}, "OTHER");
  Database* other = open("OTHER");
  ASSERT_NE(other, nullptr);
  char* fields[2];
  char buffer[16];
  std::int16_t length = 0;
  EXPECT_EQ(db_read(db, other->views, fields, buffer, sizeof buffer), -1);
  EXPECT_EQ(db_error, 2);
  EXPECT_EQ(db_record_size(nullptr, db->views, &length), -1);
  EXPECT_EQ(db_error, 1);
}

TEST_F(RecordIo, ReadFailureOfTheBodyIsReported) {
  Database* db = open_physical({"a"}, {record_slot({"x"})});
  // Moves the view before the failure is armed, so that its own reads are not counted.
  ASSERT_EQ(db_first(db, db->views), 1);
  char* fields[2];
  char buffer[16];
  host_fail_io_at(2);  // the slot length is read, the body is not
  EXPECT_EQ(db_read(db, db->views, fields, buffer, sizeof buffer), -1);
  EXPECT_EQ(db_error, 7);
}

// An index entry that names a hole (a damaged index) is no record to read or change.
TEST_F(RecordIo, CurrentRecordThatIsAHoleIsRefused) {
  testing::TestDatabaseFiles files = make(TestDatabaseLayout{
      {"name"}, {testing::ViewDefinition{"names", 1, {"name"}}}, {record_slot({"abc"}), record_slot({"def"})}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  const unsigned char hole_length[] = {0xFC, 0xFF};  // -4
  // "abc" and its NUL fill 4 bytes, so -4 turns the slot into a hole of the same size and the next
  // slot stays where it was. The index is not touched and still names this address.
  ASSERT_EQ(host_write_at(db->descriptor, files.addresses[0], hole_length, 2), 2);
  View* view = db->views;
  ASSERT_EQ(db_first(db, view), 1);
  char* fields[2];
  char buffer[16];
  EXPECT_EQ(db_read(db, view, fields, buffer, sizeof buffer), -1);
  EXPECT_EQ(db_error, 7);
  char value[] = "xyz";
  char* record[] = {value, nullptr};
  std::vector<unsigned char> before = dir_.read("FILES.DB");
  EXPECT_EQ(db_update(db, view, record), -1);
  EXPECT_EQ(db_error, 7);
  // Error 7 and not 4 also shows that the refused update left the view on its record.
  EXPECT_EQ(db_delete(db, view), -1);
  EXPECT_EQ(db_error, 7);
  EXPECT_EQ(dir_.read("FILES.DB"), before);
}

}  // namespace
}  // namespace vorsa
