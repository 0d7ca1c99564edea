// Key deletion on hand-built trees: failures, emptying the tree, equal keys, cursor fix-ups,
// branch repair and the root giving way (also through chains of single-child branches).

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/deletion_fixture.h"
#include "engine/platform/file_io.h"

namespace vorsa::testing {
namespace {

using DeleteTest = IndexTest;

// A key of `length` bytes that begins with `name` (so keys sort by name).
std::string long_key(const std::string& name, std::size_t length) {
  std::string key = name;
  key.resize(length, 'x');
  return key;
}

std::vector<TreeEntry> entries_of(const std::vector<Pair>& pairs) {
  std::vector<TreeEntry> out;
  for (const auto& [key, address] : pairs) out.push_back(tree_entry(key, address));
  sort_entries(out);
  return out;
}

TEST_F(DeleteTest, FailuresSetTheirPairAndLeaveTheTreeAlone) {
  struct Case {
    const char* name;
    std::vector<Pair> tree;
    Pair target;
    bool closed_handle;
    std::int16_t error, cause;
  };
  const std::vector<Case> cases = {
      {"empty tree", {}, {"a", 1}, false, 25, 19},
      {"key present with another address", {{"abc", 1}, {"abd", 2}}, {"abc", 2}, false, 27, 21},
      {"key absent", {{"abc", 1}, {"abd", 2}}, {"zzz", 1}, false, 27, 21},
      {"handle closed", {{"abc", 1}}, {"abc", 1}, true, 10, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexHandle* h = open(build_tree(entries_of(c.tree)));
    IndexHandle* target = h;
    if (c.closed_handle) {
      target = another_handle();
      ix_close(target);
    }
    const std::vector<Pair> before = walk_forward(h);
    EXPECT_EQ(ix_delete(target, c.target.first.data(), static_cast<std::uint16_t>(c.target.first.size()),
                        c.target.second),
              -1);
    EXPECT_EQ(ix_last_op, 15);
    EXPECT_EQ(ix_error, c.error);
    EXPECT_EQ(ix_cause, c.cause);
    EXPECT_EQ(walk_forward(h), before);
    ix_shutdown();
  }
}

TEST_F(DeleteTest, DeletingTheOnlyEntryEmptiesTheTree) {
  IndexHandle* h = open(build_tree(entries_of({{"only", 7}})));
  const std::int32_t root = h->file->root_block;
  ASSERT_EQ(ix_delete(h, "only", 4, 7), 1);
  EXPECT_EQ(h->file->root_block, 0);
  EXPECT_EQ(h->file->first_leaf, 0);
  EXPECT_EQ(h->file->last_leaf, 0);
  EXPECT_EQ(h->file->tree_height, 0);
  EXPECT_EQ(free_chain(h), std::vector<std::int32_t>{root});
  // The emptied tree takes entries again, from its free block.
  ASSERT_EQ(ix_insert(h, "again", 5, 9, 0), 1);
  EXPECT_EQ(h->file->root_block, root);
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{"again", 9}}));
  expect_sound(h);
}

TEST_F(DeleteTest, OnlyTheGivenAddressGoesAmongEqualKeys) {
  // Sorted (ABC, 5), (abc, 10), (abc, 20): one copy of the key bytes, those stored first.
  IndexHandle* h = open(build_tree(entries_of({{"abc", 10}, {"ABC", 5}, {"abc", 20}})));
  const std::int32_t leaf = h->file->root_block;
  ASSERT_EQ(ix_delete(h, "abc", 3, 10), 1);
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{"ABC", 5}, {"ABC", 20}}));
  EXPECT_EQ(node_key_start(node(h, leaf).data()), 512 - 3);
  ASSERT_EQ(ix_delete(h, "ABC", 3, 5), 1);
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{"ABC", 20}}));
  EXPECT_EQ(node_key_start(node(h, leaf).data()), 512 - 3);
  expect_sound(h);
}

