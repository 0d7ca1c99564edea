// Acceptance: key insertion, node split and node overflow, checked on the bytes of the index
// file after a flush. Blocks of 64 bytes give nodes 48 bytes of room: four leaf entries with
// 4-byte keys (12 bytes each) fill a leaf exactly, and a fifth overflows it.
#include <string>

#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

class Insertion : public IndexAcceptance {};

TEST_F(Insertion, FirstEntryMakesBlockOneTheRootLeafAndGrowsTheFileAtOnce) {
  start(64);
  ASSERT_EQ(insert("abcd", 7), 1);
  EXPECT_EQ(ix_last_op, 14);
  // The new block is on disk at once; the header on disk is still that of the empty index.
  const std::vector<unsigned char> before = dir_.read("t.idx");
  EXPECT_EQ(before.size(), 128u);
  expect_header(parse_header(before), 0, 0, 0, 0, 0, 0);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 1, 1, 1, 1, 0, 1);
  expect_leaf(disk, 1, 0, 0, {{"abcd", 7}});
  EXPECT_EQ(disk[64 + 60], 'a');  // the key's bytes end at the block end
}

TEST_F(Insertion, RootLeafSplitPutsANewRootAboveWithACopyOfTheNewLeafsFirstEntry) {
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}});
  ASSERT_EQ(insert("eeee", 5), 1);
  // The split point moves down from the new entry while that brings the sides closer: 24 / 36.
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 3, 3, 1, 2, 0, 2);
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}});
  expect_leaf(disk, 2, 1, 0, {{"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  expect_node(disk, 3, 1, 0, 0, {{"cccc", 3, 2}});
  expect_sound();
}

// The split point for a new entry at each side of a full root leaf; each case names the
// entries that stay in block 1 and those that go to the new block 2.
struct SplitCase {
  const char* name;
  std::vector<E> before;
  E added;
  std::vector<E> left, right;
};

class SplitPoint : public IndexAcceptance, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitPoint, FallsWhereTheTwoSidesComeClosest) {
  const SplitCase& c = GetParam();
  start(64);
  insert_all(c.before);
  ASSERT_EQ(insert(c.added.key, c.added.address), 1) << ix_error << "/" << ix_cause;
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 2, c.left);
  expect_leaf(disk, 2, 1, 0, c.right);
  expect_node(disk, 3, 1, 0, 0, {{c.right.front().key, c.right.front().address, 2}});
  expect_header(parse_header(disk), 3, 3, 1, 2, 0, 2);
  expect_sound();
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, SplitPoint,
    ::testing::Values(
        // New entry first: it stays in the old node, which keeps two more (36 / 24 bytes).
        SplitCase{"NewFirstStaysLow",
                  {{"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}},
                  {"aaaa", 1},
                  {{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}},
                  {{"dddd", 4}, {"eeee", 5}}},
        // Sizes 10, 10, 14, 13 and a new 14 at the end: after one step the sides are 34 / 27;
        // one more would give 20 / 41, no closer (7 against 7), so the split stops.
        SplitCase{"EqualDistanceStops",
                  {{"aa", 1}, {"bb", 2}, {"cccccc", 3}, {"ddddd", 4}},
                  {"eeeeee", 5},
                  {{"aa", 1}, {"bb", 2}, {"cccccc", 3}},
                  {{"ddddd", 4}, {"eeeeee", 5}}},
        // A new entry of 40 bytes at the end: nothing more fits beside it in the new node.
        SplitCase{"BigNewEntryGoesAlone",
                  {{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}},
                  {std::string(32, 'z'), 5},
                  {{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}},
                  {{std::string(32, 'z'), 5}}},
        // Five equal keys share one copy (44 bytes); a sixth splits them 3 / 3, and each
        // side keeps its own copy of the key bytes.
        SplitCase{"SharedKeyCopiedToBothSides",
                  {{"kkkk", 1}, {"kkkk", 2}, {"kkkk", 3}, {"kkkk", 4}, {"kkkk", 5}},
                  {"kkkk", 6},
                  {{"kkkk", 1}, {"kkkk", 2}, {"kkkk", 3}},
                  {{"kkkk", 4}, {"kkkk", 5}, {"kkkk", 6}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(Insertion, LeafSplitInThreeGrowsTheTreeByTwoLevels) {
  start(64);
  const std::string a(16, 'a'), b(36, 'b'), c(16, 'c');
  insert_all({{a, 1}, {c, 3}});
  // b (44 bytes) belongs between a and c and fits beside neither: the leaf splits twice, and
  // the separators of the two new leaves (48 and 28 bytes) do not fit into one new root.
  ASSERT_EQ(insert(b, 2), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 6, 6, 1, 3, 0, 3);
  expect_leaf(disk, 1, 0, 2, {{a, 1}});
  expect_leaf(disk, 2, 1, 3, {{b, 2}});
  expect_leaf(disk, 3, 2, 0, {{c, 3}});
  expect_node(disk, 4, 1, 0, 5, {{b, 2, 2}});
  expect_node(disk, 5, 3, 4, 0, {});
  expect_node(disk, 6, 4, 0, 0, {{c, 3, 5}});
  expect_sound();
}

TEST_F(Insertion, FullRootBranchSplitsAndANewRootListsItsNewNeighbour) {
  start(64);
  const std::string a(36, 'a'), b(36, 'b'), c(36, 'c');
  insert_all({{a, 1}, {b, 2}});
  // Leaf 2 is full and its left neighbour too: it splits, and the root (one 48-byte entry)
  // has no room for the next separator.
  ASSERT_EQ(insert(c, 3), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 6, 6, 1, 4, 0, 3);
  expect_leaf(disk, 1, 0, 2, {{a, 1}});
  expect_leaf(disk, 2, 1, 4, {{b, 2}});
  expect_leaf(disk, 4, 2, 0, {{c, 3}});
  expect_node(disk, 3, 1, 0, 5, {{b, 2, 2}});
  expect_node(disk, 5, 4, 3, 0, {});
  expect_node(disk, 6, 3, 0, 0, {{c, 3, 5}});
  expect_sound();
}

// Two leaves under one root: block 1 = left, block 2 = right, root 3.
class TwoLeaves : public IndexAcceptance {};

TEST_F(TwoLeaves, NewLastEntryOfAFullLeafGoesToItsRightNeighbourAlone) {
  start(64, 8, 2);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  insert_all({{"aaab", 6}, {"aaac", 7}});  // left: aaaa aaab aaac bbbb (full); right: cccc dddd eeee
  place(1, "cccc", 3);
  ASSERT_EQ(insert("bbbc", 8), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 3, 3, 1, 2, 0, 2);
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"aaab", 6}, {"aaac", 7}, {"bbbb", 2}});
  expect_leaf(disk, 2, 1, 0, {{"bbbc", 8}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  expect_node(disk, 3, 1, 0, 0, {{"bbbc", 8, 2}});
  expect_cursor(1, IX_ON_ENTRY, 2, 1);
  expect_sound();
}

TEST_F(TwoLeaves, LastEntryMovesRightToMakeRoomAndCursorsFollowIt) {
  start(64, 8, 3);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  insert_all({{"aaab", 6}, {"aaac", 7}});  // left: aaaa aaab aaac bbbb (full); right: cccc dddd eeee
  place(1, "bbbb", 2);
  place(2, "cccc", 3);
  ASSERT_EQ(insert("aaad", 8), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"aaab", 6}, {"aaac", 7}, {"aaad", 8}});
  expect_leaf(disk, 2, 1, 0, {{"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  expect_node(disk, 3, 1, 0, 0, {{"bbbb", 2, 2}});
  expect_cursor(1, IX_ON_ENTRY, 2, 0);
  expect_cursor(2, IX_ON_ENTRY, 2, 1);
  expect_sound();
}

TEST_F(TwoLeaves, FirstEntryMovesLeftToMakeRoomAndACursorOnItMovesWithIt) {
  start(64, 8, 3);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  ASSERT_EQ(insert("ffff", 6), 1);  // left: aaaa bbbb; right: cccc dddd eeee ffff (full)
  place(1, "cccc", 3);
  place(2, "eeee", 5);
  ASSERT_EQ(insert("dddz", 7), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}});
  expect_leaf(disk, 2, 1, 0, {{"dddd", 4}, {"dddz", 7}, {"eeee", 5}, {"ffff", 6}});
  expect_node(disk, 3, 1, 0, 0, {{"dddd", 4, 2}});
  // The cursor on cccc went with it into the left leaf: a forward walk from there meets dddd.
  expect_cursor(1, IX_ON_ENTRY, 1, 2);
  expect_cursor(2, IX_ON_ENTRY, 2, 2);
  RecordAddress a = 0;
  ASSERT_EQ(ix_next(h(1), &a), 1);
  EXPECT_EQ(a, 4);
  expect_sound();
}

TEST_F(TwoLeaves, NewFirstEntryOfAFullLeafGoesToTheEndOfItsLeftNeighbour) {
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}, {"ffff", 6}});
  // The separator (cccc, 3) outlives its entry, so (cccd, 9) belongs at position 0 of the
  // right leaf, which is full again; the left leaf has room for it at its end.
  ASSERT_EQ(erase("cccc", 3), 1);
  ASSERT_EQ(insert("gggg", 7), 1);
  ASSERT_EQ(insert("cccd", 9), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 3, 3, 1, 2, 0, 2);
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}, {"cccd", 9}});
  expect_leaf(disk, 2, 1, 0, {{"dddd", 4}, {"eeee", 5}, {"ffff", 6}, {"gggg", 7}});
  // The move took the right leaf's separator out, and it was listed again from its first entry.
  expect_node(disk, 3, 1, 0, 0, {{"dddd", 4, 2}});
  expect_sound();
}

