// Node editing on node bytes held by the test: inserting and removing entries keeps the key
// area packed in entry order with equal neighbours sharing one copy.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/index/index_internal.h"
#include "engine/index/tree_fixture.h"
#include "engine/testing/tree_writer.h"

namespace vorsa {
namespace {

using testing::DetachedHandle;
using testing::TreeTest;

std::string key_text(const std::uint8_t* node, int i) {
  return std::string(reinterpret_cast<const char*>(entry_key(node, i)), entry_key_length(node, i));
}

KeyRef key_ref(const std::string& key, RecordAddress address, std::int32_t child = 0) {
  return KeyRef{reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<std::uint16_t>(key.size()), address,
                1, child};
}

// Independent statement of the key area rules: key_start is the lowest key offset, the keys
// lie in entry order without gaps up to the block end, and only adjacent entries with equal
// keys share an offset. Returns a description of the first rule broken, or "".
std::string packing_problem(IndexHandle* h, const std::uint8_t* node) {
  const int bs = h->file->block_size;
  const int count = node_count(node) < 0 ? 0 : node_count(node);
  const int key_start = node_key_start(node);
  if (key_start < kNodeHeaderSize + count * node_entry_size(node)) return "key area overlaps the entries";
  if (count == 0) return key_start == bs ? "" : "empty node with key bytes";
  if (entry_key_offset(node, 0) != key_start) return "key_start is not entry 0's key";
  for (int i = 0; i < count; ++i) {
    const int offset = entry_key_offset(node, i);
    const int end = i == count - 1 ? bs : entry_key_offset(node, i + 1);
    if (end == offset) {
      if (h->compare(entry_key(node, i), entry_key_length(node, i), entry_key(node, i + 1),
                     entry_key_length(node, i + 1)) != 0)
        return "unequal keys share bytes at entry " + std::to_string(i);
      continue;
    }
    if (end - offset != entry_key_length(node, i)) return "gap or overlap after entry " + std::to_string(i);
  }
  return "";
}

struct ModelEntry {
  std::string key;
  RecordAddress address;
  std::int32_t child;
};

class NodeEditModel : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// Random inserts and removes in one node against an ordered model: after every step the
// entries match the model, the key area is packed, and the bytes used change by exactly the
// entry size plus the key bytes that are not shared.
TEST_P(NodeEditModel, RandomEditsKeepEntriesOrderedAndKeysPacked) {
  const auto [block_size, leaf] = GetParam();
  DetachedHandle dh(static_cast<std::int16_t>(block_size));
  IndexHandle* h = dh.get();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(block_size), 0xEE);
  std::uint8_t* node = block.data();
  const int entry_size = leaf ? kLeafEntrySize : kBranchEntrySize;
  if (leaf) {
    ix_init_leaf(node, 0, 0, static_cast<std::uint16_t>(block_size));
  } else {
    ix_init_branch(node, 0, 0, 0, static_cast<std::uint16_t>(block_size));
    ASSERT_EQ(ix_insert_entry(h, key_ref("", 0, 900), node, -1), 1);
    ASSERT_EQ(node_leftmost(node), 900);
    ASSERT_EQ(node_count(node), 0);
  }
  std::vector<ModelEntry> model;
  std::mt19937 rng(block_size * 2 + leaf);
  const int max_key = std::min(block_size - 28, 12);
  for (int step = 0; step < 3000; ++step) {
    const bool insert = model.empty() || rng() % 5 < 3;
    const int used_before = ix_node_used(h, node);
    if (insert) {
      // Few distinct keys, random case: many equal neighbours that must share bytes.
      std::string key(1 + rng() % max_key, 'a');
      const int family = static_cast<int>(rng() % 6);
      for (std::size_t c = 0; c < key.size(); ++c) key[c] = static_cast<char>((rng() % 2 ? 'a' : 'A') + (family + c) % 3);
      const RecordAddress address = static_cast<RecordAddress>(rng() % 2000) - 1000;
      const KeyRef k = key_ref(key, address, 1000 + step);
      const NodeSearch s = ix_node_search(h, k, node);
      if (s.outcome == 0) continue;
      std::uint16_t unused = 0;
      const bool shares = ix_same_key_near(h, k, node, s.position, &unused) == 1;
      const int needed = entry_size + (shares ? 0 : static_cast<int>(key.size()));
      const int count = node_count(node);
      ASSERT_EQ(ix_range_fits(h, k, node, s.position, 0, count - 1), ix_node_free(h, node) >= needed ? 1 : 0);
      if (ix_node_free(h, node) < needed) continue;
      ASSERT_EQ(ix_insert_entry(h, k, node, s.position), 1);
      ASSERT_EQ(ix_node_used(h, node) - used_before, needed);
      model.insert(model.begin() + s.position, ModelEntry{key, address, k.child_block});
    } else {
      const int i = static_cast<int>(rng() % model.size());
      const int freed = entry_size + (ix_key_shared(node, i) ? 0 : entry_key_length(node, i));
      ix_remove_entry(node, i);
      ASSERT_EQ(used_before - ix_node_used(h, node), freed);
      model.erase(model.begin() + i);
    }
    ASSERT_EQ(packing_problem(h, node), "") << "step " << step;
    ASSERT_EQ(node_count(node), static_cast<int>(model.size()));
    for (int i = 0; i < node_count(node); ++i) {
      ASSERT_EQ(ix_compare_default(reinterpret_cast<const std::uint8_t*>(model[i].key.data()),
                                   static_cast<std::uint16_t>(model[i].key.size()), entry_key(node, i),
                                   entry_key_length(node, i)),
                0);
      ASSERT_EQ(entry_address(node, i), model[i].address);
      if (!leaf) {
        ASSERT_EQ(entry_child(node, i), model[i].child);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndKinds, NodeEditModel,
                         ::testing::Combine(::testing::Values(64, 100, 512), ::testing::Bool()));

class NodeEdit : public ::testing::Test {
 protected:
  static constexpr int kBlockSize = 100;
  DetachedHandle dh{kBlockSize};
  IndexHandle* h = dh.get();
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kBlockSize, 0);
  std::uint8_t* node = block.data();

  void make_leaf() { ix_init_leaf(node, 3, 4, kBlockSize); }
  void insert_in_order(const std::string& key, RecordAddress address, std::int32_t child = 0) {
    const KeyRef k = key_ref(key, address, child);
    ASSERT_EQ(ix_insert_entry(h, k, node, ix_node_search(h, k, node).position), 1);
  }
};

TEST_F(NodeEdit, FirstKeyOfAnEmptyLeafEndsAtTheBlockEnd) {
  make_leaf();
  insert_in_order("hello", 7);
  EXPECT_EQ(node_key_start(node), kBlockSize - 5);
  EXPECT_EQ(entry_key_offset(node, 0), kBlockSize - 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(node) + kBlockSize - 5, 5), "hello");
  EXPECT_EQ(node_prev(node), 3);
  EXPECT_EQ(node_next(node), 4);
}

// (ABC, 5) sorts before (abc, 10); added second, it shares the bytes stored first.
TEST_F(NodeEdit, EqualKeyAddedSecondSharesTheBytesStoredFirst) {
  make_leaf();
  insert_in_order("abc", 10);
  const int used = ix_node_used(h, node);
  insert_in_order("ABC", 5);
  EXPECT_EQ(ix_node_used(h, node) - used, kLeafEntrySize);
  EXPECT_EQ(entry_address(node, 0), 5);
  EXPECT_EQ(entry_address(node, 1), 10);
  EXPECT_EQ(entry_key_offset(node, 0), entry_key_offset(node, 1));
  EXPECT_EQ(key_text(node, 0), "abc");
  EXPECT_EQ(key_text(node, 1), "abc");
}

TEST_F(NodeEdit, EqualKeyInABranchAddsOnlyTheEntry) {
  ix_init_branch(node, 50, 0, 0, kBlockSize);
  set_node_count(node, 0);
  insert_in_order("m", 1, 51);
  insert_in_order("x", 1, 53);
  const int used = ix_node_used(h, node);
  insert_in_order("m", 2, 52);
  EXPECT_EQ(ix_node_used(h, node) - used, kBranchEntrySize);
  EXPECT_EQ(entry_key_offset(node, 1), entry_key_offset(node, 0));
  EXPECT_EQ(entry_child(node, 1), 52);
  EXPECT_EQ(entry_child(node, 2), 53);
}

TEST_F(NodeEdit, SharedBytesStayUntilTheLastEntryUsingThemGoes) {
  make_leaf();
  insert_in_order("aa", 1);
  insert_in_order("key", 1);
  insert_in_order("key", 2);
  ix_remove_entry(node, 1);
  EXPECT_EQ(key_text(node, 1), "key");
  EXPECT_EQ(node_key_start(node), kBlockSize - 5);
  ix_remove_entry(node, 1);
  EXPECT_EQ(node_count(node), 1);
  EXPECT_EQ(node_key_start(node), kBlockSize - 2);
  EXPECT_EQ(key_text(node, 0), "aa");
  // Freed key bytes and the freed slot are zero.
  for (int b = kBlockSize - 5; b < kBlockSize - 2; ++b) EXPECT_EQ(node[b], 0) << b;
  for (int b = kNodeHeaderSize + kLeafEntrySize; b < kNodeHeaderSize + 3 * kLeafEntrySize; ++b) EXPECT_EQ(node[b], 0);
}

TEST_F(NodeEdit, RemovingTheLeftmostChildPromotesEntryZerosChild) {
  ix_init_branch(node, 50, 0, 0, kBlockSize);
  set_node_count(node, 0);
  insert_in_order("m", 1, 51);
  insert_in_order("t", 1, 52);
  ix_remove_entry(node, -1);
  EXPECT_EQ(node_leftmost(node), 51);
  ASSERT_EQ(node_count(node), 1);
  EXPECT_EQ(key_text(node, 0), "t");
  EXPECT_EQ(entry_child(node, 0), 52);
  EXPECT_EQ(packing_problem(h, node), "");
}

TEST_F(NodeEdit, RemovingTheOnlyChildLeavesABranchWithoutChildren) {
  ix_init_branch(node, 50, 0, 0, kBlockSize);
  set_node_count(node, 0);
  ix_remove_entry(node, -1);
  EXPECT_EQ(node_count(node), -1);
  EXPECT_EQ(node_key_start(node), kBlockSize);
  EXPECT_EQ(ix_node_used(h, node), kNodeHeaderSize);
  // A branch without children takes its next child as leftmost.
  ASSERT_EQ(ix_insert_entry(h, key_ref("q", 1, 60), node, -1), 1);
  EXPECT_EQ(node_leftmost(node), 60);
  EXPECT_EQ(node_count(node), 0);
}


// Tree of two levels at block size 64 for the operations that read blocks: leaves
// [b/1 c/2] [d/3 e/4] [f/5 g/6], the root's entries d/3 and f/5.
class NodeEditOnFile : public testing::TreeTest {
 protected:
  void SetUp() override {
    h = open(testing::tree_entries({{"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}, {"f", 5}, {"g", 6}}),
             testing::TreeShape{64, 1, 2, 0, nullptr});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(image.levels.size(), 2u);
    root = image.header.root_block;
  }
  std::vector<std::uint8_t> disk_block(std::int32_t n) const {
    const std::vector<unsigned char> all = dir.read("t.idx");
    return {all.begin() + n * 64, all.begin() + (n + 1) * 64};
  }
  IndexHandle* h = nullptr;
  std::int32_t root = 0;
};

// A new leftmost child pushes the old one into entry 0, keyed by the first leaf entry under it.
TEST_F(NodeEditOnFile, NewLeftmostChildMakesTheOldOneEntryZero) {
  std::vector<std::uint8_t> copy(image.block(root), image.block(root) + 64);
  std::uint8_t* node = copy.data();
  const std::uint8_t a[] = {'a'};
  ASSERT_EQ(ix_insert_entry(h, KeyRef{a, 1, 0, 1, 99}, node, -1), 1);
  EXPECT_EQ(node_leftmost(node), 99);
  ASSERT_EQ(node_count(node), 3);
  EXPECT_EQ(key_text(node, 0), "b");
  EXPECT_EQ(entry_address(node, 0), 1);
  EXPECT_EQ(entry_child(node, 0), 1);
  EXPECT_EQ(key_text(node, 1), "d");
  EXPECT_EQ(entry_child(node, 1), 2);
  EXPECT_EQ(packing_problem(h, node), "");
}

// The old leftmost child's entry 0 takes the key of the first entry under it; when that key
// equals the key of the node's entry 0, the two share one copy (the one already stored).
TEST_F(TreeTest, OldLeftmostChildSharesAnEqualKeyOfEntryZero) {
  IndexHandle* h = open(testing::tree_entries({{"dd", 1}, {"dd", 2}, {"DD", 5}, {"f", 1}, {"h", 1}, {"j", 1}}),
                        testing::TreeShape{64, 1, 2, 0, nullptr});
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(image.levels.size(), 2u);
  const std::int32_t root = image.header.root_block;
  std::vector<std::uint8_t> copy(image.block(root), image.block(root) + 64);
  std::uint8_t* node = copy.data();
  ASSERT_EQ(key_text(node, 0), "DD");
  const int used = ix_node_used(h, node);
  const std::uint8_t a[] = {'a'};
  ASSERT_EQ(ix_insert_entry(h, KeyRef{a, 1, 0, 1, 99}, node, -1), 1);
  EXPECT_EQ(node_leftmost(node), 99);
  ASSERT_EQ(node_count(node), 3);
  EXPECT_EQ(ix_node_used(h, node) - used, kBranchEntrySize);
  EXPECT_EQ(entry_key_offset(node, 0), entry_key_offset(node, 1));
  EXPECT_EQ(key_text(node, 0), "DD");
  EXPECT_EQ(entry_address(node, 0), 1);
  EXPECT_EQ(entry_child(node, 0), 1);
  EXPECT_EQ(entry_address(node, 1), 5);
  EXPECT_EQ(packing_problem(h, node), "");
}

TEST_F(NodeEditOnFile, FieldReadsAndWrites) {
  std::int32_t value = 0;
  std::int16_t count = 0;
  ASSERT_EQ(ix_read_leftmost(h, root, &value), 1);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(ix_read_next(h, 1, &value), 1);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(ix_read_prev(h, 3, &value), 1);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(ix_read_count(h, root, &count), 1);
  EXPECT_EQ(count, 2);

  // Written fields reach the cache at once and the disk only with the flush.
  ASSERT_EQ(ix_write_next(h, 1, 77), 1);
  ASSERT_EQ(ix_write_prev(h, 3, 78), 1);
  ASSERT_EQ(ix_read_next(h, 1, &value), 1);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(node_next(disk_block(1).data()), 2);
  EXPECT_EQ(node_prev(disk_block(3).data()), 2);
  ASSERT_EQ(ix_flush(h), 1);
  EXPECT_EQ(node_next(disk_block(1).data()), 77);
  EXPECT_EQ(node_prev(disk_block(3).data()), 78);
}

TEST_F(NodeEditOnFile, FieldOperationsReportUnreadableBlocks) {
  struct Case {
    const char* name;
    std::int16_t step;
    int (*call)(IndexHandle*);
  };
  const Case cases[] = {
      {"ix_read_leftmost", 24, [](IndexHandle* x) { std::int32_t v; return ix_read_leftmost(x, 2, &v); }},
      {"ix_read_next", 39, [](IndexHandle* x) { std::int32_t v; return ix_read_next(x, 2, &v); }},
      {"ix_read_prev", 40, [](IndexHandle* x) { std::int32_t v; return ix_read_prev(x, 2, &v); }},
      {"ix_read_count", 41, [](IndexHandle* x) { std::int16_t v; return ix_read_count(x, 2, &v); }},
      {"ix_write_next", 32, [](IndexHandle* x) { return ix_write_next(x, 2, 5); }},
      {"ix_write_prev", 33, [](IndexHandle* x) { return ix_write_prev(x, 2, 5); }},
  };
  for (const Case& c : cases) {
    host_fail_io_at(1);  // block 2 is not in the cache yet: its read fails
    EXPECT_EQ(c.call(h), -1) << c.name;
    EXPECT_EQ(ix_error, c.step) << c.name;
    EXPECT_EQ(ix_cause, 6) << c.name;
  }
}

}  // namespace
}  // namespace vorsa
