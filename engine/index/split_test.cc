// Node split on 64-byte blocks: which part keeps the new entry, where the split point
// falls, shared key bytes on both sides, and where the new node's block comes from.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/index/deletion_fixture.h"

namespace vorsa::testing {
namespace {

using SplitTest = IndexTest;

std::vector<std::string> keys_in(const std::vector<std::uint8_t>& node) {
  std::vector<std::string> out;
  for (int i = 0; i < node_count(node.data()); ++i)
    out.emplace_back(reinterpret_cast<const char*>(entry_key(node.data(), i)), entry_key_length(node.data(), i));
  return out;
}

int insert(IndexHandle* h, const std::string& key, RecordAddress address = 1) {
  return ix_insert(h, key.data(), static_cast<std::uint16_t>(key.size()), address, 1);
}

TEST_F(SplitTest, SplitPointBalancesBytesAndTheNewEntryGoesWhereItBelongs) {
  const std::string long_key(30, 'z');
  struct Case {
    std::vector<std::string> full;
    std::string key;
    std::vector<std::string> left, right;
  };
  const std::vector<Case> cases = {
      // At the end: entries join the new node while that brings the sizes closer.
      {{"aa", "bb", "cc", "dd"}, "zz", {"aa", "bb"}, {"cc", "dd", "zz"}},
      // At the end, long: moving an entry would not bring the sizes closer.
      {{"aa", "bb"}, long_key, {"aa", "bb"}, {long_key}},
      // At the front: the old node keeps the new entry and the split point moves up.
      {{"bb", "cc", "dd", "ee"}, "aa", {"aa", "bb", "cc"}, {"dd", "ee"}},
      // In the middle, equal halves: the old node keeps it.
      {{"aa", "bb", "dd", "ee"}, "cc", {"aa", "bb", "cc"}, {"dd", "ee"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    IndexHandle* h = open_empty(64);
    for (const std::string& k : c.full) ASSERT_EQ(insert(h, k), 1);
    ASSERT_EQ(h->file->tree_height, 1);
    const std::int32_t old = h->file->root_block;
    ASSERT_EQ(insert(h, c.key), 1);
    ASSERT_EQ(h->file->tree_height, 2);
    EXPECT_EQ(keys_in(node(h, old)), c.left);
    EXPECT_EQ(keys_in(node(h, h->file->last_leaf)), c.right);
    expect_sound(h);
    ix_shutdown();
  }
}

TEST_F(SplitTest, EqualKeysOnBothSidesEachKeepACopy) {
  IndexHandle* h = open_empty(64);
  // Five entries of one key share two key bytes: 42 of the 48 bytes; a sixth overflows.
  for (RecordAddress a = 1; a <= 6; ++a) ASSERT_EQ(insert(h, a % 2 ? "kk" : "KK", a), 1);
  ASSERT_EQ(h->file->tree_height, 2);
  for (std::int32_t b : {h->file->first_leaf, h->file->last_leaf}) {
    const std::vector<std::uint8_t> leaf = node(h, b);
    EXPECT_EQ(node_key_start(leaf.data()), 62) << "block " << b;
    for (int i = 0; i < node_count(leaf.data()); ++i) EXPECT_EQ(entry_key_offset(leaf.data(), i), 62);
  }
  std::vector<Pair> expected;
  for (RecordAddress a = 1; a <= 6; ++a) expected.emplace_back("kk", a);
  EXPECT_EQ(walk_forward(h), expected);
  expect_sound(h);
}

TEST_F(SplitTest, NewNodesComeFromTheFreeChainBeforeTheFileGrows) {
  std::vector<TreeEntry> entries;
  for (const char* k : {"aa", "bb", "cc", "dd"}) entries.push_back(tree_entry(k, 1));
  TreeShape shape;
  shape.block_size = 64;
  shape.free_blocks = 2;
  const TreeImage image = write_tree(dir.file("t.idx"), entries, shape);
  ASSERT_EQ(image.header.tree_height, 1);
  const std::int32_t first_free = image.header.free_head;
  const std::int32_t second_free = node_prev(image.block(first_free));
  ASSERT_NE(second_free, 0);
  const auto size = std::filesystem::file_size(dir.file("t.idx"));
  ASSERT_EQ(ix_init(8, 64), 1);
  IndexHandle* h = ix_open(dir.file("t.idx").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(insert(h, "ee"), 1);  // the leaf splits and a root goes above: two blocks
  EXPECT_EQ(h->file->free_head, 0);
  EXPECT_EQ(h->file->last_block, image.header.last_block);
  EXPECT_EQ(h->file->last_leaf, first_free);
  EXPECT_EQ(h->file->root_block, second_free);
  EXPECT_EQ(std::filesystem::file_size(dir.file("t.idx")), size);
  // With the chain empty, the next block is appended and on disk at once.
  for (char c = 'f'; h->file->last_block == image.header.last_block && c <= 'z'; ++c)
    ASSERT_EQ(insert(h, std::string(2, c)), 1);
  EXPECT_EQ(h->file->last_block, image.header.last_block + 1);
  EXPECT_EQ(std::filesystem::file_size(dir.file("t.idx")), size + 64);
  expect_sound(h);
}

// Leaf level of the tree: each leaf's keys as their first letter and length.
std::vector<std::string> leaf_shapes(IndexHandle* h) {
  std::vector<std::string> out;
  for (std::int32_t b = h->file->first_leaf; b != 0;) {
    const std::vector<std::uint8_t> leaf = IndexTest::node(h, b);
    std::string keys;
    for (int i = 0; i < node_count(leaf.data()); ++i) {
      if (!keys.empty()) keys += ",";
      keys += static_cast<char>(*entry_key(leaf.data(), i)) + std::to_string(entry_key_length(leaf.data(), i));
    }
    out.push_back(keys);
    b = node_next(leaf.data());
  }
  return out;
}

// In blocks of 32,767 bytes the sizes the split loops add up can pass 32,767: held as signed
// 16-bit numbers they wrap below zero, do not count as room or more, and the split point moves
// on, so that the part with the new entry splits once more.
TEST_F(SplitTest, SizesPastSixteenBitsWrapInTheSplitLoops) {
  struct Case {
    const char* what;
    std::vector<std::string> full;  // the root leaf before
    std::string key;                // the entry that makes it split
    std::vector<std::string> leaves;
  };
  const std::string a(16700, 'a'), b(16000, 'b'), c(16800, 'c'), k(16000, 'k'), m(16800, 'm'), n(10000, 'n');
  const std::string d(11000, 'd'), e(11000, 'e'), f(11000, 'f');
  const std::vector<Case> cases = {
      // to the high side: 16,808 + 16,008 wraps, so b joins c in the new node, which splits again
      {"high side, wrapped", {a, b}, c, {"a16700", "b16000", "c16800"}},
      // to the low side: 16,008 + 16,808 wraps, so m stays with k in the old node, which splits again
      {"low side, wrapped", {m, n}, k, {"k16000", "m16800", "n10000"}},
      // sums that stay below 32,768 split once, where the sizes come closest
      {"high side, in range", {d, e}, f, {"d11000", "e11000,f11000"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    IndexHandle* h = open_empty(32767);
    for (const std::string& key : t.full) ASSERT_EQ(insert(h, key), 1);
    ASSERT_EQ(h->file->tree_height, 1);
    ASSERT_EQ(insert(h, t.key), 1);
    EXPECT_EQ(leaf_shapes(h), t.leaves);
    expect_sound(h);
    ix_shutdown();
  }
}

}  // namespace
}  // namespace vorsa::testing
