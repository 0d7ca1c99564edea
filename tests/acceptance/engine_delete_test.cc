// Acceptance: key deletion and node merging, checked on the bytes of the index file after a
// flush. Trees start as files laid out by the tree writer (leaves numbered first from left to
// right, then each branch level, the root last), so that each case begins from a known shape.
#include <string>

#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::tree_entry;

class Deletion : public IndexAcceptance {};

// One entry per leaf and per branch: leaves 1..4 hold a, b, c, d; branches 5 (leaves 1, 2)
// and 6 (leaves 3, 4); root 7.
testing::TreeShape one_per_node(std::int16_t block_size = 512) {
  testing::TreeShape shape;
  shape.block_size = block_size;
  shape.max_entries = 1;
  return shape;
}

TEST_F(Deletion, FailuresLeaveTheTreeAlone) {
  start(512);
  EXPECT_EQ(erase("a", 1), -1);
  EXPECT_EQ(ix_last_op, 15);
  EXPECT_EQ(ix_error, 25);
  EXPECT_EQ(ix_cause, 19);
  insert_all({{"abc", 1}, {"abd", 2}});
  const std::vector<unsigned char> before = flushed();
  for (const E& absent : std::vector<E>{{"abc", 2}, {"ABC", 0}, {"ab", 1}, {"zzz", 1}}) {
    ix_error = ix_cause = 0;
    EXPECT_EQ(erase(absent.key, absent.address), -1) << absent.key;
    EXPECT_EQ(ix_last_op, 15);
    EXPECT_EQ(ix_error, 27);
    EXPECT_EQ(ix_cause, 21);
  }
  EXPECT_EQ(flushed(), before);
}

TEST_F(Deletion, DeletingTheOnlyEntryEmptiesTheTreeAndFreesTheLeaf) {
  start(512, 8, 2);
  ASSERT_EQ(insert("only", 4), 1);
  place(1, "only", 4);
  ASSERT_EQ(erase("only", 4), 1);
  expect_cursor(1, IX_AFTER_LAST, -1, -1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 0, 1, 0, 0, 1, 0);
  expect_free(disk, 1, 0);
  RecordAddress a = 0;
  EXPECT_EQ(ix_next(h(), &a), -3);
  EXPECT_EQ(ix_last(h(), &a), -2);
}

TEST_F(Deletion, AmongEqualKeysOnlyTheGivenAddressGoesAndTheSharedBytesStay) {
  start(512);
  insert_all({{"key", 3}, {"key", 1}, {"key", 2}, {"lox", 9}});
  ASSERT_EQ(erase("key", 1), 1);
  std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 0, {{"key", 2}, {"key", 3}, {"lox", 9}});
  ASSERT_EQ(erase("key", 3), 1);
  ASSERT_EQ(erase("key", 2), 1);
  disk = flushed();
  expect_leaf(disk, 1, 0, 0, {{"lox", 9}});
}

TEST_F(Deletion, CursorsOnAndAroundADeletedEntry) {
  // Leaves of three keys of 100 bytes, too big to merge: (a b c) (d e f) (g h i).
  auto k = [](char c) { return std::string(100, c); };
  std::vector<testing::TreeEntry> entries;
  for (char c = 'a'; c <= 'i'; ++c) entries.push_back(tree_entry(k(c), c - 'a' + 1));
  testing::TreeShape shape;
  shape.max_entries = 3;
  start_tree(entries, shape, 8, 5);
  place(0, k('c'), 3);  // on the entry that goes, the last of its leaf
  place(1, k('b'), 2);  // before it
  place(2, k('d'), 4);  // in the next leaf
  place(3, k('i'), 9);  // on the last entry of the index
  place(4, k('h'), 8);
  ASSERT_EQ(erase(k('c'), 3, 1), 1);
  expect_cursor(0, IX_ON_ENTRY, 2, 0);
  expect_cursor(1, IX_ON_ENTRY, 1, 1);
  expect_cursor(2, IX_ON_ENTRY, 2, 0);
  ASSERT_EQ(erase(k('i'), 9), 1);
  expect_cursor(3, IX_AFTER_LAST, -1, -1);
  expect_cursor(4, IX_ON_ENTRY, 3, 1);
  ASSERT_EQ(erase(k('g'), 7), 1);  // the last entry of leaf 3 stays under its cursor
  expect_cursor(4, IX_ON_ENTRY, 3, 0);
  EXPECT_EQ(current_key(4), k('h'));
  RecordAddress a = 0;
  EXPECT_EQ(ix_prev(h(3), &a), 1);
  EXPECT_EQ(a, 8);
  const std::vector<unsigned char> disk = flushed();
  EXPECT_EQ(parse_header(disk).last_block, 4);
  expect_leaf(disk, 1, 0, 2, {{k('a'), 1}, {k('b'), 2}});
  expect_leaf(disk, 3, 2, 0, {{k('h'), 8}});
  expect_sound();
}