// Three leaves of three entries with 120-byte keys: a leaf that loses an entry is thin, but
// no two neighbours fit together, so nothing merges and the cursors' places are exact.
class CursorFixUpTest : public IndexTest {
 protected:
  IndexHandle* open_three_leaves() {
    std::vector<TreeEntry> entries;
    for (int i = 0; i < 9; ++i) entries.push_back(tree_entry(long_key("k" + std::to_string(i), 120), i));
    TreeShape shape;
    shape.max_entries = 3;
    IndexHandle* h = open(build_tree(entries, shape));
    EXPECT_EQ(h->file->tree_height, 2);
    return h;
  }
  static void put(IndexHandle* h, std::int32_t leaf, int index) {
    h->cursor_state = IX_ON_ENTRY;
    h->cursor_block = leaf;
    h->cursor_index = static_cast<std::int16_t>(index);
  }
  static int remove(IndexHandle* h, int i) {
    const std::string key = long_key("k" + std::to_string(i), 120);
    return ix_delete(h, key.data(), static_cast<std::uint16_t>(key.size()), i);
  }
};

TEST_F(CursorFixUpTest, CursorsOfEveryHandleStayOnTheirEntries) {
  // Leaves 1, 2, 3 hold k0-k2, k3-k5, k6-k8.
  struct Case {
    const char* name;
    int deleted;
    std::int32_t leaf;
    int index;                        // where a cursor stands before
    std::int32_t want_leaf;
    int want_index;                   // where it stands after; leaf -1: after the last
  };
  const std::vector<Case> cases = {
      {"on the deleted last entry of a leaf: entry 0 of the next leaf", 2, 1, 2, 2, 0},
      {"on the deleted last entry of the index: after the last", 8, 3, 2, -1, -1},
      {"on a deleted middle entry: names the entry that followed", 4, 2, 1, 2, 1},
      {"behind the deleted entry: moves down by one", 3, 2, 2, 2, 1},
      {"before the deleted entry: stays", 5, 2, 0, 2, 0},
      {"in another leaf: stays", 0, 3, 1, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexHandle* deleting = open_three_leaves();
    IndexHandle* other = another_handle();
    put(deleting, c.leaf, c.index);
    put(other, c.leaf, c.index);
    ASSERT_EQ(remove(deleting, c.deleted), 1);
    for (IndexHandle* h : {deleting, other}) {
      if (c.want_leaf == -1) {
        EXPECT_EQ(h->cursor_state, IX_AFTER_LAST);
        EXPECT_EQ(h->cursor_block, -1);
        EXPECT_EQ(h->cursor_index, -1);
      } else {
        EXPECT_EQ(h->cursor_state, IX_ON_ENTRY);
        EXPECT_EQ(h->cursor_block, c.want_leaf);
        EXPECT_EQ(h->cursor_index, c.want_index);
      }
    }
    expect_sound(deleting);
    ix_shutdown();
  }
}

// Cursors follow the entries of the file that changed and no other: a second index file
// holding the same tree has cursors at the same block numbers and indexes, which neither the
// removal's fix-up nor a merge's may move. Deleting b empties leaf 1 down to a thin leftmost
// child, which takes in leaf 2: the cursor on b goes to c (entry 0 of leaf 2), and both it
// and the cursor on c then move with c into leaf 1.
TEST_F(DeleteTest, CursorsOnAnotherIndexFileStayWhereTheyAre) {
  HandTree t(512);
  t.leaf(0, 2, {node_entry("a", 1), node_entry("b", 2)});
  t.leaf(1, 0, {node_entry("c", 3), node_entry("d", 4)});
  t.branch(1, 0, 0, {node_entry("c", 3, 2)});
  t.finish(3, 1, 2, 2);
  IndexHandle* h = open(t.image);
  t.image.write(dir.file("u.idx"));
  struct Place {
    std::int32_t leaf;
    int index;
  };
  const Place on_b{1, 1}, on_c{2, 0};
  std::vector<IndexHandle*> same, elsewhere;
  for (const Place& p : {on_b, on_c}) {
    same.push_back(another_handle());
    elsewhere.push_back(ix_open(dir.file("u.idx").c_str(), nullptr));
    ASSERT_NE(elsewhere.back(), nullptr);
    ASSERT_NE(elsewhere.back()->file, h->file);
    for (IndexHandle* x : {same.back(), elsewhere.back()}) ix_cursor_put(x, p.leaf, p.index);
  }
  ASSERT_EQ(ix_delete(h, "b", 1, 2), 1);
  ASSERT_EQ(h->file->root_block, 1);  // leaf 2 went into leaf 1, the root gave way
  for (IndexHandle* x : same) {
    EXPECT_EQ(x->cursor_state, IX_ON_ENTRY);
    EXPECT_EQ(x->cursor_block, 1);
    EXPECT_EQ(x->cursor_index, 1);
    EXPECT_EQ(cursor(x), (Pair{"c", 3}));
  }
  const Pair before[] = {{"b", 2}, {"c", 3}};
  for (std::size_t i = 0; i < elsewhere.size(); ++i) {
    const Place& p = i == 0 ? on_b : on_c;
    EXPECT_EQ(elsewhere[i]->cursor_state, IX_ON_ENTRY);
    EXPECT_EQ(elsewhere[i]->cursor_block, p.leaf);
    EXPECT_EQ(elsewhere[i]->cursor_index, p.index);
    EXPECT_EQ(cursor(elsewhere[i]), before[i]);
  }
  expect_sound(h);
}

TEST_F(DeleteTest, FreedLeftmostChildGivesItsPlaceToEntryZerosChild) {
  HandTree t(512);
  // Blocks: leaves 1, 2, 3, root 4.
  t.leaf(0, 2, {node_entry("a", 1)});
  t.leaf(1, 3, {node_entry("b", 2)});
  t.leaf(2, 0, {node_entry("c", 3)});
  t.branch(1, 0, 0, {node_entry("b", 2, 2), node_entry("c", 3, 3)});
  t.finish(4, 1, 3, 2);
  IndexHandle* h = open(t.image);
  ASSERT_EQ(ix_delete(h, "a", 1, 1), 1);
  const std::vector<std::uint8_t> root = node(h, 4);
  EXPECT_EQ(node_leftmost(root.data()), 2);
  ASSERT_EQ(node_count(root.data()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry_key(root.data(), 0)), entry_key_length(root.data(), 0)),
            "c");
  EXPECT_EQ(entry_child(root.data(), 0), 3);
  EXPECT_EQ(node_key_start(root.data()), 511);
  EXPECT_EQ(h->file->first_leaf, 2);
  EXPECT_EQ(node_prev(node(h, 2).data()), 0);
  EXPECT_EQ(free_chain(h), std::vector<std::int32_t>{1});
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{"b", 2}, {"c", 3}}));
  expect_sound(h);
}