TEST_F(TwoLeaves, FullLeafBesideAFullNeighbourSplitsAndTheNewLeafIsListedInItsPlace) {
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  insert_all({{"aaab", 6}, {"aaac", 7}, {"ffff", 8}});  // left: aaaa aaab aaac bbbb; right: cccc dddd eeee ffff
  ASSERT_EQ(insert("aaad", 9), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 3, 4, 1, 2, 0, 2);
  expect_leaf(disk, 1, 0, 4, {{"aaaa", 1}, {"aaab", 6}});
  expect_leaf(disk, 4, 1, 2, {{"aaac", 7}, {"aaad", 9}, {"bbbb", 2}});
  expect_leaf(disk, 2, 4, 0, {{"cccc", 3}, {"dddd", 4}, {"eeee", 5}, {"ffff", 8}});
  expect_node(disk, 3, 1, 0, 0, {{"aaac", 7, 4}, {"cccc", 3, 2}});
  expect_sound();
}

// The left leaf is its parent's leftmost child and full; the right one has room for one short
// entry. The left leaf's last entry moves right, the new entry (20 bytes) still does not fit,
// and the left leaf splits: the root lists both the new leaf and the right leaf again, whose
// separator the move took out.
TEST_F(TwoLeaves, SplitAfterAMoveRightListsTheNewLeafAndTheNeighbourAgain) {
  block_size_ = 64;
  start_nodes(64,
              {node(-1, 0, 2, {{"cccc", 1}, {"dddd", 2}, {"eeee", 3}, {"ffff", 4}}),
               node(-1, 1, 0, {{"gggg", 5}, {"hhhh", 6}, {"iiii", 7}}), node(1, 0, 0, {{"gggg", 5, 2}})},
              3, 1, 2, 2, 5);
  place(1, "ffff", 4);
  place(2, "gggg", 5);
  place(3, "eeee", 3);
  place(4, "dddd", 2);
  const std::string k = "eeefxxxxxxxx";
  ASSERT_EQ(insert(k, 9), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 3, 4, 1, 2, 0, 2);
  expect_leaf(disk, 1, 0, 4, {{"cccc", 1}, {"dddd", 2}});
  expect_leaf(disk, 4, 1, 2, {{"eeee", 3}, {k, 9}});
  expect_leaf(disk, 2, 4, 0, {{"ffff", 4}, {"gggg", 5}, {"hhhh", 6}, {"iiii", 7}});
  expect_node(disk, 3, 1, 0, 0, {{"eeee", 3, 4}, {"ffff", 4, 2}});
  // Every cursor stays on its entry: the moved one in the right leaf, the split one in the new.
  expect_cursor(1, IX_ON_ENTRY, 2, 0);
  expect_cursor(2, IX_ON_ENTRY, 2, 1);
  expect_cursor(3, IX_ON_ENTRY, 4, 0);
  expect_cursor(4, IX_ON_ENTRY, 1, 1);
  expect_sound();
}

