// Acceptance: which neighbour a full node hands entries to, and which neighbours a thin node
// merges with, on trees laid out node by node.
#include <string>

#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

class Neighbours : public IndexAcceptance {
 protected:
  // Three leaves under one root (64-byte blocks): 1 (aaaa bbbb), 2 (cccc dddd eeee ffff),
  // 3 = `third`; root 4.
  void three_leaves(const std::vector<E>& third, int handles = 1) {
    block_size_ = 64;
    start_nodes(64,
                {node(-1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}}),
                 node(-1, 1, 3, {{"cccc", 3}, {"dddd", 4}, {"eeee", 5}, {"ffff", 6}}), node(-1, 2, 0, third),
                 node(1, 0, 0, {{"cccc", 3, 2}, {third.front().key, third.front().address, 3}})},
                4, 1, 3, 2, handles);
  }
};

TEST_F(Neighbours, RightNeighbourIsTriedFirst) {
  three_leaves({{"gggg", 7}, {"hhhh", 8}}, 2);
  place(1, "ffff", 6);
  ASSERT_EQ(insert("dddz", 9), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 4, 4, 1, 3, 0, 2);
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}});
  expect_leaf(disk, 2, 1, 3, {{"cccc", 3}, {"dddd", 4}, {"dddz", 9}, {"eeee", 5}});
  expect_leaf(disk, 3, 2, 0, {{"ffff", 6}, {"gggg", 7}, {"hhhh", 8}});
  expect_node(disk, 4, 1, 0, 0, {{"cccc", 3, 2}, {"ffff", 6, 3}});
  expect_cursor(1, IX_ON_ENTRY, 3, 0);
  expect_sound();
}

TEST_F(Neighbours, LeftNeighbourWhenTheRightOneIsFull) {
  three_leaves({{"gggg", 7}, {"hhhh", 8}, {"iiii", 9}, {"jjjj", 10}});
  ASSERT_EQ(insert("dddz", 11), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 4, 4, 1, 3, 0, 2);
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}, {"bbbb", 2}, {"cccc", 3}});
  expect_leaf(disk, 2, 1, 3, {{"dddd", 4}, {"dddz", 11}, {"eeee", 5}, {"ffff", 6}});
  expect_leaf(disk, 3, 2, 0, {{"gggg", 7}, {"hhhh", 8}, {"iiii", 9}, {"jjjj", 10}});
  expect_node(disk, 4, 1, 0, 0, {{"dddd", 4, 2}, {"gggg", 7, 3}});
  expect_sound();
}

TEST_F(Neighbours, FullBranchHandsItsNewChildToTheRightBranchAsLeftmostChild) {
  // Leaves 1..6; branch 7 (full: leaves 1..4) and branch 8 (leaves 5, 6) under root 9.
  // Leaves 3 and 4 are full; dddi splits leaf 4, and branch 7 has no room for the new leaf.
  block_size_ = 64;
  start_nodes(64,
              {node(-1, 0, 2, {{"aaaa", 1}}), node(-1, 1, 3, {{"bbbb", 2}}),
               node(-1, 2, 4, {{"cccc", 3}, {"cccd", 4}, {"ccce", 5}, {"cccf", 6}}),
               node(-1, 3, 5, {{"dddd", 7}, {"dddf", 8}, {"dddg", 9}, {"dddh", 10}}), node(-1, 4, 6, {{"eeee", 11}}),
               node(-1, 5, 0, {{"ffff", 12}}), node(1, 0, 8, {{"bbbb", 2, 2}, {"cccc", 3, 3}, {"dddd", 7, 4}}),
               node(5, 7, 0, {{"ffff", 12, 6}}), node(7, 0, 0, {{"eeee", 11, 8}})},
              9, 1, 6, 3);
  ASSERT_EQ(insert("dddi", 13), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 9, 10, 1, 6, 0, 3);
  expect_leaf(disk, 4, 3, 10, {{"dddd", 7}, {"dddf", 8}});
  expect_leaf(disk, 10, 4, 5, {{"dddg", 9}, {"dddh", 10}, {"dddi", 13}});
  expect_leaf(disk, 5, 10, 6, {{"eeee", 11}});
  expect_node(disk, 7, 1, 0, 8, {{"bbbb", 2, 2}, {"cccc", 3, 3}, {"dddd", 7, 4}});
  expect_node(disk, 8, 10, 7, 0, {{"eeee", 11, 5}, {"ffff", 12, 6}});
  expect_node(disk, 9, 7, 0, 0, {{"dddg", 9, 8}});
  expect_sound();
}

