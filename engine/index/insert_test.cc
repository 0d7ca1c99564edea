// Key insertion on hand-built trees: the first leaf, refused pairs, key length limits, the
// cursor fix-up, root splits that grow the tree by one and by two levels, and I/O failures
// at every point of an insertion.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/deletion_fixture.h"
#include "engine/platform/file_io.h"
#include "engine/testing/index_files.h"

namespace vorsa::testing {
namespace {

using InsertTest = IndexTest;

int insert(IndexHandle* h, const std::string& key, RecordAddress address, std::int16_t flag = 1) {
  return ix_insert(h, key.data(), static_cast<std::uint16_t>(key.size()), address, flag);
}

std::vector<NodeEntry> leaf_entries(const std::vector<Pair>& pairs) {
  std::vector<NodeEntry> out;
  for (const auto& [key, address] : pairs) out.push_back(node_entry(key, address));
  return out;
}

// The pairs stored in one node, in entry order.
std::vector<Pair> pairs_in(const std::vector<std::uint8_t>& node) {
  std::vector<Pair> out;
  for (int i = 0; i < node_count(node.data()); ++i)
    out.emplace_back(std::string(reinterpret_cast<const char*>(entry_key(node.data(), i)),
                                 entry_key_length(node.data(), i)),
                     entry_address(node.data(), i));
  return out;
}

TEST_F(InsertTest, FirstInsertionMakesTheRootLeafAndGrowsTheFileAtOnce) {
  IndexHandle* h = open_empty(64);
  ASSERT_EQ(insert(h, "abc", 7), 1);
  const IndexFile& f = *h->file;
  EXPECT_EQ(f.root_block, 1);
  EXPECT_EQ(f.first_leaf, 1);
  EXPECT_EQ(f.last_leaf, 1);
  EXPECT_EQ(f.last_block, 1);
  EXPECT_EQ(f.tree_height, 1);
  EXPECT_EQ(std::filesystem::file_size(dir.file("t.idx")), 2u * 64u);
  const std::vector<std::uint8_t> leaf = node(h, 1);
  EXPECT_TRUE(node_is_leaf(leaf.data()));
  EXPECT_EQ(node_key_start(leaf.data()), 61);
  EXPECT_EQ(pairs_in(leaf), (std::vector<Pair>{{"abc", 7}}));
  EXPECT_EQ(ix_last_op, 14);
}

TEST_F(InsertTest, RefusedPairsChangeNothing) {
  struct Case {
    Pair pair;
    std::int16_t flag;
    std::int16_t cause;  // with ix_error 21
  };
  const std::vector<Case> cases = {
      {{"abc", 5}, 1, 18},  // the same pair
      {{"ABC", 5}, 1, 18},  // equal under the default compare, same address
      {{"abc", 6}, 0, 17},  // an equal key right after, without duplicates
      {{"abc", 4}, 0, 17},  // an equal key right before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair.first + " " + std::to_string(c.pair.second));
    HandTree t(128);
    const std::int32_t leaf = t.leaf(0, 0, leaf_entries({{"abc", 5}, {"b", 1}}));
    t.finish(leaf, leaf, leaf, 1);
    IndexHandle* h = open(t.image);
    const std::vector<std::uint8_t> before = node(h, leaf);
    EXPECT_EQ(insert(h, c.pair.first, c.pair.second, c.flag), -1);
    EXPECT_EQ(ix_error, 21);
    EXPECT_EQ(ix_cause, c.cause);
    EXPECT_EQ(node(h, leaf), before);
    ix_shutdown();
  }
}

TEST_F(InsertTest, EqualKeyWithDuplicatesSharesTheKeyBytes) {
  IndexHandle* h = open_empty(128);
  ASSERT_EQ(insert(h, "abc", 10), 1);
  ASSERT_EQ(insert(h, "ABC", 5, 1), 1);
  const std::vector<std::uint8_t> leaf = node(h, h->file->root_block);
  ASSERT_EQ(node_count(leaf.data()), 2);
  EXPECT_EQ(entry_key_offset(leaf.data(), 0), entry_key_offset(leaf.data(), 1));
  EXPECT_EQ(node_key_start(leaf.data()), 128 - 3);
  // Both read back as the bytes stored first.
  EXPECT_EQ(pairs_in(leaf), (std::vector<Pair>{{"abc", 5}, {"abc", 10}}));
}

// An equal key is looked for only next to the new pair's place in its own leaf. The
// separator (k, 9) is below the first entry of the second leaf, as after a deletion.
TEST_F(InsertTest, EqualKeyAtTheEndOfThePreviousLeafIsNotSeen) {
  HandTree t(128);
  const std::int32_t first = t.leaf(0, 2, leaf_entries({{"a", 1}, {"k", 5}}));
  const std::int32_t second = t.leaf(first, 0, leaf_entries({{"m", 1}}));
  const std::int32_t root = t.branch(first, 0, 0, {node_entry("k", 9, second)});
  t.finish(root, first, second, 2);
  IndexHandle* h = open(t.image);
  EXPECT_EQ(insert(h, "k", 10, 0), 1);  // entry 0 of the second leaf
  EXPECT_EQ(pairs_in(node(h, second)), (std::vector<Pair>{{"k", 10}, {"m", 1}}));
  EXPECT_EQ(insert(h, "k", 7, 0), -1);  // next to (k, 5) in the first leaf
  EXPECT_EQ(ix_cause, 17);
}

TEST_F(InsertTest, KeyLengthLimits) {
  struct Case {
    std::int16_t configured;
    std::int16_t file_block_size;
    std::uint16_t length;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {512, 512, 484, true},  {512, 512, 485, false},  {512, 512, 0, false},
      // The file's own block size limits the key as well.
      {512, 128, 100, true},  {512, 128, 101, false},
      // With a block size of 28 or less no key fits a node.
      {27, 27, 1, false},     {28, 28, 1, false},      {29, 29, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configured) + "/" + std::to_string(c.file_block_size) + "/" +
                 std::to_string(c.length));
    write_empty_index(dir.file("k.idx"), c.file_block_size);
    ASSERT_EQ(ix_init(4, c.configured), 1);
    IndexHandle* h = ix_open(dir.file("k.idx").c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ix_error = 77;
    ix_cause = 77;
    const std::string key(c.length, 'q');
    EXPECT_EQ(insert(h, key, 1), c.accepted ? 1 : -1);
    EXPECT_EQ(ix_last_op, 14);
    if (!c.accepted) {
      EXPECT_EQ(ix_error, 77);
      EXPECT_EQ(ix_cause, 77);
      EXPECT_EQ(h->file->root_block, 0);
      EXPECT_EQ(h->file->last_block, 0);
    } else {
      RecordAddress a = 0;
      EXPECT_EQ(ix_find(h, key.data(), c.length, &a), IX_FOUND);
    }
    ASSERT_EQ(ix_shutdown(), 1);
  }
}

TEST_F(InsertTest, CursorsOfEveryHandleStayOnTheirEntries) {
  struct Case {
    const char* key;
    int index_after;  // of the cursor that stood on entry 3 ("h")
  };
  const std::vector<Case> cases = {{"e", 4}, {"g", 4}, {"i", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    HandTree t(512);
    const std::int32_t leaf = t.leaf(0, 0, leaf_entries({{"b", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"j", 5}, {"l", 6}}));
    t.finish(leaf, leaf, leaf, 1);
    IndexHandle* h = open(t.image);
    IndexHandle* other = another_handle();
    RecordAddress a = 4;
    ASSERT_EQ(ix_find_exact(other, "h", 1, &a), IX_FOUND);
    ASSERT_EQ(other->cursor_index, 3);
    ASSERT_EQ(insert(h, c.key, 9), 1);
    EXPECT_EQ(other->cursor_index, c.index_after);
    EXPECT_EQ(cursor(other), (Pair{"h", 4}));
    ix_shutdown();
  }
}

TEST_F(InsertTest, SmallestKeyGoesToTheFirstLeafWithoutTouchingBranches) {
  HandTree t(128);
  const std::int32_t first = t.leaf(0, 2, leaf_entries({{"c", 1}}));
  const std::int32_t second = t.leaf(first, 0, leaf_entries({{"k", 1}}));
  const std::int32_t root = t.branch(first, 0, 0, {node_entry("k", 1, second)});
  t.finish(root, first, second, 2);
  IndexHandle* h = open(t.image);
  const std::vector<std::uint8_t> root_before = node(h, root);
  ASSERT_EQ(insert(h, "a", 1), 1);
  EXPECT_EQ(pairs_in(node(h, first)), (std::vector<Pair>{{"a", 1}, {"c", 1}}));
  EXPECT_EQ(node(h, root), root_before);
}

TEST_F(InsertTest, RootLeafSplitPutsABranchRootAbove) {
  IndexHandle* h = open_empty(64);
  // 12 bytes per entry: four fill the 48 bytes of a node.
  for (const char* key : {"k100", "k200", "k300", "k400"}) ASSERT_EQ(insert(h, key, 1), 1);
  ASSERT_EQ(h->file->tree_height, 1);
  const std::int32_t old_leaf = h->file->root_block;
  ASSERT_EQ(insert(h, "k500", 1), 1);
  const IndexFile& f = *h->file;
  EXPECT_EQ(f.tree_height, 2);
  const std::vector<std::uint8_t> root = node(h, f.root_block);
  EXPECT_EQ(node_leftmost(root.data()), old_leaf);
  ASSERT_EQ(node_count(root.data()), 1);
  const std::int32_t new_leaf = entry_child(root.data(), 0);
  EXPECT_EQ(f.last_leaf, new_leaf);
  EXPECT_EQ(f.first_leaf, old_leaf);
  const std::vector<Pair> right = pairs_in(node(h, new_leaf));
  ASSERT_FALSE(right.empty());
  EXPECT_EQ(pairs_in(root)[0], right[0]);
  expect_sound(h);
}

// Four one-byte keys fill a leaf of 64 bytes; a key of the longest length (36) in their
// middle splits the root leaf twice, into three leaves, and the two separators for the
// later ones (48 and 13 bytes) do not fit one branch: a second new root goes above.
TEST_F(InsertTest, RootThatSplitsIntoThreeNodesGrowsTwoLevels) {
  IndexHandle* h = open_empty(64);
  for (const char* key : {"a", "b", "d", "e"}) ASSERT_EQ(insert(h, key, 1), 1);
  const std::string k = "c" + std::string(35, 'x');
  ASSERT_EQ(insert(h, k, 1), 1);
  EXPECT_EQ(h->file->tree_height, 3);
  expect_sound(h);
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{"a", 1}, {"b", 1}, {k, 1}, {"d", 1}, {"e", 1}}));
  EXPECT_EQ(walk_backward(h), walk_forward(h));
}