struct MergeBoundary {
  int right_key_length;
  bool merged;
};

class MergedSizeBoundary : public IndexAcceptance, public ::testing::WithParamInterface<MergeBoundary> {};

// Leaves (a*200, ab) and (b*k, c): after c goes, the merged size is 218 + 8+k + 16, which is
// 371 for k = 129 (merged) and 372 for k = 130 (left alone) with 512-byte blocks.
TEST_P(MergedSizeBoundary, LeavesMergeOnlyBelowThreeQuartersOfTheRoom) {
  const MergeBoundary& c = GetParam();
  testing::TreeShape shape;
  shape.max_entries = 2;
  const std::string a(200, 'a'), b(static_cast<std::size_t>(c.right_key_length), 'b');
  start_tree({tree_entry(a, 1), tree_entry("ab", 5), tree_entry(b, 2), tree_entry("c", 3)}, shape);
  ASSERT_EQ(erase("c", 3), 1);
  const std::vector<unsigned char> disk = flushed();
  if (c.merged) {
    expect_header(parse_header(disk), 1, 3, 1, 1, 3, 1);
    expect_leaf(disk, 1, 0, 0, {{a, 1}, {"ab", 5}, {b, 2}});
  } else {
    expect_header(parse_header(disk), 3, 3, 1, 2, 0, 2);
    expect_leaf(disk, 1, 0, 2, {{a, 1}, {"ab", 5}});
    expect_leaf(disk, 2, 1, 0, {{b, 2}});
  }
  expect_sound();
}

INSTANTIATE_TEST_SUITE_P(Acceptance, MergedSizeBoundary,
                         ::testing::Values(MergeBoundary{129, true}, MergeBoundary{130, false}),
                         [](const ::testing::TestParamInfo<MergeBoundary>& info) {
                           return info.param.merged ? std::string("Merged") : std::string("LeftAlone");
                         });

TEST_F(Deletion, MergedLastLeafSharesTheJunctionKeyAndHandsOverItsCursorsAndLastLeaf) {
  // Leaves (a*200, k@2) and (k@3, m); root 3.
  testing::TreeShape shape;
  shape.max_entries = 2;
  start_tree({tree_entry(std::string(200, 'a'), 1), tree_entry("kkkkk", 2), tree_entry("kkkkk", 3), tree_entry("mmmmm", 4)},
             shape, 8, 2);
  place(1, "kkkkk", 3);
  ASSERT_EQ(erase("mmmmm", 4), 1);
  const std::vector<unsigned char> disk = flushed();
  // Leaf 2 went into leaf 1, its key kkkkk stored once; root 3 lost its only entry and gave
  // way to leaf 1. Free chain: 3, then 2.
  expect_header(parse_header(disk), 1, 3, 1, 1, 3, 1);
  expect_leaf(disk, 1, 0, 0, {{std::string(200, 'a'), 1}, {"kkkkk", 2}, {"kkkkk", 3}});
  expect_node(disk, 2, 0, 0, 0, {});  // emptied and zeroed, then put on the free chain
  expect_free(disk, 3, 2);
  expect_cursor(1, IX_ON_ENTRY, 1, 2);
  RecordAddress a = 0;
  EXPECT_EQ(ix_next(h(1), &a), -3);
  expect_sound();
}

