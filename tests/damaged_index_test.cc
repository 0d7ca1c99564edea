// Index files damaged in one field each: every public operation ends with a status, holds no
// buffer afterwards, and the operations that meet the damage fail with the cause "the node is
// damaged" (22) rather than reading outside a block, recursing or walking without end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cache/block_cache.h"
#include "engine/index/index.h"
#include "engine/index/node_format.h"
#include "engine/platform/file_io.h"
#include "engine/testing/index_files.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

constexpr std::int16_t kBlockSize = 128;
constexpr std::int16_t kDamaged = 22;
constexpr int kKeys = 60;

std::string key_of(int i) { return "key" + std::to_string(1000 + i * 7) + "-padding"; }

// Header fields (block 0), little-endian.
constexpr int kRootOffset = 2;
constexpr int kLastBlockOffset = 6;
constexpr int kFirstLeafOffset = 10;
constexpr int kFreeHeadOffset = 18;
constexpr int kHeightOffset = 22;

std::int32_t header_field(const std::vector<unsigned char>& file, int offset) {
  return get_i32(file.data() + offset);
}

class DamagedIndex : public ::testing::Test {
 protected:
  // A sound tree of three levels, built by insertion and flushed.
  void SetUp() override {
    path_ = dir_.file("T.IDX");
    testing::write_empty_index(path_, kBlockSize);
    ASSERT_EQ(ix_init(16, kBlockSize), 1);
    IndexHandle* h = ix_open(path_.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < kKeys; ++i) {
      std::string key = key_of(i);
      ASSERT_EQ(ix_insert(h, key.data(), static_cast<std::uint16_t>(key.size()), i, 1), 1);
    }
    ASSERT_EQ(ix_close(h), 1);
    ASSERT_EQ(ix_shutdown(), 1);
    sound_ = dir_.read("T.IDX");
    ASSERT_GE(get_i16(sound_.data() + kHeightOffset), 3);
  }
  void TearDown() override { ix_shutdown(); }

  std::uint8_t* block(std::vector<unsigned char>& file, std::int32_t n) { return file.data() + n * kBlockSize; }

  // The branch whose leftmost child is the first leaf, or 0.
  std::int32_t parent_of_first_leaf() {
    const std::int32_t first = header_field(sound_, kFirstLeafOffset);
    for (std::int32_t n = 1; n <= header_field(sound_, kLastBlockOffset); ++n) {
      const std::uint8_t* node = block(sound_, n);
      if (!node_is_leaf(node) && node_leftmost(node) == first) return n;
    }
    return 0;
  }

  // Appends the keys and record addresses of a leaf's entries from `from` on.
  static void take_keys(const std::uint8_t* leaf, int from, std::vector<std::string>* keys,
                        std::vector<RecordAddress>* addresses) {
    for (int i = from; i < node_count(leaf); ++i) {
      keys->emplace_back(reinterpret_cast<const char*>(entry_key(leaf, i)), entry_key_length(leaf, i));
      addresses->push_back(entry_address(leaf, i));
    }
  }

  // The leaves of the sound tree from first to last, along their next_node links.
  std::vector<std::int32_t> leaf_chain() {
    std::vector<std::int32_t> leaves;
    for (std::int32_t n = header_field(sound_, kFirstLeafOffset); n != 0; n = node_next(block(sound_, n)))
      leaves.push_back(n);
    return leaves;
  }

