// Key equality with stored entries and the sharing of key bytes between neighbours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/index_internal.h"
#include "engine/testing/tree_writer.h"

namespace vorsa {
namespace {

using testing::DetachedHandle;
using testing::NodeEntry;

NodeEntry node_entry(const std::string& key, RecordAddress address) {
  return NodeEntry{std::vector<std::uint8_t>(key.begin(), key.end()), address, 0};
}

KeyRef key_ref(const std::string& key, std::int16_t duplicates_allowed) {
  return KeyRef{reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<std::uint16_t>(key.size()), 5,
                duplicates_allowed, 0};
}

class NodeKeys : public ::testing::Test {
 protected:
  DetachedHandle dh{100};
  IndexHandle* h = dh.get();
  // Entries 1 and 2 share their key bytes.
  std::vector<std::uint8_t> node = testing::layout_node(
      100, kLeafMark, 0, 0, {node_entry("a", 1), node_entry("b", 1), node_entry("B", 2), node_entry("c", 1)});
};

TEST_F(NodeKeys, OnlyEntriesWithTheSameOffsetAsANeighbourAreShared) {
  const int expected[] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ix_key_shared(node.data(), i), expected[i]) << "entry " << i;
}

TEST_F(NodeKeys, SameKeyNearAsksEntryPBeforeEntryPMinusOne) {
  struct Case {
    std::string key;
    int p;
    int found;
    int neighbour;  // entry whose key offset is handed back
  };
  const Case cases[] = {
      {"A", 0, 1, 0}, {"b", 1, 1, 1}, {"b", 2, 1, 2}, {"b", 3, 1, 2},
      {"c", 4, 1, 3}, {"x", 4, 0, 0}, {"0", 0, 0, 0}, {"bb", 2, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint16_t offset = 0xFFFF;
    EXPECT_EQ(ix_same_key_near(h, key_ref(c.key, 1), node.data(), c.p, &offset), c.found) << c.key << " at " << c.p;
    if (c.found) {
      EXPECT_EQ(offset, entry_key_offset(node.data(), c.neighbour)) << c.key << " at " << c.p;
    }
  }
}

TEST_F(NodeKeys, DuplicateIsRefusedOnlyBesideAnEqualKeyWithoutPermission) {
  struct Case {
    std::string key;
    int p;
    std::int16_t allowed;
    int refused;
  };
  const Case cases[] = {
      {"a", 0, 0, 1}, {"a", 0, 1, 0}, {"a", 1, 0, 1}, {"b", 3, 0, 1}, {"c", 4, 0, 1},
      {"0", 0, 0, 0},  // position 0 never looks before the first entry
      {"bc", 3, 0, 0}, {"d", 4, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ix_duplicate_refused(h, key_ref(c.key, c.allowed), node.data(), c.p), c.refused)
        << c.key << " at " << c.p << " allowed " << c.allowed;
}

TEST_F(NodeKeys, EntriesOfTwoNodesCompareByKeyAlone) {
  const std::vector<std::uint8_t> other =
      testing::layout_node(100, kLeafMark, 0, 0, {node_entry("B", 99), node_entry("cc", 1)});
  EXPECT_EQ(ix_entries_same_key(h, node.data(), 1, other.data(), 0), 1);
  EXPECT_EQ(ix_entries_same_key(h, node.data(), 3, other.data(), 1), 0);
  EXPECT_EQ(ix_same_key(h, key_ref("C", 0), node.data(), 3), 1);
  EXPECT_EQ(ix_same_key(h, key_ref("c ", 0), node.data(), 3), 0);
}

}  // namespace
}  // namespace vorsa
