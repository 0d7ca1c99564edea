// Acceptance: key replacement in its three ways, the calling handle's cursor after each, and
// the refusals with their pairs, checked on the bytes of the index file.
#include <string>

#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

class Replacement : public IndexAcceptance {
 protected:
  int replace(const std::string& old_key, RecordAddress old_address, const std::string& new_key,
              RecordAddress new_address, std::int16_t flag = 1, int via = 0) {
    return ix_replace(h(via), old_key.data(), static_cast<std::uint16_t>(old_key.size()), old_address, new_key.data(),
                      static_cast<std::uint16_t>(new_key.size()), new_address, flag);
  }
};

TEST_F(Replacement, EqualPairsChangeNothingAndStepOnlyACursorOnThatEntry) {
  start(512, 8, 2);
  insert_all({{"abc", 1}, {"abd", 2}});
  const std::vector<unsigned char> before = flushed();
  place(0, "abc", 1);
  place(1, "abc", 1);
  // abc and ABC are equal under the default compare: the stored bytes stay abc.
  ASSERT_EQ(replace("abc", 1, "ABC", 1), 1);
  EXPECT_EQ(ix_last_op, 16);
  expect_cursor(0, IX_ON_ENTRY, 1, 1);
  expect_cursor(1, IX_ON_ENTRY, 1, 0);
  ASSERT_EQ(replace("abd", 2, "abd", 2), 1);  // the caller's cursor was on the last entry
  expect_cursor(0, IX_AFTER_LAST, -1, -1);
  ASSERT_EQ(replace("abd", 2, "abd", 2), 1);  // not on an entry: nothing at all
  expect_cursor(0, IX_AFTER_LAST, -1, -1);
  EXPECT_EQ(flushed(), before);
}

TEST_F(Replacement, PairForTheSameLeafIsReplacedInPlaceAndTheCursorNamesTheFollowingEntry) {
  start(64, 8, 2);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});  // (aaaa bbbb) (cccc dddd eeee)
  const std::vector<unsigned char> before = flushed();
  place(0, "dddd", 4);
  place(1, "eeee", 5);
  ASSERT_EQ(replace("dddd", 4, "cccc", 9), 1);  // moves before dddd's old place, same leaf
  EXPECT_EQ(ix_last_op, 16);
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 2, 1, 0, {{"cccc", 3}, {"cccc", 9}, {"eeee", 5}});
  // Only leaf 2 changed: the header, leaf 1 and the root are as before.
  EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 128, before.begin()));
  EXPECT_TRUE(std::equal(disk.begin() + 192, disk.end(), before.begin() + 192));
  expect_cursor(0, IX_ON_ENTRY, 2, 2);
  EXPECT_EQ(current_key(0), "eeee");
  expect_cursor(1, IX_ON_ENTRY, 2, 2);
}

TEST_F(Replacement, PairForAnotherLeafIsDeletedThereAndInserted) {
  start(64, 8, 2);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});  // (aaaa bbbb) (cccc dddd eeee)
  place(0, "aaaa", 1);
  ASSERT_EQ(replace("aaaa", 1, "dddz", 7), 1);
  EXPECT_EQ(ix_last_op, 16);
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 2, {{"bbbb", 2}});
  expect_leaf(disk, 2, 1, 0, {{"cccc", 3}, {"dddd", 4}, {"dddz", 7}, {"eeee", 5}});
  expect_cursor(0, IX_ON_ENTRY, 1, 0);
  EXPECT_EQ(current_key(0), "bbbb");
  expect_sound();
}

TEST_F(Replacement, PairForAFullLeafGoesThroughInsertion) {
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}});  // one full root leaf
  ASSERT_EQ(replace("bbbb", 2, "bbbbbbbb", 2), 1);  // same leaf, 4 bytes more: no room
  EXPECT_EQ(ix_last_op, 16);
  const std::vector<unsigned char> disk = flushed();
  EXPECT_EQ(parse_header(disk).tree_height, 2);
  expect_sound();
  RecordAddress a = 0;
  std::vector<RecordAddress> walk;
  while (ix_next(h(), &a) == 1) walk.push_back(a);
  EXPECT_EQ(walk, (std::vector<RecordAddress>{1, 2, 3, 4}));
}

struct ReplaceRefusal {
  const char* name;
  std::string old_key;
  RecordAddress old_address;
  std::string new_key;
  RecordAddress new_address;
  std::int16_t flag;
  std::int16_t error, cause;  // -1: the pair is left as it was
};

class ReplaceRefusals : public Replacement, public ::testing::WithParamInterface<ReplaceRefusal> {};

TEST_P(ReplaceRefusals, FailAndChangeNothing) {
  const ReplaceRefusal& c = GetParam();
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"bbbb", 4}, {"dddd", 5}});
  const std::vector<unsigned char> before = flushed();
  ix_error = 99;
  ix_cause = 98;
  EXPECT_EQ(replace(c.old_key, c.old_address, c.new_key, c.new_address, c.flag), -1);
  EXPECT_EQ(ix_last_op, 16);
  EXPECT_EQ(ix_error, c.error < 0 ? 99 : c.error);
  EXPECT_EQ(ix_cause, c.cause < 0 ? 98 : c.cause);
  EXPECT_EQ(flushed(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, ReplaceRefusals,
    ::testing::Values(
        // Only the address changes, flag 0: the old entry itself is the equal neighbour.
        ReplaceRefusal{"AddressOnlyFlagZero", "aaaa", 1, "aaaa", 3, 0, 21, 17},
        ReplaceRefusal{"EqualKeyBesideTheNewPlace", "dddd", 5, "BBBB", 3, 0, 21, 17},
        ReplaceRefusal{"NewPairPresent", "aaaa", 1, "bbbb", 4, 1, 21, 18},
        ReplaceRefusal{"OldPairAbsent", "aaaa", 9, "cccc", 1, 1, 20, 21},
        // The new pair is checked first: an absent old pair does not show while it is refused.
        ReplaceRefusal{"OldPairAbsentNewPairPresent", "cccc", 1, "bbbb", 4, 1, 21, 18},
        ReplaceRefusal{"OldPairAbsentNewPairBesideAnEqualKey", "cccc", 1, "BBBB", 3, 0, 21, 17},
        // The old key's length is not tested: an absent old pair of any length is not found.
        ReplaceRefusal{"LongOldKeyAbsent", std::string(600, 'a'), 1, "cccc", 1, 1, 20, 21},
        ReplaceRefusal{"NewKeyOverTheLimit", "aaaa", 1, std::string(37, 'a'), 1, 1, -1, -1}),
    [](const ::testing::TestParamInfo<ReplaceRefusal>& info) { return std::string(info.param.name); });

TEST_F(Replacement, InAnEmptyTreeTheNewPairCountsAsPresent) {
  start(64);
  EXPECT_EQ(replace("aaaa", 1, "bbbb", 1), -1);
  EXPECT_EQ(ix_error, 21);
  EXPECT_EQ(ix_cause, 18);
  EXPECT_EQ(file().root_block, 0);
}

TEST_F(Replacement, AddressOnlyChangeWithFlagOneKeepsTheKeyBytesShared) {
  start(512);
  insert_all({{"same", 1}, {"same", 2}, {"zz", 3}});
  ASSERT_EQ(replace("same", 1, "same", 5), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 0, {{"same", 2}, {"same", 5}, {"zz", 3}});
}

}  // namespace
}  // namespace vorsa::acceptance
