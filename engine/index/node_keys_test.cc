// Key equality with stored entries and the sharing of key bytes between neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/index/deletion_fixture.h"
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

// Keys that the handle's compare finds equal although their lengths differ: under this
// compare only the first two bytes count.
int compare_first_two(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b, std::uint16_t b_length) {
  const int n = std::min({static_cast<int>(a_length), static_cast<int>(b_length), 2});
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  const int a_counted = std::min(static_cast<int>(a_length), 2);
  const int b_counted = std::min(static_cast<int>(b_length), 2);
  return a_counted == b_counted ? 0 : (a_counted < b_counted ? -1 : 1);
}

class SharingOnFile : public testing::IndexTest {};

// Only keys of one length can share a copy: a key that took a longer key's place on a
// shorter copy would read past it, and the node would no longer be laid out as its key
// bytes are. Insertions, splits, moves into neighbours and merges on small blocks must keep
// every key's own bytes, leave a sound tree, and read back the same after a reopen.
TEST_F(SharingOnFile, EqualKeysOfDifferentLengthsEachKeepTheirOwnBytes) {
  open_empty(64, 5);
  IndexHandle* h = ix_open(dir.file("t.idx").c_str(), compare_first_two);
  ASSERT_NE(h, nullptr);
  using Pair = testing::Pair;
  auto order = [](const Pair& x, const Pair& y) {
    const int c = compare_first_two(reinterpret_cast<const std::uint8_t*>(x.first.data()),
                                    static_cast<std::uint16_t>(x.first.size()),
                                    reinterpret_cast<const std::uint8_t*>(y.first.data()),
                                    static_cast<std::uint16_t>(y.first.size()));
    return c != 0 ? c < 0 : x.second < y.second;
  };
  std::vector<Pair> model;  // in full order
  std::mt19937 rng(7);
  const char* const stems[] = {"ab", "ac", "ba"};
  for (int op = 0; op < 1500 && !HasFailure(); ++op) {
    if (!model.empty() && rng() % 3 == 0) {
      const std::size_t i = rng() % model.size();
      const Pair gone = model[i];
      ASSERT_EQ(ix_delete(h, gone.first.data(), static_cast<std::uint16_t>(gone.first.size()), gone.second), 1)
          << "op " << op;
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      // Keys of one stem and one length are the same bytes, so that sharing among them cannot
      // be told from the keys read back. Tails are mostly short, so that keys of one length
      // often stand side by side on one copy and a key of another length lands between them.
      const std::size_t tail = rng() % 4 == 0 ? rng() % 24 : rng() % 3;
      const Pair pair{stems[rng() % 3] + std::string(tail, 'x'), static_cast<RecordAddress>(rng() % 64)};
      const auto at = std::lower_bound(model.begin(), model.end(), pair, order);
      const bool present = at != model.end() && !order(pair, *at);
      const int r = ix_insert(h, pair.first.data(), static_cast<std::uint16_t>(pair.first.size()), pair.second, 1);
      ASSERT_EQ(r, present ? -1 : 1) << "op " << op;
      if (!present) model.insert(at, pair);
    }
    for (const std::string& problem : ix_check(h)) ADD_FAILURE() << "op " << op << ": " << problem;
    if (op % 25 == 0) {
      ASSERT_EQ(walk_forward(h), model) << "op " << op;
    }
  }
  ASSERT_EQ(walk_forward(h), model);
  ASSERT_EQ(ix_shutdown(), 1);
  ASSERT_EQ(ix_init(5, 64), 1);
  h = ix_open(dir.file("t.idx").c_str(), compare_first_two);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(walk_forward(h), model);
  EXPECT_EQ(walk_backward(h), model);
  EXPECT_TRUE(ix_check(h).empty());
}

}  // namespace
}  // namespace vorsa
