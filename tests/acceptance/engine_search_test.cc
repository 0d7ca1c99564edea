// Acceptance: searches and cursor moves on trees laid out by the tree writer, with the result,
// the address delivered, the cursor's place and the status pair after each call.
#include <string>

#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::tree_entry;

// Two entries to a leaf puts the equal keys "dup" on both sides of the boundary between blocks 2
// and 3, so a search has to weigh the address as well as the key to pick the right leaf.
class Search : public IndexAcceptance {
 protected:
  // Leaves of two: (abc/3 bbb/1) (dup/-5 dup/7) (dup/9 eee/4) (zzz/6); 512-byte blocks.
  void SetUp() override {
    testing::TreeShape shape;
    shape.max_entries = 2;
    // Entries are listed in index order: by key, then by signed address, which puts dup/-5 ahead
    // of dup/7.
    start_tree({tree_entry("abc", 3), tree_entry("bbb", 1), tree_entry("dup", -5), tree_entry("dup", 7),
                tree_entry("dup", 9), tree_entry("eee", 4), tree_entry("zzz", 6)},
               shape);
  }
};

struct FindCase {
  const char* name;
  bool exact;
  std::string key;
  // Part of the searched pair only when exact is true; it also preloads the variable that receives
  // the result.
  RecordAddress address_in;
  int result;
  // For IX_AFTER_LAST this equals address_in, since the search then leaves the caller's variable
  // alone: zzz/7 goes in with 7 and comes out with 7.
  RecordAddress address_out;
  // Block and index are compared only when the cursor lands on an entry; the rows ending in
  // IX_AFTER_LAST carry -1 for both.
  std::int32_t block;
  std::int16_t index;
};

class Finds : public Search, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Finds, LandOnTheFirstEntryAtOrAboveTheKey) {
  const FindCase& c = GetParam();
  // Marker values: neither a hit nor a miss may write the status pair.
  ix_error = 99;
  ix_cause = 98;
  RecordAddress a = c.address_in;
  const int r = c.exact ? ix_find_exact(h(), c.key.data(), static_cast<std::uint16_t>(c.key.size()), &a)
                        : ix_find(h(), c.key.data(), static_cast<std::uint16_t>(c.key.size()), &a);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(ix_last_op, c.exact ? 18 : 17);
  EXPECT_EQ(a, c.address_out);
  EXPECT_EQ(ix_error, 99);
  EXPECT_EQ(ix_cause, 98);
  if (c.result == IX_AFTER_LAST) {
    expect_cursor(0, IX_AFTER_LAST, -1, -1);
    // The end position must still be usable: one step back from it reaches zzz/6.
    RecordAddress last = 0;
    EXPECT_EQ(ix_prev(h(), &last), 1);
    EXPECT_EQ(last, 6);
  } else {
    expect_cursor(0, IX_ON_ENTRY, c.block, c.index);
  }
}