TEST_F(InsertTest, HandlesAndNodesThatCannotBeUsedFail) {
  {
    IndexHandle* h = open_empty(128);
    IndexHandle* closed = another_handle();
    ASSERT_EQ(ix_close(closed), 1);
    EXPECT_EQ(insert(closed, "a", 1), -1);
    EXPECT_EQ(ix_error, 10);
    EXPECT_EQ(ix_cause, 15);
    EXPECT_EQ(ix_last_op, 14);
    EXPECT_EQ(h->file->root_block, 0);
    ix_shutdown();
  }
  // A root, or a child on the way down, that is neither a leaf nor has a child.
  for (bool at_root : {true, false}) {
    SCOPED_TRACE(at_root ? "root" : "child");
    HandTree t(128);
    const std::int32_t freed = t.add(layout_node(128, kFreeMark, 0, 0, {}));
    const std::int32_t root = at_root ? freed : t.branch(freed, 0, 0, {});
    t.finish(root, freed, freed, at_root ? 1 : 2);
    IndexHandle* h = open(t.image);
    EXPECT_EQ(insert(h, "a", 1), -1);
    EXPECT_EQ(ix_error, 21);
    EXPECT_EQ(ix_cause, 20);
    ix_shutdown();
  }
}

// Every I/O call of an insertion that splits leaves and branches fails once in turn: the
// insertion reports -1 with a pair of its own tables, holds no block afterwards, and the
// pool shuts down cleanly.
TEST_F(InsertTest, IoFailureAnywhereFailsWithItsPair) {
  IndexHandle* h = open_empty(64, 4);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(insert(h, "key" + std::to_string(i * 7 % 60 + 100), i), 1);
  ASSERT_EQ(ix_shutdown(), 1);
  const std::vector<unsigned char> start = dir.read("t.idx");
  const std::set<int> steps = {21, 22, 23, 24, 28, 29, 30, 31, 33, 34, 38, 39, 42};
  const std::set<int> causes = {6, 7, 8, 9};
  std::set<std::pair<int, int>> seen;
  for (long k = 1;; ++k) {
    dir.write("t.idx", start);
    ASSERT_EQ(ix_init(4, 64), 1);
    IndexHandle* g = ix_open(dir.file("t.idx").c_str(), nullptr);
    ASSERT_NE(g, nullptr);
    host_fail_io_at(k);
    const int r = insert(g, "key" + std::string(30, 'z'), 1);
    const bool hit = host_io_calls() >= k;
    host_fail_io_at(0);
    if (!hit) {
      EXPECT_EQ(r, 1);
      EXPECT_TRUE(ix_check(g).empty());
      ASSERT_EQ(ix_shutdown(), 1);
      break;
    }
    if (r == -1) {
      EXPECT_TRUE(steps.count(ix_error) == 1 && causes.count(ix_cause) == 1)
          << "failure " << k << ": pair (" << ix_error << ", " << ix_cause << ")";
      seen.emplace(ix_error, ix_cause);
    }
    // Every block was released: closing the file unregisters it from the pool.
    EXPECT_EQ(ix_close(g), 1) << "failure " << k;
    ix_shutdown();
  }
  EXPECT_GT(seen.size(), 3u);
}

}  // namespace
}  // namespace vorsa::testing
