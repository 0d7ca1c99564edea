// Node merging after deletion, on hand-built trees: the merged size with its junction term,
// the threshold boundary, the order of the attempts, branch nodes that hold only a leftmost
// child, and a merge of the last leaf with a cursor in it.

#include <fstream>
#include <string>
#include <vector>

#include "engine/index/deletion_fixture.h"
#include "engine/platform/file_io.h"

namespace vorsa::testing {
namespace {

using MergeTest = IndexTest;

std::string padded(const std::string& name, std::size_t length) {
  std::string key = name;
  key.resize(length, 'x');
  return key;
}

std::vector<std::int32_t> leaf_chain(IndexHandle* h) {
  std::vector<std::int32_t> out;
  for (std::int32_t b = h->file->first_leaf; b != 0 && out.size() < 100; b = node_next(IndexTest::node(h, b).data()))
    out.push_back(b);
  return out;
}

TEST_F(MergeTest, MergedSizeOfLeavesCountsSharedKeyBytesOnce) {
  struct Case {
    const char* left;
    const char* right;
    int size;
  };
  // Two one-entry leaves with 5-byte keys: 2 * (8 + 5) + 16, less 5 when the keys are equal.
  for (const Case& c : {Case{"abcde", "fghij", 42}, Case{"abcde", "ABCDE", 37}}) {
    SCOPED_TRACE(c.right);
    HandTree t(512);
    t.leaf(0, 2, {node_entry(c.left, 1)});
    t.leaf(1, 0, {node_entry(c.right, 2)});
    t.branch(1, 0, 0, {node_entry(c.right, 2, 2)});
    t.finish(3, 1, 2, 2);
    IndexHandle* h = open(t.image);
    EXPECT_EQ(ix_merged_size(h, 1, 2), c.size);
    ix_shutdown();
  }
}

TEST_F(MergeTest, MergedSizeOfBranchesCountsTheSeparatorFromTheLeaf) {
  // Branch A (one entry, key `a_key`) and branch B (one entry, key `b_key`); the separator E
  // comes from the first entry of B's leftmost leaf, key "c". Contents 13 + 13, header 16,
  // junction 12 plus E's key unless it shares bytes, less B's first key when that shares E's.
  struct Case {
    const char* name;
    const char* a_key;
    const char* b_key;
    int size;
  };
  const std::vector<Case> cases = {
      {"separator shares with neither", "b", "d", 13 + 13 + 16 + 12 + 1},
      {"separator shares A's last key", "C", "d", 13 + 13 + 16 + 12},
      {"B's first key shares the separator's", "b", "C", 13 + 13 + 16 + 12},
      {"both share", "C", "C", 13 + 13 + 16 + 12 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandTree t(512);
    // Leaves 1-4, branches A = 5 and B = 6, root 7.
    t.leaf(0, 2, {node_entry("a", 1)});
    t.leaf(1, 3, {node_entry(c.a_key, 2)});
    t.leaf(2, 4, {node_entry("c", 3)});
    t.leaf(3, 0, {node_entry(c.b_key, 4)});
    t.branch(1, 0, 6, {node_entry(c.a_key, 2, 2)});
    t.branch(3, 5, 0, {node_entry(c.b_key, 4, 4)});
    t.branch(5, 0, 0, {node_entry("c", 3, 6)});
    t.finish(7, 1, 4, 3);
    IndexHandle* h = open(t.image);
    EXPECT_EQ(ix_merged_size(h, 5, 6), c.size);
    ix_shutdown();
  }
}

// Leaf A holds one entry with a 200-byte key; leaf B holds a 2-byte key and a key of length
// b. Deleting B's short key leaves a merged size of (8 + 200) + (8 + b) + 16: leaves merge
// exactly when that is below (block_size - 16) * 3 / 4.
class MergeThresholdTest : public IndexTest, public ::testing::WithParamInterface<std::int16_t> {};

TEST_P(MergeThresholdTest, LeavesMergeOnlyBelowTheThreshold) {
  const std::int16_t block_size = GetParam();
  const int threshold = (block_size - 16) * 3 / 4;
  for (const int merged_size : {threshold - 1, threshold}) {
    SCOPED_TRACE(merged_size);
    const std::string a = padded("a", 200);
    const std::string b = padded("c", static_cast<std::size_t>(merged_size - 232));
    HandTree t(block_size);
    t.leaf(0, 2, {node_entry(a, 1)});
    t.leaf(1, 0, {node_entry("bb", 2), node_entry(b, 3)});
    t.branch(1, 0, 0, {node_entry("bb", 2, 2)});
    t.finish(3, 1, 2, 2);
    IndexHandle* h = open(t.image);
    ASSERT_EQ(ix_delete(h, "bb", 2, 2), 1);
    const bool merged = merged_size < threshold;
    EXPECT_EQ(h->file->tree_height, merged ? 1 : 2);
    const std::vector<std::int32_t> leaves = merged ? std::vector<std::int32_t>{1} : std::vector<std::int32_t>{1, 2};
    EXPECT_EQ(leaf_chain(h), leaves);
    if (merged) {
      EXPECT_EQ(ix_node_used(h, node(h, 1).data()), merged_size);
    }
    EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{a, 1}, {b, 3}}));
    expect_sound(h);
    ix_shutdown();
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MergeThresholdTest, ::testing::Values(512, 1024));

TEST_F(MergeTest, AThinChildGoesLeftThenItsRightNeighbourFollows) {
  // Three leaves under one root; A's keys are `a_length` bytes long. The deleted pair is in
  // `from` (0 = A, 1 = B); the leaves left over are listed by block.
  struct Case {
    const char* name;
    std::size_t a_length;
    int from;
    std::vector<std::int32_t> leaves;
  };
  const std::vector<Case> cases = {
      {"B goes into A, then C into A", 2, 1, {1}},
      {"B does not fit into A: C is not tried", 200, 1, {1, 2, 3}},
      {"the leftmost child takes in its right neighbour only", 2, 0, {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a1 = padded("a1", c.a_length);
    const std::string a2 = padded("a2", c.a_length);
    HandTree t(512);
    t.leaf(0, 2, {node_entry(a1, 1), node_entry(a2, 2)});
    t.leaf(1, 3, {node_entry("b1", 3), node_entry("b2", 4)});
    t.leaf(2, 0, {node_entry(padded("c1", 100), 5), node_entry(padded("c2", 100), 6)});
    t.branch(1, 0, 0, {node_entry("b1", 3, 2), node_entry(padded("c1", 100), 5, 3)});
    t.finish(4, 1, 3, 2);
    IndexHandle* h = open(t.image);
    std::vector<Pair> all = walk_forward(h);
    const Pair gone = c.from == 0 ? all[1] : all[3];
    ASSERT_EQ(ix_delete(h, gone.first.data(), static_cast<std::uint16_t>(gone.first.size()), gone.second), 1);
    std::erase(all, gone);
    EXPECT_EQ(leaf_chain(h), c.leaves);
    EXPECT_EQ(h->file->tree_height, c.leaves.size() == 1 ? 1 : 2);
    EXPECT_EQ(walk_forward(h), all);
    expect_sound(h);
    ix_shutdown();
  }
}

TEST_F(MergeTest, BranchesHoldingOnlyALeftmostChildMergeWhateverTheirKeys) {
  // 64-byte blocks, 30-byte keys: the merged size of two such branches (16 + 12 + 30) is far
  // above the threshold of 36, yet they merge.
  const std::string k1 = padded("k1", 30), k2 = padded("k2", 30), k3 = padded("k3", 30);
  HandTree t(64);
  t.leaf(0, 2, {node_entry(k1, 1)});
  t.leaf(1, 3, {node_entry(k2, 2)});
  t.leaf(2, 0, {node_entry(k3, 3)});
  const std::int32_t x = t.branch(1, 0, 5, {node_entry(k2, 2, 2)});
  const std::int32_t y = t.branch(3, 4, 0, {});
  t.branch(x, 0, 0, {node_entry(k3, 3, y)});
  t.finish(6, 1, 3, 3);
  IndexHandle* h = open(t.image);
  expect_sound(h);
  // Leaf 2 goes, so X keeps only its leftmost child and merges with Y.
  ASSERT_EQ(ix_delete(h, k2.data(), 30, 2), 1);
  EXPECT_EQ(h->file->root_block, x);
  EXPECT_EQ(h->file->tree_height, 2);
  const std::vector<std::uint8_t> root = node(h, x);
  EXPECT_EQ(node_leftmost(root.data()), 1);
  ASSERT_EQ(node_count(root.data()), 1);
  EXPECT_EQ(entry_child(root.data(), 0), 3);
  EXPECT_EQ(entry_address(root.data(), 0), 3);
  EXPECT_EQ(node_next(root.data()), 0);
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{k1, 1}, {k3, 3}}));
  expect_sound(h);
}