TEST_F(Insertion, EqualKeyAtTheEndOfThePreviousLeafIsNotSeenWithFlagZero) {
  start(64);
  insert_all({{"aaaa", 1}, {"cccc", 2}, {"cccc", 5}, {"dddd", 6}, {"eeee", 7}});
  // Left: aaaa cccc(2); right: cccc(5) dddd eeee; each leaf keeps its own copy of cccc.
  {
    const std::vector<unsigned char> disk = flushed();
    expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"cccc", 2}});
    expect_leaf(disk, 2, 1, 0, {{"cccc", 5}, {"dddd", 6}, {"eeee", 7}});
    expect_node(disk, 3, 1, 0, 0, {{"cccc", 5, 2}});
  }
  ASSERT_EQ(erase("cccc", 5), 1);  // the separator (cccc, 5) stays in the root
  ix_error = ix_cause = 0;
  EXPECT_EQ(insert("cccc", 3, 0), -1);  // lands after cccc(2) in the left leaf
  EXPECT_EQ(ix_error, 21);
  EXPECT_EQ(ix_cause, 17);
  EXPECT_EQ(insert("cccc", 7, 0), 1);  // lands at position 0 of the right leaf
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 2, 1, 0, {{"cccc", 7}, {"dddd", 6}, {"eeee", 7}});
}

