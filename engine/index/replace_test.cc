// Key replacement: its three ways (equal pairs, in place in one leaf, delete and insert), the
// calling handle's cursor ending on the entry that followed the old one, and its failures.

#include <set>
#include <string>
#include <vector>

#include "engine/index/deletion_fixture.h"
#include "engine/platform/file_io.h"

namespace vorsa::testing {
namespace {

std::string padded(const std::string& name, std::size_t length) {
  std::string key = name;
  key.resize(length, 'x');
  return key;
}

std::string k(int i) { return (i < 10 ? "k0" : "k") + std::to_string(i); }

class ReplaceTest : public IndexTest {
 protected:
  // Leaves 1, 2, 3 hold (k00, 0)..(k03, 3), (k04, 4)..(k07, 7), (k08, 8)..(k11, 11).
  IndexHandle* open_twelve(int buffers = 8) {
    std::vector<TreeEntry> entries;
    for (int i = 0; i < 12; ++i) entries.push_back(tree_entry(k(i), i));
    TreeShape shape;
    shape.max_entries = 4;
    return open(build_tree(entries, shape), buffers);
  }
  static int replace(IndexHandle* h, const Pair& from, const Pair& to, std::int16_t flag = 1) {
    return ix_replace(h, from.first.data(), static_cast<std::uint16_t>(from.first.size()), from.second,
                      to.first.data(), static_cast<std::uint16_t>(to.first.size()), to.second, flag);
  }
  static void put_on(IndexHandle* h, const Pair& p) {
    RecordAddress a = p.second;
    ASSERT_EQ(ix_find_exact(h, p.first.data(), static_cast<std::uint16_t>(p.first.size()), &a), IX_FOUND);
  }
  // Blocks of this index file that the cache holds dirty.
  static std::set<std::int32_t> dirty_blocks(IndexHandle* h) {
    std::set<std::int32_t> out;
    for (BlockBuffer* b = ix_manager.pool->lru; b != nullptr; b = b->next)
      if (b->dirty && b->descriptor == h->file->cached->descriptor) out.insert(b->block);
    return out;
  }
  static std::vector<Pair> replaced(std::vector<Pair> pairs, const Pair& from, const Pair& to) {
    std::erase(pairs, from);
    pairs.push_back(to);
    std::vector<TreeEntry> sorted;
    for (const auto& [key, address] : pairs) sorted.push_back(tree_entry(key, address));
    sort_entries(sorted);
    std::vector<Pair> out;
    for (const TreeEntry& e : sorted) out.emplace_back(std::string(e.key.begin(), e.key.end()), e.address);
    return out;
  }
};

TEST_F(ReplaceTest, EqualPairsWriteNothingAndStepOnlyTheCallersCursor) {
  struct Case {
    const char* name;
    Pair cursor;   // ("", 0): the cursor stays before the first entry
    Pair from, to;
    Pair after;    // ("<state>", -3): after the last entry
  };
  const std::vector<Case> cases = {
      {"cursor on the entry: steps on", {k(5), 5}, {k(5), 5}, {"K05", 5}, {k(6), 6}},
      {"cursor on the leaf's last entry: next leaf", {k(7), 7}, {"K07", 7}, {k(7), 7}, {k(8), 8}},
      {"cursor on the last entry: after the last", {k(11), 11}, {k(11), 11}, {k(11), 11}, {"<state>", -3}},
      {"cursor elsewhere: stays", {k(2), 2}, {k(5), 5}, {k(5), 5}, {k(2), 2}},
      {"cursor before the first: stays", {"", 0}, {k(5), 5}, {k(5), 5}, {"<state>", -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexHandle* h = open_twelve();
    IndexHandle* other = another_handle();
    if (!c.cursor.first.empty()) {
      put_on(h, c.cursor);
      put_on(other, c.cursor);
    }
    const std::vector<Pair> before = walk_forward(h);
    ASSERT_EQ(replace(h, c.from, c.to), 1);
    EXPECT_EQ(ix_last_op, 16);
    EXPECT_EQ(cursor(h), c.after);
    const Pair unmoved = c.cursor.first.empty() ? Pair{"<state>", -2} : c.cursor;
    EXPECT_EQ(cursor(other), unmoved);
    EXPECT_TRUE(dirty_blocks(h).empty());
    // The stored bytes stay those first stored, even where the compare calls them equal.
    EXPECT_EQ(walk_forward(h), before);
    ix_shutdown();
  }
}

TEST_F(ReplaceTest, PairForTheSameLeafIsReplacedInPlace) {
  // The callers' cursors stand on the old pair and end on the pair that followed it.
  struct Case {
    const char* name;
    Pair from, to;
    Pair after;
  };
  const std::vector<Case> cases = {
      {"new record address", {k(5), 5}, {k(5), 50}, {k(6), 6}},
      {"new key later in the leaf", {k(5), 5}, {"k071", 5}, {k(6), 6}},
      {"new key earlier in the leaf", {k(6), 6}, {"k041", 6}, {k(7), 7}},
      {"last entry of the leaf", {k(7), 7}, {"k071", 7}, {k(8), 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexHandle* h = open_twelve();
    IndexHandle* other = another_handle();
    put_on(h, c.from);
    put_on(other, c.from);
    const std::vector<Pair> want = replaced(walk_forward(h), c.from, c.to);
    ASSERT_EQ(replace(h, c.from, c.to), 1);
    EXPECT_EQ(ix_last_op, 16);
    EXPECT_EQ(dirty_blocks(h), std::set<std::int32_t>{2});
    EXPECT_EQ(cursor(h), c.after);
    EXPECT_EQ(cursor(other), c.after);
    EXPECT_EQ(walk_forward(h), want);
    expect_sound(h);
    ix_shutdown();
  }
}

TEST_F(ReplaceTest, PairForAnotherLeafIsDeletedAndInserted) {
  struct Case {
    const char* name;
    Pair from, to;
    Pair after;
  };
  const std::vector<Case> cases = {
      {"to a later leaf", {k(1), 1}, {"k091", 1}, {k(2), 2}},
      {"to an earlier leaf", {k(9), 9}, {"k001", 9}, {k(10), 10}},
      {"the last entry of the index", {k(11), 11}, {"k", 11}, {"<state>", -3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexHandle* h = open_twelve();
    put_on(h, c.from);
    const std::vector<Pair> want = replaced(walk_forward(h), c.from, c.to);
    ASSERT_EQ(replace(h, c.from, c.to), 1);
    EXPECT_EQ(ix_last_op, 16);
    EXPECT_EQ(cursor(h), c.after);
    EXPECT_EQ(walk_forward(h), want);
    expect_sound(h);
    ix_shutdown();
  }
}

TEST_F(ReplaceTest, PairForAFullLeafGoesThroughInsertion) {
  // Leaves of three 120-byte keys: a 300-byte key does not fit where the old one was.
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 9; ++i) entries.push_back(tree_entry(padded(k(i), 120), i));
  TreeShape shape;
  shape.max_entries = 3;
  IndexHandle* h = open(build_tree(entries, shape));
  const Pair from{padded(k(4), 120), 4};
  const Pair to{padded(k(4), 300), 4};
  put_on(h, from);
  const std::vector<Pair> want = replaced(walk_forward(h), from, to);
  ASSERT_EQ(replace(h, from, to), 1);
  EXPECT_EQ(ix_last_op, 16);
  EXPECT_EQ(cursor(h), (Pair{padded(k(5), 120), 5}));
  EXPECT_EQ(walk_forward(h), want);
  expect_sound(h);
}

// With flag 0 an equal key refuses the new pair only where it is seen before anything changes.
// Here the new pair (k, 1) goes to the end of the first leaf, whose last key is b: allowed. The
// old pair's deletion then merges the second leaf into the first, so (k, 1) lands next to
// (k, 5); the replacement still completes instead of refusing with the old pair already gone.
TEST_F(ReplaceTest, RefusalIsDecidedBeforeTheOldPairLeaves) {
  const std::vector<TreeEntry> entries = {tree_entry("a", 1), tree_entry("b", 2), tree_entry("k", 5),
                                          tree_entry("z", 9)};
  TreeShape shape;
  shape.max_entries = 2;
  IndexHandle* h = open(build_tree(entries, shape));
  ASSERT_EQ(replace(h, {"z", 9}, {"k", 1}, 0), 1) << ix_error << ", " << ix_cause;
  EXPECT_EQ(walk_forward(h), (std::vector<Pair>{{"a", 1}, {"b", 2}, {"k", 1}, {"k", 5}}));
  expect_sound(h);
}

TEST_F(ReplaceTest, FailuresSetTheirPairAndChangeNothing) {
  constexpr std::int16_t kUntouched = -7;
  struct Case {
    const char* name;
    Pair from, to;
    std::int16_t flag;
    std::int16_t error, cause;   // kUntouched: no pair is set
    bool empty_tree = false, closed_handle = false;
    long failing_io = 0;   // the I/O call of the replacement that fails (1 = the first), 0 = none
  };
  const std::vector<Case> cases = {
      {"handle closed", {k(5), 5}, {k(5), 50}, 1, 10, 15, false, true},
      {"new key longer than block size - 28", {k(5), 5}, {padded("k", 485), 5}, 1, kUntouched, kUntouched},
      {"new key empty", {k(5), 5}, {"", 5}, 1, kUntouched, kUntouched},
      {"new pair already present", {k(5), 5}, {k(6), 6}, 1, 21, 18},
      {"empty tree", {k(5), 5}, {k(6), 6}, 1, 21, 18, true},
      {"old pair absent", {k(5), 6}, {k(5), 50}, 1, 20, 21},
      {"old key of any length, absent", {padded("k", 600), 5}, {k(5), 50}, 1, 20, 21},
      {"flag 0, the old entry itself next to the new pair", {k(5), 5}, {k(5), 50}, 0, 21, 17},
      {"flag 0, a neighbour with an equal key", {k(5), 5}, {"K06", 60}, 0, 21, 17},
      // Reads from a cold cache: the root, the new pair's leaf, then the old pair's leaf.
      {"locating the new pair fails", {k(1), 1}, {"k091", 1}, 1, 21, 18, false, false, 1},
      {"the old pair's leaf cannot be read", {k(1), 1}, {"k091", 1}, 1, 20, 6, false, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexHandle* h = c.empty_tree ? open_empty(512, 4) : open_twelve(4);
    const std::vector<Pair> before = walk_forward(h);
    // The walk brought blocks into the cache; start again from the file, so that the first
    // block the replacement needs is read.
    ix_shutdown();
    ASSERT_EQ(ix_init(4, 512), 1);
    h = another_handle();
    IndexHandle* target = h;
    if (c.closed_handle) {
      target = another_handle();
      ix_close(target);
    }
    ix_error = ix_cause = kUntouched;
    if (c.failing_io != 0) host_fail_io_at(c.failing_io);
    EXPECT_EQ(replace(target, c.from, c.to, c.flag), -1);
    host_fail_io_at(0);
    EXPECT_EQ(ix_last_op, 16);
    EXPECT_EQ(ix_error, c.error);
    EXPECT_EQ(ix_cause, c.cause);
    EXPECT_TRUE(dirty_blocks(h).empty());
    EXPECT_EQ(walk_forward(h), before);
    ix_shutdown();
  }
}

TEST_F(ReplaceTest, EqualPairThatIsAbsentFailsWhenTheCursorIsOnAnEntry) {
  IndexHandle* h = open_twelve();
  put_on(h, {k(5), 5});
  EXPECT_EQ(replace(h, {k(5), 6}, {"K05", 6}), -1);
  EXPECT_EQ(ix_error, 20);
  EXPECT_EQ(ix_cause, 21);
  EXPECT_EQ(cursor(h), (Pair{k(5), 5}));
}

// Equal pairs are located by a descent from the root, which reads every node on the way that
// the pool no longer holds, also when the calling handle's cursor stands on the pair. Each of
// those reads fails once in turn: the replacement fails with (20, 6) and the cursor stays.
TEST_F(ReplaceTest, EqualPairsReadTheWayDownAndFailWithIt) {
  // Ten leaves of four entries under three levels; a pool of four buffers.
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(tree_entry(k(i), i));
  TreeShape shape;
  shape.max_entries = 4;
  const TreeImage image = build_tree(entries, shape);
  struct Case {
    const char* name;
    Pair cursor;
    bool cursor_leaf_in_pool;  // read back after the walk that emptied the pool of the way down
    Pair from, to;
    Pair after;
  };
  const Case cases[] = {
      {"cursor on the pair", {k(5), 5}, true, {k(5), 5}, {"K05", 5}, {k(6), 6}},
      {"cursor elsewhere, its leaf not in the pool", {k(2), 2}, false, {k(30), 30}, {"K30", 30}, {k(2), 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failed = 0;
    for (long io = 1;; ++io) {
      SCOPED_TRACE(io);
      IndexHandle* h = open(image, 4);
      put_on(h, c.cursor);
      // A walk along the leaves leaves the pool with the last leaves only.
      EXPECT_EQ(walk_forward(h).size(), entries.size());
      if (c.cursor_leaf_in_pool) {
        EXPECT_EQ(cursor(h), c.cursor);
      }
      host_fail_io_at(io);
      const int r = replace(h, c.from, c.to);
      const long calls = host_io_calls();
      host_fail_io_at(0);
      EXPECT_EQ(ix_last_op, 16);
      if (calls < io) {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(cursor(h), c.after);
        ix_shutdown();
        break;
      }
      ++failed;
      EXPECT_EQ(r, -1);
      EXPECT_EQ(ix_error, 20);
      EXPECT_EQ(ix_cause, 6);
      EXPECT_EQ(cursor(h), c.cursor);
      ix_shutdown();
    }
    EXPECT_GT(failed, 0);
  }
}

// When the new pair does not fit where the old one was, the old entry has already left the
// leaf before ix_insert runs. If that insertion fails, the leaf keeps the removal and is
// released as changed, so the cache writes it back with the cursors that were moved for it.
TEST_F(ReplaceTest, FailedInsertionAfterTheRemovalKeepsTheLeafChanged) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 9; ++i) entries.push_back(tree_entry(padded(k(i), 120), i));
  TreeShape shape;
  shape.max_entries = 3;
  const TreeImage image = build_tree(entries, shape);
  const Pair from{padded(k(4), 120), 4};
  const Pair to{padded(k(4), 300), 4};
  int failed_after_removal = 0;
  for (long io = 1; io < 40; ++io) {
    SCOPED_TRACE(io);
    IndexHandle* h = open(image, 4);
    host_fail_io_at(io);
    const int r = replace(h, from, to);
    host_fail_io_at(0);
    if (r == 1) break;
    bool holds_old = false;
    const std::vector<std::uint8_t> leaf = node(h, 2);
    for (int i = 0; i < node_count(leaf.data()); ++i)
      holds_old |= entry_address(leaf.data(), i) == 4 && entry_key_length(leaf.data(), i) == 120;
    if (!holds_old) {
      ++failed_after_removal;
      EXPECT_EQ(dirty_blocks(h).count(2), 1u);
    }
    ix_shutdown();
  }
  EXPECT_GT(failed_after_removal, 0);
}

// Every I/O call of a replacement that deletes in one leaf and inserts in another fails once
// in turn, on a cold cache. A failure reaches the caller as -1 with a pair of a step that the
// replacement, its deletion or its insertion runs; where the cache gets over it, the
// replacement succeeds and the tree is whole.
TEST_F(ReplaceTest, EveryFailingIoCallIsReported) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 12; ++i) entries.push_back(tree_entry(k(i), i));
  TreeShape shape;
  shape.max_entries = 4;
  const TreeImage image = build_tree(entries, shape);
  std::vector<Pair> all;
  for (const TreeEntry& e : entries) all.emplace_back(std::string(e.key.begin(), e.key.end()), e.address);
  const std::vector<Pair> want = replaced(all, {k(1), 1}, {"k091", 1});
  const std::set<int> steps = {20, 21, 22, 23, 24, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38, 39, 40, 41, 42, 45, 46, 47, 48};
  for (long io = 1;; ++io) {
    SCOPED_TRACE(io);
    IndexHandle* h = open(image, 5);
    host_fail_io_at(io);
    const int r = replace(h, {k(1), 1}, {"k091", 1});
    const long calls = host_io_calls();
    host_fail_io_at(0);
    EXPECT_EQ(ix_last_op, 16);
    if (r == 1) {
      expect_sound(h);
      EXPECT_EQ(walk_forward(h), want);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(steps.count(ix_error), 1u) << "pair (" << ix_error << ", " << ix_cause << ")";
      // Cause 18 comes with a failing locate of the new pair.
      EXPECT_TRUE((ix_cause >= 6 && ix_cause <= 9) || (ix_error == 21 && ix_cause == 18))
          << "pair (" << ix_error << ", " << ix_cause << ")";
    }
    ix_shutdown();
    if (calls < io) {
      EXPECT_EQ(r, 1);
      break;
    }
  }
}

}  // namespace
}  // namespace vorsa::testing