TEST_F(DeleteTest, RootWithASingleChildLeftGivesWay) {
  // Leaf 1 (a, b), leaf 2 (c), root 3. Deleting c frees leaf 2; deleting a merges leaf 2 into
  // leaf 1. Either way the root keeps one child and leaf 1 becomes the root.
  struct Case {
    Pair deleted;
    std::vector<Pair> left;
    std::vector<std::int32_t> free;
  };
  const std::vector<Case> cases = {
      {{"c", 3}, {{"a", 1}, {"b", 2}}, {3, 2}},
      {{"a", 1}, {{"b", 2}, {"c", 3}}, {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted.first);
    HandTree t(512);
    t.leaf(0, 2, {node_entry("a", 1), node_entry("b", 2)});
    t.leaf(1, 0, {node_entry("c", 3)});
    t.branch(1, 0, 0, {node_entry("c", 3, 2)});
    t.finish(3, 1, 2, 2);
    IndexHandle* h = open(t.image);
    ASSERT_EQ(ix_delete(h, c.deleted.first.data(), 1, c.deleted.second), 1);
    EXPECT_EQ(h->file->root_block, 1);
    EXPECT_EQ(h->file->tree_height, 1);
    EXPECT_EQ(h->file->first_leaf, 1);
    EXPECT_EQ(h->file->last_leaf, 1);
    EXPECT_EQ(free_chain(h), c.free);
    EXPECT_EQ(walk_forward(h), c.left);
    expect_sound(h);
    ix_shutdown();
  }
}

// With keys near the limit a branch may hold a single child, and such branches stack up. The
// root must give way level after level, down to an empty tree when the last entry goes.
class SingleChildChainTest : public IndexTest {
 protected:
  static constexpr std::int16_t kBlock = 64;           // keys of up to 36 bytes
  static std::string key(char c) { return long_key(std::string(1, c), 36); }
};

TEST_F(SingleChildChainTest, EmptyingTheTreeLeavesAnEmptyTree) {
  HandTree t(kBlock);
  const std::int32_t leaf = t.leaf(0, 0, {node_entry(key('a'), 1)});
  const std::int32_t lower = t.branch(leaf, 0, 0, {});
  const std::int32_t root = t.branch(lower, 0, 0, {});
  t.finish(root, leaf, leaf, 3);
  IndexHandle* h = open(t.image);
  expect_sound(h);
  const std::string a = key('a');
  ASSERT_EQ(ix_delete(h, a.data(), 36, 1), 1);
  EXPECT_EQ(h->file->root_block, 0);
  EXPECT_EQ(h->file->tree_height, 0);
  EXPECT_EQ(h->file->first_leaf, 0);
  EXPECT_EQ(h->file->last_leaf, 0);
  EXPECT_EQ(free_chain(h).size(), 3u);
  expect_sound(h);

  // Moving back, inserting and deleting work on the emptied tree.
  RecordAddress address = 0;
  EXPECT_EQ(ix_last(h, &address), -2);
  const std::string b = key('b');
  ASSERT_EQ(ix_insert(h, b.data(), 36, 2, 0), 1);
  IndexHandle* fresh = another_handle();
  EXPECT_EQ(ix_last(fresh, &address), 1);
  EXPECT_EQ(address, 2);
  EXPECT_EQ(ix_prev(fresh, &address), -2);
  ASSERT_EQ(ix_delete(h, b.data(), 36, 2), 1);
  EXPECT_EQ(h->file->root_block, 0);
  expect_sound(h);
}

TEST_F(SingleChildChainTest, RootGivesWayLevelAfterLevel) {
  // Root R: leftmost A, entry b -> B; A and B each hold a single leaf.
  HandTree t(kBlock);
  const std::int32_t l1 = t.leaf(0, 2, {node_entry(key('a'), 1)});
  const std::int32_t l2 = t.leaf(1, 0, {node_entry(key('b'), 2)});
  const std::int32_t a = t.branch(l1, 0, 4, {});
  const std::int32_t b = t.branch(l2, 3, 0, {});
  const std::int32_t root = t.branch(a, 0, 0, {node_entry(key('b'), 2, b)});
  t.finish(root, l1, l2, 3);
  IndexHandle* h = open(t.image);
  expect_sound(h);
  const std::string k = key('a');
  ASSERT_EQ(ix_delete(h, k.data(), 36, 1), 1);
  EXPECT_EQ(h->file->root_block, l2);
  EXPECT_EQ(h->file->tree_height, 1);
  EXPECT_EQ(h->file->first_leaf, l2);
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{key('b'), 2}}));
  EXPECT_EQ(free_chain(h).size(), 4u);
  expect_sound(h);
}

