// Node overflow on hand-built trees of 64-byte blocks: leaves of 2-byte keys hold four
// entries (10 bytes each in 48 bytes of room), so a fifth overflows.
#include <string>
#include <vector>

#include "engine/index/deletion_fixture.h"

namespace vorsa::testing {
namespace {

using OverflowTest = IndexTest;

std::vector<NodeEntry> leaf_entries(const std::vector<std::string>& keys) {
  std::vector<NodeEntry> out;
  for (const std::string& k : keys) out.push_back(node_entry(k, 1));
  return out;
}

std::vector<std::string> keys_in(const std::vector<std::uint8_t>& node) {
  std::vector<std::string> out;
  for (int i = 0; i < node_count(node.data()); ++i)
    out.emplace_back(reinterpret_cast<const char*>(entry_key(node.data(), i)), entry_key_length(node.data(), i));
  return out;
}

// Three leaves under one root: blocks 1, 2, 3, the root 4.
struct ThreeLeaves {
  static constexpr std::int32_t kLeft = 1, kMiddle = 2, kRight = 3, kRoot = 4;
  ThreeLeaves(const std::vector<std::string>& left, const std::vector<std::string>& middle,
              const std::vector<std::string>& right)
      : tree(64) {
    tree.leaf(0, kMiddle, leaf_entries(left));
    tree.leaf(kLeft, kRight, leaf_entries(middle));
    tree.leaf(kMiddle, 0, leaf_entries(right));
    tree.branch(kLeft, 0, 0, {node_entry(middle[0], 1, kMiddle), node_entry(right[0], 1, kRight)});
    tree.finish(kRoot, kLeft, kRight, 2);
  }
  HandTree tree;
};

int insert(IndexHandle* h, const std::string& key) { return ix_insert(h, key.data(), 2, 1, 1); }

TEST_F(OverflowTest, EntryAfterAFullLeafGoesToTheFrontOfItsRightNeighbour) {
  ThreeLeaves t({"a0", "a1", "a2", "a3"}, {"c0", "c1", "c2", "c3"}, {"e0"});
  IndexHandle* h = open(t.tree.image);
  ASSERT_EQ(insert(h, "d0"), 1);
  EXPECT_EQ(keys_in(node(h, t.kMiddle)), (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
  EXPECT_EQ(keys_in(node(h, t.kRight)), (std::vector<std::string>{"d0", "e0"}));
  // The neighbour's separator was taken out and listed again with its new first entry.
  EXPECT_EQ(keys_in(node(h, t.kRoot)), (std::vector<std::string>{"c0", "d0"}));
  expect_sound(h);
}

TEST_F(OverflowTest, LastEntryMovesRightAndCursorsFollow) {
  ThreeLeaves t({"a0"}, {"c0", "c2", "c4", "c6"}, {"e0", "e1", "e2"});
  IndexHandle* h = open(t.tree.image);
  IndexHandle* on_moved = another_handle();
  IndexHandle* on_neighbour = another_handle();
  RecordAddress a = 1;
  ASSERT_EQ(ix_find_exact(on_moved, "c6", 2, &a), IX_FOUND);
  ASSERT_EQ(ix_find_exact(on_neighbour, "e0", 2, &a), IX_FOUND);
  ASSERT_EQ(insert(h, "c5"), 1);
  EXPECT_EQ(keys_in(node(h, t.kMiddle)), (std::vector<std::string>{"c0", "c2", "c4", "c5"}));
  EXPECT_EQ(keys_in(node(h, t.kRight)), (std::vector<std::string>{"c6", "e0", "e1", "e2"}));
  EXPECT_EQ(keys_in(node(h, t.kRoot)), (std::vector<std::string>{"c0", "c6"}));
  EXPECT_EQ(cursor(on_moved), (Pair{"c6", 1}));
  EXPECT_EQ(on_moved->cursor_block, t.kRight);
  EXPECT_EQ(cursor(on_neighbour), (Pair{"e0", 1}));
  expect_sound(h);
}

// A cursor on an entry that moves into the left neighbour moves with it, so that a walk
// from there meets every entry that follows.
TEST_F(OverflowTest, FirstEntryMovesLeftAndACursorOnItFollows) {
  ThreeLeaves t({"a0"}, {"c0", "c2", "c4", "c6"}, {"e0", "e1", "e2", "e3"});
  IndexHandle* h = open(t.tree.image);
  IndexHandle* walker = another_handle();
  RecordAddress a = 1;
  ASSERT_EQ(ix_find_exact(walker, "c0", 2, &a), IX_FOUND);
  ASSERT_EQ(insert(h, "c3"), 1);
  EXPECT_EQ(keys_in(node(h, t.kLeft)), (std::vector<std::string>{"a0", "c0"}));
  EXPECT_EQ(keys_in(node(h, t.kMiddle)), (std::vector<std::string>{"c2", "c3", "c4", "c6"}));
  EXPECT_EQ(keys_in(node(h, t.kRoot)), (std::vector<std::string>{"c2", "e0"}));
  EXPECT_EQ(cursor(walker), (Pair{"c0", 1}));
  std::vector<std::string> walked;
  while (ix_next(walker, &a) == 1) walked.push_back(cursor(walker).first);
  EXPECT_EQ(walked, (std::vector<std::string>{"c2", "c3", "c4", "c6", "e0", "e1", "e2", "e3"}));
  expect_sound(h);
}

// Cursors of a handle on another index file whose tree has the same block numbers never move:
// not for an entry put into a leaf, a move into either neighbour, nor a split.
TEST_F(OverflowTest, CursorsOnAnotherIndexFileStayWhereTheyAre) {
  ThreeLeaves t({"a0"}, {"c0", "c2", "c4", "c6"}, {"e0", "e1", "e2"});
  IndexHandle* h = open(t.tree.image);
  t.tree.image.write(dir.file("u.idx"));
  std::vector<IndexHandle*> others;
  std::vector<std::pair<std::int32_t, std::int16_t>> places;
  RecordAddress a = 0;
  for (const char* key : {"a0", "c0", "c2", "c4", "c6", "e0", "e1", "e2"}) {
    others.push_back(ix_open(dir.file("u.idx").c_str(), nullptr));
    ASSERT_NE(others.back(), nullptr);
    a = 1;
    ASSERT_EQ(ix_find_exact(others.back(), key, 2, &a), IX_FOUND);
    places.emplace_back(others.back()->cursor_block, others.back()->cursor_index);
  }
  // In turn: into the left leaf; c6 moves right; c0 moves left; c2 moves left; the right leaf
  // splits (its left neighbour is full and it is the last child).
  for (const char* key : {"a1", "c5", "c3", "c7", "d0", "d1"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(insert(h, key), 1);
    for (std::size_t i = 0; i < others.size(); ++i) {
      EXPECT_EQ(others[i]->cursor_block, places[i].first) << i;
      EXPECT_EQ(others[i]->cursor_index, places[i].second) << i;
    }
  }
  EXPECT_GT(h->file->last_block, t.kRoot);  // a leaf did split
  expect_sound(h);
}

// Two branches under the root, two full leaves under each: A, B under the first, C, D
// under the second. Neighbours under another parent never take entries.
TEST_F(OverflowTest, EntriesNeverMoveToANeighbourUnderAnotherParent) {
  struct Case {
    std::vector<std::string> a, b, c, d;
    std::string key;
    std::int32_t untouched;  // the cousin that has room
  };
  const std::vector<Case> cases = {
      // B is its parent's last child: nothing moves right into C.
      {{"a0", "a1", "a2", "a3"}, {"b0", "b1", "b2", "b3"}, {"c0"}, {"d0", "d1", "d2", "d3"}, "b5", 3},
      // C is its parent's leftmost child: nothing moves left into B.
      {{"a0"}, {"b0"}, {"c0", "c1", "c2", "c3"}, {"d0", "d1", "d2", "d3"}, "c5", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    HandTree t(64);
    t.leaf(0, 2, leaf_entries(c.a));
    t.leaf(1, 3, leaf_entries(c.b));
    t.leaf(2, 4, leaf_entries(c.c));
    t.leaf(3, 0, leaf_entries(c.d));
    t.branch(1, 0, 6, {node_entry(c.b[0], 1, 2)});
    t.branch(3, 5, 0, {node_entry(c.d[0], 1, 4)});
    t.branch(5, 0, 0, {node_entry(c.c[0], 1, 6)});
    t.finish(7, 1, 4, 3);
    IndexHandle* h = open(t.image);
    const std::vector<std::string> before = keys_in(node(h, c.untouched));
    ASSERT_EQ(insert(h, c.key), 1);
    EXPECT_EQ(keys_in(node(h, c.untouched)), before);
    EXPECT_EQ(h->file->last_block, 8);  // the full leaf split
    expect_sound(h);
    ix_shutdown();
  }
}

}  // namespace
}  // namespace vorsa::testing