TEST_F(MergeTest, MergedAwayLastLeafHandsOverLastLeafAndItsCursors) {
  // A is too full to merge with anything; B and C are thin. Deleting from C merges C into B.
  HandTree t(512);
  t.leaf(0, 2, {node_entry(padded("a1", 120), 1), node_entry(padded("a2", 120), 2), node_entry(padded("a3", 120), 3)});
  t.leaf(1, 3, {node_entry("m", 4), node_entry("n", 5)});
  t.leaf(2, 0, {node_entry("x", 6), node_entry("y", 7)});
  t.branch(1, 0, 0, {node_entry("m", 4, 2), node_entry("x", 6, 3)});
  t.finish(4, 1, 3, 2);
  IndexHandle* h = open(t.image);
  IndexHandle* other = another_handle();
  RecordAddress found = 0;
  ASSERT_EQ(ix_find(other, "x", 1, &found), IX_FOUND);
  std::vector<Pair> all = walk_forward(h);
  ASSERT_EQ(ix_delete(h, "y", 1, 7), 1);
  all.pop_back();
  EXPECT_EQ(h->file->last_leaf, 2);
  EXPECT_EQ(leaf_chain(h), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(node_next(node(h, 2).data()), 0);
  EXPECT_EQ(free_chain(h), std::vector<std::int32_t>{3});
  EXPECT_EQ(other->cursor_block, 2);
  EXPECT_EQ(other->cursor_index, 2);
  EXPECT_EQ(cursor(other), (Pair{"x", 6}));
  EXPECT_EQ(walk_forward(h), all);
  EXPECT_EQ(walk_backward(h), all);
  expect_sound(h);
}

// The right node of a merge hands all its entries to its left neighbour and is left empty
// before it is freed. When freeing it fails (its right neighbour's back link cannot be
// written), the emptied node still goes back as changed, so that the file never holds its
// entries twice: once in the left neighbour and again in the node they left. Here the thin
// node is the leftmost leaf, which takes in its right neighbour; no other step holds that
// neighbour.
TEST_F(MergeTest, NodeEmptiedByAMergeStaysEmptyWhenFreeingItFails) {
  HandTree t(512);
  t.leaf(0, 2, {node_entry("a", 1), node_entry("b", 2)});
  t.leaf(1, 3, {node_entry("m", 3)});
  t.leaf(2, 0, {node_entry(padded("x1", 120), 5), node_entry(padded("x2", 120), 6), node_entry(padded("x3", 120), 7)});
  t.branch(1, 0, 0, {node_entry("m", 3, 2), node_entry(padded("x1", 120), 5, 3)});
  t.finish(4, 1, 3, 2);
  auto file_block = [&](std::int32_t b) {
    std::vector<std::uint8_t> bytes(512);
    std::ifstream in(dir.file("t.idx"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(b) * 512);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  bool met = false;
  for (long io = 1; !met; ++io) {
    SCOPED_TRACE(io);
    open(t.image);
    host_fail_io_at(io);
    const int r = ix_delete(ix_manager.handles, "b", 1, 2);
    const long calls = host_io_calls();
    host_fail_io_at(0);
    ASSERT_GE(calls, io) << "no I/O call failed the free step of the merge";
    met = r == -1 && ix_error == 33 && ix_cause == 6;
    ix_shutdown();
    if (!met) continue;
    EXPECT_EQ(file_block(1), layout_node(512, kLeafMark, 0, 3, {node_entry("a", 1), node_entry("m", 3)}));
    EXPECT_EQ(file_block(2), layout_node(512, kLeafMark, 1, 3, {}));
  }
}

}  // namespace
}  // namespace vorsa::testing