TEST_F(DeleteTest, FreedBlockOnTheWayDownIsRefused) {
  // Root 3 over leaves 1 and 2; block `freed` is marked free (leftmost_child 0).
  struct Case {
    const char* name;
    std::int32_t freed;
    std::int16_t error;
  };
  for (const Case& c : {Case{"the root", 3, 26}, Case{"a child", 2, 27}}) {
    SCOPED_TRACE(c.name);
    HandTree t(512);
    t.leaf(0, 2, {node_entry("a", 1)});
    t.leaf(1, 0, {node_entry("b", 2)});
    t.branch(1, 0, 0, {node_entry("b", 2, 2)});
    t.finish(3, 1, 2, 2);
    set_node_leftmost(t.image.block(c.freed), kFreeMark);
    IndexHandle* h = open(t.image);
    EXPECT_EQ(ix_delete(h, "b", 1, 2), -1);
    EXPECT_EQ(ix_error, c.error);
    EXPECT_EQ(ix_cause, 20);
    ix_shutdown();
  }
}

// A deletion that fails part way may hand back a node it had already changed as unchanged (an
// emptied leaf or a merged node whose free step failed): the pool then holds bytes the file
// does not. Once such a block has left the pool, reading it again gives what the file holds.
TEST_F(DeleteTest, BlocksReadBackAfterAFailedDeletionHoldWhatTheFileHolds) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(tree_entry("k" + std::to_string(100 + i), i));
  TreeShape shape;
  shape.block_size = 128;
  shape.max_entries = 2;
  const TreeImage image = build_tree(entries, shape);
  auto file_block = [&](std::int32_t b) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(shape.block_size));
    std::ifstream in(dir.file("t.idx"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(b) * shape.block_size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  for (long io = 1;; ++io) {
    SCOPED_TRACE(io);
    IndexHandle* h = open(image, 4);
    host_fail_io_at(io);
    const int r = ix_delete(h, "k100", 4, 0);
    const long calls = host_io_calls();
    host_fail_io_at(0);
    if (calls < io) {
      ix_shutdown();
      break;
    }
    if (r == -1) {
      // The first pass pushes every block the deletion left in the pool out of it; in the
      // second, every block read from below the pool must be the file's.
      for (int pass = 0; pass < 2; ++pass) {
        for (std::int32_t b = 1; b <= h->file->last_block; ++b) {
          std::uint8_t* data = ix_get(h, b);
          ASSERT_NE(data, nullptr);
          const bool loaded = bc_last_get_loaded;
          const std::vector<std::uint8_t> held(data, data + shape.block_size);
          ix_release_clean(h, data);
          if (pass == 1 && loaded) {
            EXPECT_EQ(held, file_block(b)) << "block " << b;
          }
        }
      }
    }
    ix_shutdown();
  }
}

// Every I/O call of a deletion that merges leaves and branches fails once in turn, on a cold
// cache of the smallest pool. A failure reaches the caller with a pair of a step the deletion
// runs; where the cache gets over it (a write-back that fails leaves its buffer dirty, and
// another buffer is lent), the deletion succeeds and the tree is whole.
TEST_F(DeleteTest, EveryFailingIoCallIsReported) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(tree_entry("k" + std::to_string(100 + i), i));
  TreeShape shape;
  shape.block_size = 128;
  shape.max_entries = 2;
  const TreeImage image = build_tree(entries, shape);
  ASSERT_GE(image.header.tree_height, 4);
  const std::set<std::pair<int, int>> allowed = {
      {24, 6}, {27, 6}, {30, 6}, {31, 6}, {32, 6}, {33, 6}, {35, 6}, {39, 6},
      {41, 6}, {45, 6}, {46, 6}, {47, 6}, {48, 6}};
  std::set<std::pair<int, int>> seen;
  long io = 1;
  for (;; ++io) {
    SCOPED_TRACE(io);
    IndexHandle* h = open(image, 4);
    host_fail_io_at(io);
    const int r = ix_delete(h, "k100", 4, 0);
    const long calls = host_io_calls();
    host_fail_io_at(0);
    if (calls < io) {
      EXPECT_EQ(r, 1);
      expect_sound(h);
      ix_shutdown();
      break;
    }
    if (r == 1) {
      expect_sound(h);
      EXPECT_EQ(walk_forward(h).size(), entries.size() - 1);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(allowed.count({ix_error, ix_cause}), 1u) << "pair (" << ix_error << ", " << ix_cause << ")";
      seen.insert({ix_error, ix_cause});
    }
    ix_shutdown();
  }
  EXPECT_GT(io, 5);
  // The descent, the sizing of a merge and the parent's repair each meet a failing read.
  for (const auto& pair : std::set<std::pair<int, int>>{{24, 6}, {45, 6}, {46, 6}})
    EXPECT_EQ(seen.count(pair), 1u) << "pair (" << pair.first << ", " << pair.second << ") never seen";
}

}  // namespace
}  // namespace vorsa::testing
