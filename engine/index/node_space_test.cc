// Space accounting of nodes and the key length limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/index_internal.h"
#include "engine/testing/tree_writer.h"

namespace vorsa {
namespace {

using testing::DetachedHandle;
using testing::NodeEntry;

NodeEntry node_entry(const std::string& key, RecordAddress address, std::int32_t child = 0) {
  return NodeEntry{std::vector<std::uint8_t>(key.begin(), key.end()), address, child};
}

KeyRef key_ref(const std::string& key, RecordAddress address) {
  return KeyRef{reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<std::uint16_t>(key.size()), address,
                1, 0};
}

TEST(KeyFits, LimitIsConfiguredBlockSizeMinus28AndEmptyKeysAreRefused) {
  struct Case {
    std::int16_t block_size;
    std::uint16_t length;
    int fits;
  };
  const Case cases[] = {
      {512, 0, 0},  {512, 1, 1}, {512, 484, 1}, {512, 485, 0}, {512, 65535, 0}, {64, 36, 1}, {64, 37, 0},
      // No key fits at all when the limit is 0 or below.
      {26, 1, 0},   {27, 1, 0},  {28, 1, 0},    {28, 0, 0},    {29, 1, 1},      {29, 2, 0},
  };
  const std::int16_t saved = ix_manager.block_size;
  for (const Case& c : cases) {
    ix_manager.block_size = c.block_size;
    EXPECT_EQ(ix_key_fits(c.length), c.fits) << "block size " << c.block_size << ", length " << c.length;
  }
  ix_manager.block_size = saved;
}

class NodeSpace : public ::testing::Test {
 protected:
  static constexpr int kBlockSize = 64;
  DetachedHandle dh{kBlockSize};
  IndexHandle* h = dh.get();
  // Entries 1 and 2 share the bytes of "bb".
  std::vector<std::uint8_t> leaf = testing::layout_node(
      kBlockSize, kLeafMark, 0, 0,
      {node_entry("a", 1), node_entry("bb", 1), node_entry("BB", 2), node_entry("ccc", 1)});
};

TEST_F(NodeSpace, UsedAndFreeCountEntriesAndKeyBytesOnce) {
  EXPECT_EQ(ix_node_used(h, leaf.data()), 16 + 4 * 8 + 1 + 2 + 3);
  EXPECT_EQ(ix_node_free(h, leaf.data()), kBlockSize - (16 + 4 * 8 + 6));
}

TEST_F(NodeSpace, BranchWithoutChildrenUsesOnlyItsHeader) {
  std::vector<std::uint8_t> branch(kBlockSize, 0);
  ix_init_branch(branch.data(), 0, 0, 0, kBlockSize);
  EXPECT_EQ(ix_node_used(h, branch.data()), kNodeHeaderSize);
  EXPECT_EQ(ix_node_free(h, branch.data()), kBlockSize - kNodeHeaderSize);
}

TEST_F(NodeSpace, RangeBytesCountsASharedKeyOnce) {
  struct Case {
    int s, e, bytes;
  };
  const Case cases[] = {
      {1, 1, 8 + 2}, {2, 2, 8 + 2}, {1, 2, 16 + 2}, {0, 3, 32 + 6}, {2, 3, 16 + 5},
      {-1, 0, 8 + 1},  // s below 0 counts from entry 0
      {2, 1, 0},       // empty range
  };
  for (const Case& c : cases)
    EXPECT_EQ(ix_range_bytes(leaf.data(), c.s, c.e), c.bytes) << "range " << c.s << ".." << c.e;
}

// Entries 0 and 1 share ten key bytes; beside entries 0..2 there are 64 - 16 - 35 = 13 bytes
// to spare: a new 10-byte key fits only when it shares.
TEST(RangeFits, NewEntrySharesOnlyWithAnEqualNeighbourInsideTheRange) {
  DetachedHandle dh(64);
  const std::vector<std::uint8_t> node = testing::layout_node(
      64, kLeafMark, 0, 0, {node_entry("kkkkkkkkkk", 1), node_entry("kkkkkkkkkk", 2), node_entry("z", 1)});
  struct Case {
    std::string key;
    int p, s, e, fits;
  };
  const Case cases[] = {
      {"KKKKKKKKKK", 0, 0, 2, 1},  // equal to entry p
      {"KKKKKKKKKK", 2, 0, 2, 1},  // equal to entry p - 1
      {"KKKKKKKKKK", 3, 0, 2, 0},  // neither neighbour equal: 18 bytes needed
      {"KKKKKKKKKK", 2, 0, 1, 1},  // p = e + 1 still looks at entry p - 1
      {"kkkkk", 3, 0, 2, 1},       // 8 + 5 = 13: fits exactly
      {"kkkkkk", 3, 0, 2, 0},      // one byte too many
      {"kkkkkk", 3, 2, 2, 1},      // a shorter run leaves more room
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ix_range_fits(dh.get(), key_ref(c.key, 5), node.data(), c.p, c.s, c.e), c.fits)
        << c.key << " at " << c.p << " beside " << c.s << ".." << c.e;
  }
}

}  // namespace
}  // namespace vorsa
