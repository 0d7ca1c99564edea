/*
 * Checks how view keys are built and how keys are ordered, first on plain byte arrays and then
 * inside a real index. The key tests pass db_build_view_key a bare View holding just a number and
 * a field map, so they need no database. The order test runs one table of key pairs through both
 * compare functions. The last test inserts through a view's handle and reads back through the
 * free-space handle, which works because both are open on the same index.
 */
#include "engine/db/db_test_support.h"

namespace vorsa {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Reduces a compare result to -1, 0 or 1, so the table does not depend on its magnitude.
int sign(int v) { return (v > 0) - (v < 0); }

// The view borrows the map's storage, so the vector must outlive it and must not be resized
// meanwhile.
View view_with_fields(std::int16_t number, std::vector<std::int16_t>& map) {
  View view{};
  view.number = number;
  view.key_field_count = static_cast<std::int16_t>(map.size());
  view.field_map = map.data();
  return view;
}

TEST(ViewKey, FieldsInMapOrderEachWithItsNul) {
  std::vector<std::int16_t> map{2, 0};
  View view = view_with_fields(3, map);
  char f0[] = "a.zip", f1[] = "123", f2[] = "ZIP";
  char* fields[] = {f0, f1, f2, nullptr};
  std::uint8_t buffer[64];
  // One number byte, "ZIP" with its NUL (4) and "a.zip" with its NUL (6) make 11; field 1 is not
  // in the map.
  ASSERT_EQ(db_build_view_key(&view, fields, buffer, sizeof buffer), 11);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 11),
            bytes({3, 'Z', 'I', 'P', 0, 'a', '.', 'z', 'i', 'p', 0}));
}

TEST(ViewKey, NullFieldEndsTheKey) {
  std::vector<std::int16_t> map{1, 0};
  View view = view_with_fields(7, map);
  char f0[] = "x";
  char* fields[] = {f0, nullptr, nullptr};
  std::uint8_t buffer[16];
  // Field 1 comes first in the map and is null, so the loop stops before reaching "x" and leaves
  // the number byte alone.
  ASSERT_EQ(db_build_view_key(&view, fields, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 7);
}

TEST(ViewKey, KeyThatDoesNotFitFails) {
  std::vector<std::int16_t> map{0, 1};
  View view = view_with_fields(1, map);
  char f0[] = "abc", f1[] = "de";
  char* fields[] = {f0, f1, nullptr};
  std::uint8_t buffer[16];
  EXPECT_EQ(db_build_view_key(&view, fields, buffer, 8), 8);  // 1 + 4 + 3: exactly full
  // Cleared so that the 11 checked below can come only from the failing call.
  db_error = 0;
  EXPECT_EQ(db_build_view_key(&view, fields, buffer, 7), -1);
  EXPECT_EQ(db_error, 11);
}

TEST(KeyOrder, ByteCompareAndTheMixedOrder) {
  struct Case {
    std::vector<std::uint8_t> a, b;
    int bytes_order;  // db_compare_bytes
    int keys_order;   // db_compare_keys
  };
  // The orders differ only in the view-key rows: 'a' (0x61) is above 'B' (0x42) as a byte but
  // before it as a letter, giving 1 and -1.
  const Case cases[] = {
      {{}, {}, 0, 0},
      {{}, bytes({1}), -1, -1},
      {bytes({1}), {}, 1, 1},
      // Free-space sizes that differ only in a byte that looks like a letter's case.
      {bytes({0xFF, 0x00, 0x41}), bytes({0xFF, 0x00, 0x61}), -1, -1},
      {bytes({0xFE, 0, 0, 1, 0}), bytes({0xFE, 0, 0, 0, 0xFF}), 1, 1},
      {bytes({0xFF, 0x01}), bytes({0xFF, 0x01, 0x00}), -1, -1},
      // View keys compare without regard to case.
      {bytes({1, 'a', 'b', 0}), bytes({1, 'A', 'B', 0}), 1, 0},
      {bytes({1, 'a', 0}), bytes({1, 'B', 0}), 1, -1},
      // The first byte decides between ranges.
      {bytes({0x7F, 'z'}), bytes({0xFE, 0}), -1, -1},
      {bytes({0xFE, 'a'}), bytes({0x01, 'A'}), 1, 1},
      {bytes({0x00, 'z'}), bytes({0x01, 'a'}), -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
    auto al = static_cast<std::uint16_t>(c.a.size());
    auto bl = static_cast<std::uint16_t>(c.b.size());
    EXPECT_EQ(sign(db_compare_bytes(c.a.data(), al, c.b.data(), bl)), c.bytes_order);
    EXPECT_EQ(sign(db_compare_keys(c.a.data(), al, c.b.data(), bl)), c.keys_order);
    // Swapping the operands must flip the sign, also when just one key is a free-space key.
    EXPECT_EQ(sign(db_compare_keys(c.b.data(), bl, c.a.data(), al)), -c.keys_order);
  }
}

class KeyOrderInTheTree : public DbTest {};

// Node editing decides key sharing with the compare of the handle that makes the change. A view
// handle inserting next to free-space entries must not take two different sizes for one key.
TEST_F(KeyOrderInTheTree, ViewHandleKeepsFreeSpaceKeysApart) {
  make(testing::TestDatabaseLayout{{"name"}, {testing::ViewDefinition{"names", 1, {"name"}}}, {}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  IndexHandle* view_handle = db->views->handle;
  // 0x41 and 0x61 are 'A' and 'a', which a case-insensitive compare would call equal.
  const std::uint8_t size_65[] = {0xFF, 0x00, 0x41};
  const std::uint8_t size_97[] = {0xFF, 0x00, 0x61};
  ASSERT_EQ(ix_insert(view_handle, size_65, 3, 100, 1), 1);
  ASSERT_EQ(ix_insert(view_handle, size_97, 3, 100, 1), 1);
  RecordAddress address = 0;
  // Walking back from the end must give 0x61 and then 0x41: both keys kept, in byte order.
  ASSERT_EQ(ix_last(db->free_space, &address), 1);
  std::uint8_t key[4] = {};
  ASSERT_EQ(ix_current_key(db->free_space, key, sizeof key), 1);
  EXPECT_EQ(key[2], 0x61);
  ASSERT_EQ(ix_prev(db->free_space, &address), 1);
  ASSERT_EQ(ix_current_key(db->free_space, key, sizeof key), 1);
  EXPECT_EQ(key[2], 0x41);
}

}  // namespace
}  // namespace vorsa