TEST_F(Neighbours, FullBranchHandsItsLeftmostChildToTheLeftBranch) {
  // Leaves 1..6; branch 7 (leaves 1, 2) and branch 8 (full: leaves 3..6) under root 9. Leaves
  // 3, 4 and 5 are full; dddi splits leaf 4, and branch 8 has no room for the new leaf 10 and
  // no right neighbour under the root: its leftmost child goes to the end of branch 7, with a
  // separator made from that child's first entry.
  block_size_ = 64;
  start_nodes(64,
              {node(-1, 0, 2, {{"aaaa", 1}}), node(-1, 1, 3, {{"bbbb", 2}}),
               node(-1, 2, 4, {{"cccc", 3}, {"ccce", 4}, {"cccg", 5}, {"ccci", 6}}),
               node(-1, 3, 5, {{"dddd", 7}, {"dddf", 8}, {"dddh", 9}, {"dddj", 10}}),
               node(-1, 4, 6, {{"eeee", 11}, {"eeef", 12}, {"eeeg", 13}, {"eeeh", 14}}), node(-1, 5, 0, {{"ffff", 15}}),
               node(1, 0, 8, {{"bbbb", 2, 2}}), node(3, 7, 0, {{"dddd", 7, 4}, {"eeee", 11, 5}, {"ffff", 15, 6}}),
               node(7, 0, 0, {{"cccc", 3, 8}})},
              9, 1, 6, 3, 5);
  place(1, "dddh", 9);
  place(2, "dddj", 10);
  place(3, "dddf", 8);
  place(4, "cccc", 3);
  ASSERT_EQ(insert("dddi", 16), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 9, 10, 1, 6, 0, 3);
  expect_leaf(disk, 4, 3, 10, {{"dddd", 7}, {"dddf", 8}});
  expect_leaf(disk, 10, 4, 5, {{"dddh", 9}, {"dddi", 16}, {"dddj", 10}});
  expect_leaf(disk, 5, 10, 6, {{"eeee", 11}, {"eeef", 12}, {"eeeg", 13}, {"eeeh", 14}});
  expect_node(disk, 7, 1, 0, 8, {{"bbbb", 2, 2}, {"cccc", 3, 3}});
  expect_node(disk, 8, 4, 7, 0, {{"dddh", 9, 10}, {"eeee", 11, 5}, {"ffff", 15, 6}});
  // The root's entry for branch 8 was taken out and made again from its new first leaf.
  expect_node(disk, 9, 7, 0, 0, {{"dddd", 7, 8}});
  // Cursors on the entries that the split moved follow them; the branch move moves none.
  expect_cursor(1, IX_ON_ENTRY, 10, 0);
  expect_cursor(2, IX_ON_ENTRY, 10, 2);
  expect_cursor(3, IX_ON_ENTRY, 4, 1);
  expect_cursor(4, IX_ON_ENTRY, 3, 0);
  expect_sound();
}

// Two branches under root 6 (64-byte blocks): branch 4 over leaves 1 and 2, branch 5 over
// leaf 3 (and, for the right-hand case, nothing else). The full leaf next to the branch
// boundary never hands entries across it, though the neighbour there has room.
TEST_F(Neighbours, LeftmostChildNeverMovesEntriesIntoTheLastChildOfTheBranchBeforeIt) {
  block_size_ = 64;
  start_nodes(64,
              {node(-1, 0, 2, {{"aaaa", 1}}), node(-1, 1, 3, {{"bbbb", 2}, {"bbbc", 3}, {"bbbd", 4}, {"bbbe", 5}}),
               node(-1, 2, 0, {{"cccc", 6}, {"cccd", 7}, {"ccce", 8}, {"cccf", 9}}), node(1, 0, 5, {}),
               node(2, 4, 0, {{"cccc", 6, 3}}), node(4, 0, 0, {{"bbbb", 2, 5}})},
              6, 1, 3, 3);
  ASSERT_EQ(insert("bbbf", 10), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 6, 7, 1, 3, 0, 3);
  expect_leaf(disk, 1, 0, 2, {{"aaaa", 1}});
  expect_leaf(disk, 2, 1, 7, {{"bbbb", 2}, {"bbbc", 3}});
  expect_leaf(disk, 7, 2, 3, {{"bbbd", 4}, {"bbbe", 5}, {"bbbf", 10}});
  expect_node(disk, 5, 2, 4, 0, {{"bbbd", 4, 7}, {"cccc", 6, 3}});
  expect_sound();
}

TEST_F(Neighbours, LastChildNeverMovesEntriesIntoTheLeftmostChildOfTheBranchAfterIt) {
  block_size_ = 64;
  start_nodes(64,
              {node(-1, 0, 2, {{"aaaa", 1}, {"aaab", 2}, {"aaac", 3}, {"aaad", 4}}),
               node(-1, 1, 3, {{"bbbb", 5}, {"bbbc", 6}, {"bbbd", 7}, {"bbbe", 8}}), node(-1, 2, 0, {{"cccc", 9}}),
               node(1, 0, 5, {{"bbbb", 5, 2}}), node(3, 4, 0, {}), node(4, 0, 0, {{"cccc", 9, 5}})},
              6, 1, 3, 3);
  ASSERT_EQ(insert("bbbf", 10), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 6, 7, 1, 3, 0, 3);
  expect_leaf(disk, 2, 1, 7, {{"bbbb", 5}, {"bbbc", 6}});
  expect_leaf(disk, 7, 2, 3, {{"bbbd", 7}, {"bbbe", 8}, {"bbbf", 10}});
  expect_leaf(disk, 3, 7, 0, {{"cccc", 9}});
  expect_node(disk, 4, 1, 0, 5, {{"bbbb", 5, 2}, {"bbbd", 7, 7}});
  expect_node(disk, 5, 3, 4, 0, {});
  expect_sound();
}