  struct Outcome {
    int damaged_failures = 0;  // operations that failed with cause 22
    bool checker_found = false;
  };
  // Runs searches, a walk, insertions, deletions and replacements on the file, then the checker.
  Outcome exercise(const std::vector<unsigned char>& damaged) {
    dir_.write("T.IDX", damaged);
    EXPECT_EQ(ix_init(16, kBlockSize), 1);
    IndexHandle* h = ix_open(path_.c_str(), nullptr);
    if (h == nullptr) return {ix_cause == kDamaged ? 1 : 0, true};
    int damaged_failures = 0;
    auto note = [&](int r, const char* what) {
      EXPECT_EQ(bc_pinned_now(), 0) << what << " left a buffer pinned";
      if (r == -1 && ix_cause == kDamaged) ++damaged_failures;
    };
    RecordAddress address = 0;
    for (int i = 0; i < kKeys; i += 3) {
      std::string key = key_of(i);
      note(ix_find(h, key.data(), static_cast<std::uint16_t>(key.size()), &address), "ix_find");
    }
    note(ix_find(h, "", 0, &address), "ix_find");
    for (int steps = 0; steps < 4 * kKeys; ++steps) {
      int r = ix_next(h, &address);
      note(r, "ix_next");
      if (r != 1) break;
    }
    for (int steps = 0, r = ix_last(h, &address); r == 1 && steps < 4 * kKeys; ++steps) {
      r = ix_prev(h, &address);
      note(r, "ix_prev");
    }
    for (int i = 0; i < 30; ++i) {
      std::string key = "new" + std::to_string(i * 37 % 30) + std::string(20, 'n');
      note(ix_insert(h, key.data(), static_cast<std::uint16_t>(key.size()), i, 1), "ix_insert");
    }
    for (int i = 0; i < kKeys; i += 4) {
      std::string key = key_of(i);
      note(ix_delete(h, key.data(), static_cast<std::uint16_t>(key.size()), i), "ix_delete");
    }
    for (int i = 1; i < kKeys; i += 8) {
      std::string key = key_of(i);
      std::string other = "moved" + key;
      note(ix_replace(h, key.data(), static_cast<std::uint16_t>(key.size()), i, other.data(),
                      static_cast<std::uint16_t>(other.size()), i, 1),
           "ix_replace");
    }
    const bool checker_found = !ix_check(h).empty();
    ix_close(h);
    ix_shutdown();
    return {damaged_failures, checker_found};
  }

  testing::TempDir dir_;
  std::string path_;
  std::vector<unsigned char> sound_;
};