TEST_F(Deletion, FreedLeftmostLeafHandsItsPlaceToEntryZerosChild) {
  // Branch 5 loses leaf 1: leaf 2 becomes its leftmost child and the entry for b leaves it.
  std::vector<testing::TreeEntry> entries;
  for (const char* k : {"a", "b", "c", "d"}) entries.push_back(tree_entry(std::string(400, k[0]), k[0]));
  start_tree(entries, one_per_node());
  ASSERT_EQ(erase(std::string(400, 'a'), 'a'), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_node(disk, 5, 2, 0, 6, {});
  expect_leaf(disk, 2, 0, 3, {{std::string(400, 'b'), 'b'}});
  const DiskHeader hd = parse_header(disk);
  EXPECT_EQ(hd.first_leaf, 2);
  EXPECT_EQ(hd.free_head, 1);
  expect_sound();
}

TEST_F(Deletion, BranchesHoldingOnlyALeftmostChildMergeWhateverTheirSize) {
  std::vector<testing::TreeEntry> entries;
  for (const char* k : {"a", "b", "c", "d"}) entries.push_back(tree_entry(std::string(400, k[0]), k[0]));
  start_tree(entries, one_per_node());
  const std::string c(400, 'c');
  // Branch 5 keeps only leaf 1; with branch 6 (c, d) it would be 840 bytes: no merge.
  ASSERT_EQ(erase(std::string(400, 'b'), 'b'), 1);
  std::vector<unsigned char> disk = flushed();
  expect_node(disk, 5, 1, 0, 6, {});
  expect_node(disk, 7, 5, 0, 0, {{c, 'c', 6}});
  // Branch 6 keeps only leaf 3: both hold a leftmost child alone and merge although the
  // separator they need (from leaf 3) takes 412 bytes. The root then gives way to branch 5.
  ASSERT_EQ(erase(std::string(400, 'd'), 'd'), 1);
  disk = flushed();
  expect_header(parse_header(disk), 5, 7, 1, 3, 7, 2);
  expect_node(disk, 5, 1, 0, 0, {{c, 'c', 3}});
  expect_leaf(disk, 1, 0, 3, {{std::string(400, 'a'), 'a'}});
  expect_leaf(disk, 3, 1, 0, {{c, 'c'}});
  // Freed in this order: leaf 2, leaf 4, branch 6, root 7.
  expect_free(disk, 7, 6);
  expect_free(disk, 6, 4);
  expect_free(disk, 4, 2);
  expect_free(disk, 2, 0);
  expect_sound();
}

TEST_F(Deletion, MergedBranchGetsItsSeparatorFromTheLeftmostLeafNotFromTheParent) {
  std::vector<testing::TreeEntry> entries;
  for (const char* k : {"a", "b", "c", "d"}) entries.push_back(tree_entry(std::string(400, k[0]), k[0]));
  start_tree(entries, one_per_node(), 8, 2);
  const std::string c(400, 'c'), d(400, 'd');
  place(1, c, 'c');
  ASSERT_EQ(erase(std::string(400, 'b'), 'b'), 1);  // branch 5 keeps leaf 1 alone
  // Leaf 3 goes: branch 6 keeps leaf 4 alone, and the root's entry for it still says c.
  ASSERT_EQ(erase(c, 'c'), 1);
  expect_cursor(1, IX_ON_ENTRY, 4, 0);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 5, 7, 1, 4, 7, 2);
  expect_node(disk, 5, 1, 0, 0, {{d, 'd', 4}});
  expect_leaf(disk, 4, 1, 0, {{d, 'd'}});
  expect_free(disk, 7, 6);
  expect_free(disk, 6, 3);
  expect_free(disk, 3, 2);
  expect_sound();
}

TEST_F(Deletion, AFileUnderSteadyInsertionsAndDeletionsStopsGrowing) {
  start(128);
  auto key = [](int i) { return "k" + std::to_string(i * 7919 % 1000) + std::string(static_cast<std::size_t>(i % 20), 'x'); };
  for (int i = 0; i < 300; ++i) ASSERT_EQ(insert(key(i), i), 1);
  std::int32_t most = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 300; i += 2) ASSERT_EQ(erase(key(i), i), 1);
    for (int i = 0; i < 300; i += 2) ASSERT_EQ(insert(key(i), i), 1);
    if (round == 1) most = file().last_block;
    if (round > 1) {
      EXPECT_LE(file().last_block, most + 2) << "round " << round;
    }
  }
  expect_sound();
}

}  // namespace
}  // namespace vorsa::acceptance