// A full root branch over four leaves (64-byte blocks, three 16-byte entries fill a branch):
// blocks 1..4 are the leaves, 5 the root.
class BranchSplit : public IndexAcceptance {
 protected:
  void full_root(const std::vector<E>& first, const std::vector<E>& second, const std::vector<E>& third,
                 const std::vector<E>& fourth) {
    block_size_ = 64;
    start_nodes(64,
                {node(-1, 0, 2, first), node(-1, 1, 3, second), node(-1, 2, 4, third), node(-1, 3, 0, fourth),
                 node(1, 0, 0,
                      {{second[0].key, second[0].address, 2}, {third[0].key, third[0].address, 3},
                       {fourth[0].key, fourth[0].address, 4}})},
                5, 1, 4, 2);
  }
};

TEST_F(BranchSplit, SeparatorAtTheEndGoesToTheNewBranchWithTheUpperEntries) {
  full_root({{"aaaa", 1}}, {{"bbbb", 2}}, {{"cccc", 3}, {"cccd", 4}, {"ccce", 5}, {"cccf", 6}},
            {{"dddd", 7}, {"dddf", 8}, {"dddg", 9}, {"dddh", 10}});
  ASSERT_EQ(insert("dddi", 11), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 8, 8, 1, 6, 0, 3);
  expect_leaf(disk, 4, 3, 6, {{"dddd", 7}, {"dddf", 8}});
  expect_leaf(disk, 6, 4, 0, {{"dddg", 9}, {"dddh", 10}, {"dddi", 11}});
  // cccc's entry became the new branch's leftmost child and lost its key there.
  expect_node(disk, 5, 1, 0, 7, {{"bbbb", 2, 2}});
  expect_node(disk, 7, 3, 5, 0, {{"dddd", 7, 4}, {"dddg", 9, 6}});
  expect_node(disk, 8, 5, 0, 0, {{"cccc", 3, 7}});
  expect_sound();
}