TEST_F(DamagedIndex, EveryOperationEndsAndTheDamageShowsAsItsCause) {
  const std::int32_t root = header_field(sound_, kRootOffset);
  const std::int32_t last = header_field(sound_, kLastBlockOffset);
  const std::int32_t leaf = header_field(sound_, kFirstLeafOffset);
  const std::vector<std::int32_t> leaves = leaf_chain();
  ASSERT_GE(leaves.size(), 4u);
  std::uint8_t* root_node = block(sound_, root);
  const std::int32_t last_branch = entry_child(root_node, node_count(root_node) - 1);
  struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> damage;
  };
  const Case cases[] = {
      {"root: entry count past the block", [&](auto& f) { set_node_count(block(f, root), 3000); }},
      {"root: negative entry count", [&](auto& f) { set_node_count(block(f, root), -5); }},
      {"root: key_start inside the header", [&](auto& f) { set_node_key_start(block(f, root), 5); }},
      {"root: key_start past the block", [&](auto& f) { set_node_key_start(block(f, root), kBlockSize + 10); }},
      {"root: a key running past the block", [&](auto& f) { set_entry_key_length(block(f, root), 0, 90); }},
      {"root: a child outside the file", [&](auto& f) { set_entry_child(block(f, root), 0, last + 50); }},
      {"root: a child that is the root", [&](auto& f) { set_entry_child(block(f, root), 0, root); }},
      {"root: leftmost child that is the root", [&](auto& f) { set_node_leftmost(block(f, root), root); }},
      {"root: leftmost child outside the file", [&](auto& f) { set_node_leftmost(block(f, root), -7); }},
      {"leaf: keys out of order", [&](auto& f) {
         std::uint8_t* n = block(f, leaf);
         std::uint16_t a = entry_key_offset(n, 0);
         set_entry_key_offset(n, 0, entry_key_offset(n, 1));
         set_entry_key_offset(n, 1, a);
       }},
      {"leaf: next node outside the file", [&](auto& f) { set_node_next(block(f, leaf), last + 1); }},
      // The insertions go in at the right end: the last branch of the level below the root
      // fills up and moves entries into the node its prev_node names.
      {"branch: previous node a leaf", [&](auto& f) { set_node_prev(block(f, last_branch), leaf); }},
      {"leaf: no entries", [&](auto& f) {
         set_node_count(block(f, leaf), 0);
         set_node_key_start(block(f, leaf), kBlockSize);
       }},
      {"header: tree lower than it is", [&](auto& f) {
         put_i16(f.data() + kHeightOffset, 1);
         testing::seal_index_header(f);
       }},
      {"header: root outside the file", [&](auto& f) {
         put_i32(f.data() + kRootOffset, last + 9);
         testing::seal_index_header(f);
       }},
      {"header: free chain head outside the file", [&](auto& f) {
         put_i32(f.data() + kFreeHeadOffset, last + 3);
         testing::seal_index_header(f);
       }},
      {"header: free chain head on a node", [&](auto& f) {
         put_i32(f.data() + kFreeHeadOffset, leaf);
         testing::seal_index_header(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> damaged = sound_;
    c.damage(damaged);
    const Outcome outcome = exercise(damaged);
    EXPECT_GT(outcome.damaged_failures, 0);
    EXPECT_TRUE(outcome.checker_found);
  }
}

// An insertion reads each node's first header field as it is (the block is in the pool from
// then on) before it searches the node's entries: the damage found when the block was read
// must still stop the search that finds it in the pool.
TEST_F(DamagedIndex, DamageSeenWhenAHeaderFieldWasReadStopsTheSearchThatFollows) {
  const std::int32_t root = header_field(sound_, kRootOffset);
  const std::int32_t leaf = header_field(sound_, kFirstLeafOffset);
  struct Case {
    const char* name;
    std::int32_t block;
  };
  for (const Case& c : {Case{"root", root}, Case{"first leaf", leaf}}) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> damaged = sound_;
    set_node_count(block(damaged, c.block), 3000);
    dir_.write("T.IDX", damaged);
    ASSERT_EQ(ix_init(16, kBlockSize), 1);
    IndexHandle* h = ix_open(path_.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    const std::string key = "a";  // before every key: the descent goes down the leftmost edge
    EXPECT_EQ(ix_insert(h, key.data(), 1, 1, 1), -1);
    EXPECT_EQ(ix_cause, kDamaged);
    EXPECT_EQ(bc_pinned_now(), 0);
    ix_close(h);
    ix_shutdown();
  }
}

// A parent lists one node twice, as its leftmost child and as entry 0's child, and the node's
// prev_node names itself: when its keys go, the merge that would take the "right" node into
// the "left" one must be refused, or the node would be zeroed and freed while still listed, and
// the keys left in it (and under it) lost. Once at the leaf level, once a level up.
TEST_F(DamagedIndex, ANodeListedTwiceIsNeverMergedIntoItself) {
  const std::int32_t root = header_field(sound_, kRootOffset);
  const std::int32_t first_leaf = header_field(sound_, kFirstLeafOffset);
  struct Case {
    const char* name;
    std::int32_t parent;
    std::int32_t node;
  };
  const Case cases[] = {{"leaf", parent_of_first_leaf(), first_leaf},
                        {"branch", root, node_leftmost(block(sound_, root))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.parent, 0);
    std::vector<unsigned char> damaged = sound_;
    set_entry_child(block(damaged, c.parent), 0, c.node);
    set_node_prev(block(damaged, c.node), c.node);
    // The keys under the node, in order; all but the first go, from the last.
    std::vector<std::string> keys;
    std::vector<RecordAddress> addresses;
    std::vector<std::int32_t> leaves{c.node};
    if (!node_is_leaf(block(damaged, c.node))) {
      leaves = {node_leftmost(block(damaged, c.node))};
      for (int i = 0; i < node_count(block(damaged, c.node)); ++i)
        leaves.push_back(entry_child(block(damaged, c.node), i));
    }
    for (std::int32_t leaf : leaves) take_keys(block(damaged, leaf), 0, &keys, &addresses);
    dir_.write("T.IDX", damaged);
    ASSERT_EQ(ix_init(16, kBlockSize), 1);
    IndexHandle* h = ix_open(path_.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    bool refused = false;
    for (std::size_t i = keys.size() - 1; i >= 1 && !refused; --i) {
      refused = ix_delete(h, keys[i].data(), static_cast<std::uint16_t>(keys[i].size()), addresses[i]) == -1;
      if (refused) {
        EXPECT_EQ(ix_cause, kDamaged);
      }
      EXPECT_EQ(bc_pinned_now(), 0);
      RecordAddress kept = addresses[0];
      if (ix_find_exact(h, keys[0].data(), static_cast<std::uint16_t>(keys[0].size()), &kept) != IX_FOUND) {
        ADD_FAILURE() << "a key never deleted is gone after deleting " << keys[i];
        break;
      }
    }
    EXPECT_TRUE(refused);
    ix_close(h);
    ix_shutdown();
  }
}

// Two small leaves merge, the right one into the left one, after the two were measured
// together; a prev_node link of the right one that names another leaf must not receive the
// entries instead.
TEST_F(DamagedIndex, AMergeGoesOnlyIntoTheNodeItWasMeasuredOn) {
  const std::vector<std::int32_t> leaves = leaf_chain();
  ASSERT_GE(leaves.size(), 4u);
  const std::int32_t first_parent = parent_of_first_leaf();
  ASSERT_NE(first_parent, 0);
  // The first leaf's right neighbour under their parent.
  const std::int32_t neighbour = entry_child(block(sound_, first_parent), 0);
  ASSERT_EQ(neighbour, leaves[1]);
  std::vector<unsigned char> damaged = sound_;
  set_node_prev(block(damaged, neighbour), leaves.back());
  // All but one key of the first leaf go, then the neighbour's keys, until the two fit into one.
  std::vector<std::string> keys;
  std::vector<RecordAddress> addresses;
  take_keys(block(damaged, leaves[0]), 1, &keys, &addresses);
  take_keys(block(damaged, neighbour), 0, &keys, &addresses);
  dir_.write("T.IDX", damaged);
  ASSERT_EQ(ix_init(16, kBlockSize), 1);
  IndexHandle* h = ix_open(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  bool refused = false;
  for (std::size_t i = 0; i < keys.size() && !refused; ++i) {
    const int r = ix_delete(h, keys[i].data(), static_cast<std::uint16_t>(keys[i].size()), addresses[i]);
    EXPECT_EQ(bc_pinned_now(), 0);
    refused = r == -1;
    if (refused) {
      EXPECT_EQ(ix_cause, kDamaged);
    }
  }
  EXPECT_TRUE(refused);
  ix_close(h);
  ix_shutdown();
}

// A node that was read sound, left the pool and was then damaged in the file is checked again
// when it is read back: a node found sound once is trusted only while the pool holds it.
TEST_F(DamagedIndex, NodeDamagedAfterItLeftThePoolIsFoundWhenReadBack) {
  const std::int32_t leaf = header_field(sound_, kFirstLeafOffset);
  dir_.write("T.IDX", sound_);
  ASSERT_EQ(ix_init(4, kBlockSize), 1);
  IndexHandle* h = ix_open(path_.c_str(), nullptr);
  IndexHandle* walker = ix_open(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(walker, nullptr);
  const std::string first = key_of(0);
  RecordAddress address = -1;
  ASSERT_EQ(ix_find(h, first.data(), static_cast<std::uint16_t>(first.size()), &address), IX_FOUND);
  // A walk through every leaf leaves the pool of four buffers with the last leaves only.
  int walked = 0;
  while (ix_next(walker, &address) == 1) ++walked;
  ASSERT_EQ(walked, kKeys);
  std::uint8_t count[2];
  put_i16(count, 3000);  // an entry count far past the block
  ASSERT_EQ(host_write_at(h->file->cached->descriptor, leaf * kBlockSize + 12, count, sizeof count), 2);
  EXPECT_EQ(ix_find(h, first.data(), static_cast<std::uint16_t>(first.size()), &address), -1);
  EXPECT_EQ(ix_cause, kDamaged);
  EXPECT_EQ(bc_pinned_now(), 0);
  ix_close(walker);
  ix_close(h);
  ix_shutdown();
}

// A leaf that splits is listed in its parent together with every node that follows it on its
// level up to the next child the parent lists. A parent that lists its leftmost child again
// as the child of its first entry gives no such end: the walk would list the whole leaf level
// in that parent (and, repeated, grow the file without bound).
TEST_F(DamagedIndex, ASplitChildListedTwiceInItsParentIsRefused) {
  const std::int32_t parent = parent_of_first_leaf();
  ASSERT_NE(parent, 0);
  const std::int32_t first = header_field(sound_, kFirstLeafOffset);
  std::vector<unsigned char> damaged = sound_;
  set_entry_child(block(damaged, parent), 0, first);
  dir_.write("T.IDX", damaged);
  ASSERT_EQ(ix_init(16, kBlockSize), 1);
  IndexHandle* h = ix_open(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  bool refused = false;
  // Keys after the first and before the second go into the first leaf until it splits.
  for (int i = 0; i < 20 && !refused; ++i) {
    std::string key = key_of(0) + std::to_string(100 + i);
    refused = ix_insert(h, key.data(), static_cast<std::uint16_t>(key.size()), i, 1) == -1;
    EXPECT_EQ(bc_pinned_now(), 0);
    if (refused) {
      EXPECT_EQ(ix_error, 42);
      EXPECT_EQ(ix_cause, kDamaged);
    }
  }
  EXPECT_TRUE(refused);
  ix_close(h);
  ix_shutdown();
}

// Level links that do not run both ways, a leaf level that ends before last_leaf, and ways
// down that reach a leaf above the lowest level: reads over them either give exactly what the
// sound tree gives or fail with the damaged cause. None may end a walk early, run in a circle,
// or answer a search wrongly as if nothing were amiss.
TEST_F(DamagedIndex, ReadsOverBrokenLinksGiveTheSoundAnswerOrReportTheDamage) {
  const std::int32_t root = header_field(sound_, kRootOffset);
  const std::vector<std::int32_t> leaves = leaf_chain();
  ASSERT_GE(leaves.size(), 4u);
  const std::int32_t lower_branch = parent_of_first_leaf();
  ASSERT_NE(lower_branch, 0);
  auto sealed = [](std::vector<unsigned char>& f, int offset, std::int32_t value, bool wide) {
    if (wide) {
      put_i32(f.data() + offset, value);
    } else {
      put_i16(f.data() + offset, static_cast<std::int16_t>(value));
    }
    testing::seal_index_header(f);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> damage;
  };
  const Case cases[] = {
      {"first leaf: next node is itself", [&](auto& f) { set_node_next(block(f, leaves[0]), leaves[0]); }},
      {"third leaf: next node the first", [&](auto& f) { set_node_next(block(f, leaves[2]), leaves[0]); }},
      {"second leaf: previous node the third", [&](auto& f) { set_node_prev(block(f, leaves[1]), leaves[2]); }},
      {"second leaf: the level ends there", [&](auto& f) { set_node_next(block(f, leaves[1]), 0); }},
      {"third leaf: the level begins there", [&](auto& f) { set_node_prev(block(f, leaves[2]), 0); }},
      {"root: leftmost child a leaf", [&](auto& f) { set_node_leftmost(block(f, root), leaves[1]); }},
      {"header: root a leaf", [&](auto& f) { sealed(f, kRootOffset, leaves[1], true); }},
      {"header: root a branch of a lower level", [&](auto& f) { sealed(f, kRootOffset, lower_branch, true); }},
      {"header: tree higher than it is",
       [&](auto& f) { sealed(f, kHeightOffset, get_i16(f.data() + kHeightOffset) + 1, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> damaged = sound_;
    c.damage(damaged);
    dir_.write("T.IDX", damaged);
    ASSERT_EQ(ix_init(16, kBlockSize), 1);
    IndexHandle* h = ix_open(path_.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    int reported = 0;
    // A walk either way: every entry in order, or a failure naming the damage.
    for (bool forward : {true, false}) {
      std::vector<RecordAddress> seen;
      RecordAddress address = 0;
      int r = forward ? ix_next(h, &address) : ix_last(h, &address);
      while (r == 1 && seen.size() <= 2 * kKeys) {
        seen.push_back(address);
        r = forward ? ix_next(h, &address) : ix_prev(h, &address);
      }
      if (r == -1 && ix_cause == kDamaged) {
        ++reported;
        continue;
      }
      ASSERT_EQ(r, forward ? IX_AFTER_LAST : IX_BEFORE_FIRST) << (forward ? "forward" : "backward");
      ASSERT_EQ(seen.size(), static_cast<std::size_t>(kKeys)) << (forward ? "forward" : "backward");
      for (int i = 0; i < kKeys; ++i) EXPECT_EQ(seen[i], forward ? i : kKeys - 1 - i);
    }
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = key_of(i);
      RecordAddress address = i;  // the pair (key, i) is asked for
      const int r = ix_find_exact(h, key.data(), static_cast<std::uint16_t>(key.size()), &address);
      if (r == -1 && ix_cause == kDamaged) {
        ++reported;
        continue;
      }
      EXPECT_EQ(r, IX_FOUND) << key;
      EXPECT_EQ(address, i) << key;
    }
    EXPECT_GT(reported, 0) << "no read noticed the damage";
    EXPECT_EQ(bc_pinned_now(), 0);
    ix_close(h);
    ix_shutdown();
  }
}

TEST_F(DamagedIndex, SoundFileRunsWithoutADamagedCause) {
  const Outcome outcome = exercise(sound_);
  EXPECT_EQ(outcome.damaged_failures, 0);
  EXPECT_FALSE(outcome.checker_found);
}

}  // namespace
}  // namespace vorsa