// Take eee/5: it sorts after eee/4, the last entry of block 3, so the cursor must move on to zzz/6
// at block 4, index 0, and not stop past the end of block 3.
INSTANTIATE_TEST_SUITE_P(
    Acceptance, Finds,
    ::testing::Values(FindCase{"StoredInAnotherCase", false, "ABC", 0, IX_FOUND, 3, 1, 0},
                      FindCase{"BetweenTwoLeaves", false, "bbc", 0, IX_NOT_FOUND, -5, 2, 0},
                      // Address 0 in the search passes the negative address by.
                      FindCase{"SmallestAddressNotNegative", false, "dup", 0, IX_FOUND, 7, 2, 1},
                      FindCase{"PrefixOfAKey", false, "du", 0, IX_NOT_FOUND, -5, 2, 0},
                      FindCase{"AboveEverything", false, "zzzz", 0, IX_AFTER_LAST, 0, -1, -1},
                      FindCase{"ExactAcrossALeafBoundary", true, "dup", 9, IX_FOUND, 9, 3, 0},
                      FindCase{"ExactNegativeAddress", true, "DUP", -5, IX_FOUND, -5, 2, 0},
                      // An address that is not stored: the cursor's entry's address comes back.
                      FindCase{"ExactAddressNotStored", true, "dup", 8, IX_NOT_FOUND, 9, 3, 0},
                      FindCase{"ExactAfterTheLastOfItsLeaf", true, "eee", 5, IX_NOT_FOUND, 6, 4, 0},
                      FindCase{"ExactAboveEverything", true, "zzz", 7, IX_AFTER_LAST, 7, -1, -1}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// Stepping past an end repeats that end's result without moving further, so a single step the
// other way returns to the nearest entry.
TEST_F(Search, EndsAreSticky) {
  RecordAddress a = 0;
  EXPECT_EQ(ix_prev(h(), &a), IX_BEFORE_FIRST);  // a fresh handle stands before the first entry
  EXPECT_EQ(ix_prev(h(), &a), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_current(h(), &a), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_next(h(), &a), 1);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(ix_prev(h(), &a), IX_BEFORE_FIRST);
  expect_cursor(0, IX_BEFORE_FIRST, -1, -1);
  EXPECT_EQ(ix_last(h(), &a), 1);
  EXPECT_EQ(a, 6);
  EXPECT_EQ(ix_next(h(), &a), IX_AFTER_LAST);
  EXPECT_EQ(ix_next(h(), &a), IX_AFTER_LAST);
  EXPECT_EQ(ix_current(h(), &a), IX_AFTER_LAST);
  char key[4] = {};
  EXPECT_EQ(ix_current_key(h(), key, sizeof key), IX_AFTER_LAST);
  std::uint16_t length = 0;
  EXPECT_EQ(ix_current_key_length(h(), &length), IX_AFTER_LAST);
  EXPECT_EQ(ix_prev(h(), &a), 1);
  EXPECT_EQ(a, 6);
  // A walk back from the end meets every entry once, across every leaf boundary.
  std::vector<RecordAddress> back{a};
  while (ix_prev(h(), &a) == 1) back.push_back(a);
  // The walk starts with the 6 already read; among the equal keys the addresses come back as 9, 7,
  // -5, the reverse of their signed order.
  EXPECT_EQ(back, (std::vector<RecordAddress>{6, 4, 9, 7, -5, 1, 3}));
  EXPECT_EQ(ix_next(h(), &a), 1);
  EXPECT_EQ(a, 3);
}

TEST_F(Search, CurrentKeyIsTerminatedOnlyWhenTheBufferHasRoom) {
  // SetUp has already started the written tree, so it is shut down and its handles dropped before
  // an empty one is started.
  ix_shutdown();
  handles_.clear();
  start(512);
  insert_all({{"four", 1}, {"tenbytes!!", 2}});
  // One byte more than the largest size passed below, so the last '#' shows a write past the
  // limit.
  char buffer[11];
  RecordAddress a = 0;
  ASSERT_EQ(ix_next(h(), &a), 1);
  std::fill(std::begin(buffer), std::end(buffer), '#');
  EXPECT_EQ(ix_current_key(h(), buffer, 10), 1);
  // Four key bytes, the terminator, then an untouched '#': the rest of the buffer is not padded.
  EXPECT_EQ(std::string(buffer, 6), std::string("four\0#", 6));
  ASSERT_EQ(ix_next(h(), &a), 1);
  std::fill(std::begin(buffer), std::end(buffer), '#');
  EXPECT_EQ(ix_current_key(h(), buffer, 10), 1);
  EXPECT_EQ(std::string(buffer, 11), "tenbytes!!#");
  std::fill(std::begin(buffer), std::end(buffer), '#');
  // A key cut to three bytes still returns 1, so only the length call below reveals that ten were
  // stored.
  EXPECT_EQ(ix_current_key(h(), buffer, 3), 1);
  EXPECT_EQ(std::string(buffer, 4), "ten#");
  std::uint16_t length = 0;
  EXPECT_EQ(ix_current_key_length(h(), &length), 1);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(ix_last_op, 13);
}

// Both ends stay distinct without entries: ix_last stops before the first, and each step crosses
// straight to the opposite end.
TEST_F(Search, EmptyTree) {
  ix_shutdown();
  handles_.clear();
  start(512);
  RecordAddress a = 0;
  EXPECT_EQ(ix_find(h(), "a", 1, &a), IX_AFTER_LAST);
  EXPECT_EQ(ix_last(h(), &a), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_next(h(), &a), IX_AFTER_LAST);
  EXPECT_EQ(ix_prev(h(), &a), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_next(h(), &a), IX_AFTER_LAST);
  expect_cursor(0, IX_AFTER_LAST, -1, -1);
}

}  // namespace
}  // namespace vorsa::acceptance