// The root's entry for leaf 3 is below that leaf's first entry, as a deletion can leave it.
// The entry goes with its key when it becomes the new branch's leftmost child: the new root's
// separator for that branch is a copy of entry 0 of the leaf, not the key the entry carried.
TEST_F(BranchSplit, NewBranchIsListedWithItsFirstLeafEntryNotTheMovedEntrysKey) {
  block_size_ = 64;
  start_nodes(64,
              {node(-1, 0, 2, {{"aaaa", 1}}), node(-1, 1, 3, {{"bbbb", 2}}),
               node(-1, 2, 4, {{"cccc", 3}, {"cccd", 4}, {"ccce", 5}, {"cccf", 6}}),
               node(-1, 3, 0, {{"dddd", 7}, {"dddf", 8}, {"dddg", 9}, {"dddh", 10}}),
               node(1, 0, 0, {{"bbbb", 2, 2}, {"cccb", 1, 3}, {"dddd", 7, 4}})},
              5, 1, 4, 2);
  ASSERT_EQ(insert("dddi", 11), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 8, 8, 1, 6, 0, 3);
  expect_node(disk, 5, 1, 0, 7, {{"bbbb", 2, 2}});
  expect_node(disk, 7, 3, 5, 0, {{"dddd", 7, 4}, {"dddg", 9, 6}});
  expect_node(disk, 8, 5, 0, 0, {{"cccc", 3, 7}});
  expect_sound();
}

TEST_F(BranchSplit, SeparatorAtTheFrontStaysInTheOldBranch) {
  full_root({{"aaaa", 1}, {"aaab", 2}, {"aaac", 3}, {"aaad", 4}}, {{"bbbb", 5}, {"bbbc", 6}, {"bbbd", 7}, {"bbbe", 8}},
            {{"cccc", 9}}, {{"dddd", 10}});
  ASSERT_EQ(insert("aaae", 11), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 8, 8, 1, 4, 0, 3);
  expect_leaf(disk, 1, 0, 6, {{"aaaa", 1}, {"aaab", 2}});
  expect_leaf(disk, 6, 1, 2, {{"aaac", 3}, {"aaad", 4}, {"aaae", 11}});
  expect_node(disk, 5, 1, 0, 7, {{"aaac", 3, 6}, {"bbbb", 5, 2}});
  expect_node(disk, 7, 3, 5, 0, {{"dddd", 10, 4}});
  expect_node(disk, 8, 5, 0, 0, {{"cccc", 9, 7}});
  expect_sound();
}

struct RefusalCase {
  const char* name;
  std::string key;
  RecordAddress address;
  std::int16_t flag;
  std::int16_t error, cause;  // -1: the pair is left as it was
};