// Merging: three leaves under root 4 at 512-byte blocks (merge threshold 372).
class Merging : public IndexAcceptance {
 protected:
  void three_leaves(const std::vector<E>& first, const std::vector<E>& second, const std::vector<E>& third) {
    block_size_ = 512;
    start_nodes(512,
                {node(-1, 0, 2, first), node(-1, 1, 3, second), node(-1, 2, 0, third),
                 node(1, 0, 0, {{second.front().key, second.front().address, 2}, {third.front().key, third.front().address, 3}})},
                4, 1, 3, 2, 3);
  }
  const std::string a100 = std::string(100, 'a'), a300 = std::string(300, 'a'), b50 = std::string(50, 'b'),
                    c50 = std::string(50, 'c'), c100 = std::string(100, 'c'), d50 = std::string(50, 'd');
};

TEST_F(Merging, ThinChildGoesLeftAndThenItsRightNeighbourFollowsWhenTheyFit) {
  three_leaves({{a100, 1}}, {{b50, 2}, {c50, 3}}, {{d50, 4}});
  place(1, b50, 2);
  place(2, d50, 4);
  ASSERT_EQ(erase(c50, 3), 1);  // leaf 2 (58 bytes) into leaf 1: 182; then leaf 3: 240
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 1, 4, 1, 1, 4, 1);
  expect_leaf(disk, 1, 0, 0, {{a100, 1}, {b50, 2}, {d50, 4}});
  expect_free(disk, 4, 3);
  expect_free(disk, 3, 2);
  expect_free(disk, 2, 0);
  expect_cursor(1, IX_ON_ENTRY, 1, 1);
  expect_cursor(2, IX_ON_ENTRY, 1, 2);
  expect_sound();
}

TEST_F(Merging, WhenTheLeftNeighbourHasNoRoomTheRightOneIsNotTried) {
  three_leaves({{a300, 1}}, {{b50, 2}, {c50, 3}}, {{d50, 4}});
  ASSERT_EQ(erase(c50, 3), 1);  // 308 + 58 + 16 = 382: no merge, and 2 + 3 is not looked at
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 4, 4, 1, 3, 0, 2);
  expect_leaf(disk, 2, 1, 3, {{b50, 2}});
  expect_leaf(disk, 3, 2, 0, {{d50, 4}});
  expect_node(disk, 4, 1, 0, 0, {{b50, 2, 2}, {d50, 4, 3}});
  expect_sound();
}

TEST_F(Merging, ThinLeftmostChildTakesInItsRightNeighbourOnly) {
  three_leaves({{a100, 1}, {b50, 2}}, {{c100, 3}}, {{d50, 4}});
  ASSERT_EQ(erase(b50, 2), 1);  // 108 + 108 + 16 = 232: leaf 2 comes in; leaf 3 stays
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 4, 4, 1, 3, 2, 2);
  expect_leaf(disk, 1, 0, 3, {{a100, 1}, {c100, 3}});
  expect_leaf(disk, 3, 1, 0, {{d50, 4}});
  expect_node(disk, 4, 1, 0, 0, {{d50, 4, 3}});
  expect_free(disk, 2, 0);
  expect_sound();
}

TEST_F(Merging, MergedBranchesKeepOneCopyOfAKeyTheJunctionShares) {
  // Leaves 1..5 (a, k@2, k@3, k@4, z); branch 6 over leaves 1, 2; branch 7 over 3, 4, 5; root 8.
  block_size_ = 512;
  start_nodes(512,
              {node(-1, 0, 2, {{"a", 1}}), node(-1, 1, 3, {{"k", 2}}), node(-1, 2, 4, {{"k", 3}}), node(-1, 3, 5, {{"k", 4}}),
               node(-1, 4, 0, {{"z", 9}}), node(1, 0, 7, {{"k", 2, 2}}), node(3, 6, 0, {{"k", 4, 4}, {"z", 9, 5}}),
               node(6, 0, 0, {{"k", 3, 7}})},
              8, 1, 5, 3);
  // Leaf 5 goes; branch 7 keeps (k@3 leftmost, k@4) and goes into branch 6 with the separator
  // k@3 from leaf 3: all three entries of branch 6 then share one byte of key.
  ASSERT_EQ(erase("z", 9), 1);
  const std::vector<unsigned char> disk = flushed();
  expect_header(parse_header(disk), 6, 8, 1, 4, 8, 2);
  expect_node(disk, 6, 1, 0, 0, {{"k", 2, 2}, {"k", 3, 3}, {"k", 4, 4}});
  EXPECT_EQ(read_word(disk.data() + 6 * 512 + 14), 511);  // key_start: the one shared copy
  expect_leaf(disk, 4, 3, 0, {{"k", 4}});
  expect_free(disk, 8, 7);
  expect_free(disk, 7, 5);
  expect_free(disk, 5, 0);
  expect_sound();
}

}  // namespace
}  // namespace vorsa::acceptance