class InsertRefusal : public IndexAcceptance, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InsertRefusal, FailsAndChangesNothing) {
  const RefusalCase& c = GetParam();
  start(64);
  insert_all({{"abcd", 5}, {"efgh", 6}});
  const std::vector<unsigned char> before = flushed();
  ix_error = 99;
  ix_cause = 98;
  EXPECT_EQ(insert(c.key, c.address, c.flag), -1);
  EXPECT_EQ(ix_last_op, 14);
  EXPECT_EQ(ix_error, c.error < 0 ? 99 : c.error);
  EXPECT_EQ(ix_cause, c.cause < 0 ? 98 : c.cause);
  EXPECT_EQ(flushed(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, InsertRefusal,
    ::testing::Values(RefusalCase{"SamePairTwice", "abcd", 5, 1, 21, 18},
                      RefusalCase{"SamePairTwiceFlagZero", "efgh", 6, 0, 21, 18},
                      RefusalCase{"EqualKeyFlagZero", "ABCD", 9, 0, 21, 17},
                      RefusalCase{"EqualKeyBeforeFlagZero", "efgh", 1, 0, 21, 17},
                      RefusalCase{"KeyOverTheLimit", std::string(37, 'x'), 1, 1, -1, -1},
                      RefusalCase{"EmptyKey", "", 1, 1, -1, -1}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(Insertion, KeyOfExactlyTheLimitFitsAnEmptyTree) {
  start(64);
  const std::string key(36, 'q');
  ASSERT_EQ(insert(key, 1), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 0, {{key, 1}});
}

TEST_F(Insertion, KeyTooLongForTheFilesOwnBlockSizeIsRefused) {
  // The pool's blocks are 512 bytes, the file's 64: a key of 40 bytes passes the configured
  // limit but fits no node of this file.
  ASSERT_EQ(ix_init(8, 512), 1);
  block_size_ = 64;
  path_ = dir_.file("t.idx");
  testing::write_empty_index(path_, 64);
  handles_.push_back(ix_open(path_.c_str(), nullptr));
  ASSERT_NE(h(), nullptr);
  EXPECT_EQ(insert(std::string(37, 'x'), 1), -1);
  EXPECT_EQ(ix_last_op, 14);
  EXPECT_EQ(file().root_block, 0);
  ASSERT_EQ(insert(std::string(36, 'x'), 1), 1);
  expect_sound();
}

TEST_F(Insertion, FileBlocksSmallerThanThePoolsAreSplitAndMergedByTheFilesOwnSize) {
  ASSERT_EQ(ix_init(8, 512), 1);
  block_size_ = 64;
  path_ = dir_.file("t.idx");
  testing::write_empty_index(path_, 64);
  handles_.push_back(ix_open(path_.c_str(), nullptr));
  ASSERT_NE(h(), nullptr);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  std::vector<unsigned char> disk = flushed();
  EXPECT_EQ(disk.size(), 4u * 64);
  expect_header(parse_header(disk), 3, 3, 1, 2, 0, 2);
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}});
  expect_leaf(disk, 2, 1, 0, {{"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  expect_node(disk, 3, 1, 0, 0, {{"cccc", 3, 2}});
  // Leaf 1 is thin now (28 bytes, below 36) but the two leaves would make 64: no merge.
  ASSERT_EQ(erase("aaaa", 1), 1);
  disk = flushed();
  expect_leaf(disk, 1, 0, 2, {{"bbbb", 2}});
  expect_leaf(disk, 2, 1, 0, {{"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  expect_sound();
}

TEST_F(Insertion, BlocksOf26To28BytesTakeNoKeyAtAll) {
  for (std::int16_t size : {26, 27, 28}) {
    SCOPED_TRACE(size);
    start(size);
    EXPECT_EQ(insert("a", 1), -1);
    EXPECT_EQ(file().root_block, 0);
    ix_shutdown();
    handles_.clear();
  }
}

TEST_F(Insertion, BlocksOf29BytesHoldOneKeyPerNodeAndStillGrowAndEmptySoundly) {
  start(29);
  const std::string keys = "mdtakqzbxf";
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(insert(keys.substr(i, 1), static_cast<RecordAddress>(i)), 1) << i;
  EXPECT_EQ(insert("ab", 1), -1);  // 2 bytes: too long for a 29-byte branch entry
  expect_sound();
  std::string walked;
  RecordAddress a = 0;
  for (int r = ix_next(h(), &a); r == 1; r = ix_next(h(), &a)) walked += keys[static_cast<std::size_t>(a)];
  EXPECT_EQ(walked, "abdfkmqtxz");
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(erase(keys.substr(i, 1), static_cast<RecordAddress>(i)), 1) << i;
  const DiskHeader hd = header();
  EXPECT_EQ(hd.root_block, 0);
  EXPECT_EQ(hd.tree_height, 0);
  EXPECT_EQ(hd.first_leaf, 0);
  EXPECT_EQ(hd.last_leaf, 0);
  expect_sound();
}

TEST_F(Insertion, EqualKeysWithFlagOneShareOneCopyOrderedByAddress) {
  start(64);
  insert_all({{"abc", 10}, {"ABC", 5}});
  const std::vector<unsigned char> disk = flushed();
  // (ABC, 5) sorts first and takes the bytes stored first: both read back as abc.
  const std::uint8_t* n = disk.data() + 64;
  EXPECT_EQ(read_word(n + 12), 2);
  EXPECT_EQ(read_word(n + 14), 61);
  EXPECT_EQ(read_word(n + 16), 61);
  EXPECT_EQ(read_word(n + 24), 61);
  EXPECT_EQ(read_long(n + 20), 5);
  EXPECT_EQ(read_long(n + 28), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(n + 61), 3), "abc");
}

TEST_F(Insertion, CursorsOfEveryHandleAtOrAfterTheNewPositionMoveUp) {
  start(512, 8, 3);
  insert_all({{"a", 1}, {"b", 2}, {"d", 4}, {"e", 5}, {"f", 6}});
  place(0, "e", 5);  // index 3
  place(1, "d", 4);  // index 2
  place(2, "f", 6);  // index 4
  ASSERT_EQ(insert("c", 3, 1, 1), 1);  // position 2
  expect_cursor(0, IX_ON_ENTRY, 1, 4);
  expect_cursor(1, IX_ON_ENTRY, 1, 3);
  expect_cursor(2, IX_ON_ENTRY, 1, 5);
  ASSERT_EQ(insert("g", 7), 1);  // position 6: nobody moves
  expect_cursor(2, IX_ON_ENTRY, 1, 5);
}

TEST_F(Insertion, SmallestKeyIntoALeafWithRoomChangesNoBranch) {
  start(64);
  insert_all({{"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}, {"ffff", 6}});
  const std::vector<unsigned char> before = flushed();
  ASSERT_EQ(insert("aaaa", 1), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}});
  EXPECT_TRUE(std::equal(disk.begin() + 128, disk.end(), before.begin() + 128));
}

TEST_F(Insertion, FreedBlocksAreTakenBackHeadOfTheChainFirst) {
  start(64);
  insert_all({{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}, {"dddd", 4}, {"eeee", 5}});
  // Emptying the tree frees leaf 1 (merged into nothing: its entries go), then the rest.
  for (const char* k : {"aaaa", "bbbb", "cccc", "dddd", "eeee"}) ASSERT_EQ(erase(k, k[0] - 'a' + 1), 1) << k;
  std::vector<unsigned char> disk = flushed();
  DiskHeader hd = parse_header(disk);
  EXPECT_EQ(hd.root_block, 0);
  EXPECT_EQ(hd.tree_height, 0);
  EXPECT_EQ(hd.last_block, 3);
  ASSERT_NE(hd.free_head, 0);
  const std::int32_t first_free = hd.free_head;
  const std::int32_t second_free = read_long(disk.data() + static_cast<std::size_t>(first_free) * 64 + 4);
  ASSERT_EQ(insert("zzzz", 9), 1);
  disk = flushed();
  hd = parse_header(disk);
  expect_header(hd, first_free, 3, first_free, first_free, second_free, 1);
  expect_leaf(disk, first_free, 0, 0, {{"zzzz", 9}});
  EXPECT_EQ(disk.size(), 4u * 64);
}

}  // namespace
}  // namespace vorsa::acceptance
