// The index checker accepts every tree the tree writer lays out and finds each targeted
// corruption, one finding for each.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/index/tree_fixture.h"

namespace vorsa {
namespace {

using testing::TreeShape;
using testing::TreeTest;

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += "\n  " + p;
  return out;
}

struct SoundShape {
  const char* name;
  int entries;
  TreeShape shape;
};

class CheckAccepts : public TreeTest, public ::testing::WithParamInterface<SoundShape> {};

// Through a pool of 4 buffers: the checker must not hold more than a block or two pinned.
TEST_P(CheckAccepts, TreesOfTheWriter) {
  const SoundShape& c = GetParam();
  IndexHandle* h = open(testing::sample_entries(c.entries), c.shape, 4);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(problems(h), std::vector<std::string>{}) << joined(problems(h));
  EXPECT_EQ(ix_check(h), std::vector<std::string>{});
}

TreeShape shape(std::int16_t block_size, double fill, int max_entries, int free_blocks) {
  TreeShape s;
  s.block_size = block_size;
  s.fill = fill;
  s.max_entries = max_entries;
  s.free_blocks = free_blocks;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CheckAccepts,
    ::testing::Values(SoundShape{"Empty", 0, shape(512, 1, 0, 0)}, SoundShape{"EmptyWithFreeBlocks", 0, shape(64, 1, 0, 3)},
                      SoundShape{"OneEntry", 1, shape(64, 1, 0, 0)}, SoundShape{"RootLeaf", 20, shape(512, 1, 0, 1)},
                      SoundShape{"Block64", 300, shape(64, 1, 0, 2)}, SoundShape{"Block100HalfFull", 300, shape(100, 0.5, 0, 4)},
                      SoundShape{"NarrowNodes", 200, shape(512, 1, 2, 0)}, SoundShape{"Block2048", 2000, shape(2048, 0.7, 0, 1)}),
    [](const ::testing::TestParamInfo<SoundShape>& info) { return std::string(info.param.name); });

// Corruptions of one base tree: block size 100, four entries per node, three levels, three
// free blocks. Leaf L1 holds (key000, 10/20/30), (key001, 10); leaf L2 starts with
// (key001, 20), and branch B1's entry 0 is its separator.
class CheckFinds : public TreeTest {
 protected:
  void SetUp() override {
    std::vector<testing::Pair> pairs;
    for (int k = 0; k < 15; ++k)
      for (RecordAddress a : {10, 20, 30}) pairs.emplace_back("key" + std::string(k < 10 ? "00" : "0") + std::to_string(k), a);
    h = open(testing::tree_entries(pairs), shape(100, 1, 4, 3));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(image.levels.size(), 3u);
    ASSERT_GE(image.levels[1].size(), 2u);
    leaf1 = image.levels[0][0];
    leaf2 = image.levels[0][1];
    leaf3 = image.levels[0][2];
    branch1 = image.levels[1][0];
    free1 = image.header.free_head;
    free2 = free1 + 1;
    free3 = free1 + 2;
    ASSERT_EQ(problems(h), std::vector<std::string>{});
  }

  // Changes block n as the cache holds it.
  void edit(std::int32_t n, const std::function<void(std::uint8_t*)>& change) {
    std::uint8_t* b = ix_get(h, n);
    ASSERT_NE(b, nullptr);
    change(b);
    ASSERT_EQ(ix_release_changed(h, b), 1);
  }

  IndexHandle* h = nullptr;
  std::int32_t leaf1 = 0, leaf2 = 0, leaf3 = 0, branch1 = 0, free1 = 0, free2 = 0, free3 = 0;
};

TEST_F(CheckFinds, EachCorruptionOnceUnderItsRule) {
  struct Case {
    const char* what;
    int rule;
    std::function<void()> corrupt;
  };
  const Case cases[] = {
      {"header check word", 1, [&] { edit(0, [](std::uint8_t* b) { b[24] ^= 1; }); }},
      {"last_block past the file end", 1, [&] { h->file->last_block += 2; }},
      {"last_block far past the file end", 1, [&] { h->file->last_block = 0x7FFFFFF0; }},
      {"last_block the largest block number", 1, [&] { h->file->last_block = 0x7FFFFFFF; }},
      {"negative last_block", 1, [&] { h->file->last_block = -4; }},
      {"entry count past the block", 2, [&] { edit(leaf1, [](std::uint8_t* b) { set_node_count(b, 11); }); }},
      {"key_start inside the entries", 2, [&] { edit(leaf1, [](std::uint8_t* b) { set_node_key_start(b, 40); }); }},
      {"key past the block end", 2, [&] { edit(leaf1, [](std::uint8_t* b) { set_entry_key_length(b, 0, 90); }); }},
      {"leaf without entries", 2, [&] { edit(leaf3, [](std::uint8_t* b) { set_node_count(b, 0); }); }},
      {"gap in the key area", 3,
       [&] { edit(leaf1, [](std::uint8_t* b) { set_entry_key_offset(b, 3, entry_key_offset(b, 3) - 1); }); }},
      {"shared key bytes read with another length", 3,
       [&] { edit(leaf2, [](std::uint8_t* b) { set_entry_key_length(b, 1, 5); }); }},
      {"entries out of order", 4, [&] {
         edit(leaf1, [](std::uint8_t* b) {
           set_entry_address(b, 1, 30);
           set_entry_address(b, 2, 20);
         });
       }},
      {"leaf entry above the next separator", 5,
       [&] { edit(leaf1, [](std::uint8_t* b) { set_entry_address(b, 3, 25); }); }},
      {"separator above its subtree", 5, [&] { edit(branch1, [](std::uint8_t* b) { set_entry_address(b, 0, 25); }); }},
      {"broken leaf chain", 6, [&] { edit(leaf2, [](std::uint8_t* b) { set_node_prev(b, 0); }); }},
      {"broken branch chain", 6, [&] { edit(branch1, [](std::uint8_t* b) { set_node_next(b, 0); }); }},
      {"first_leaf", 6, [&] { h->file->first_leaf = leaf2; }},
      {"last_leaf", 6, [&] { h->file->last_leaf = leaf1; }},
      {"tree_height too large", 7, [&] { h->file->tree_height += 1; }},
      {"tree_height too small", 7, [&] { h->file->tree_height -= 1; }},
      {"free chain loop", 9, [&] { edit(free3, [this](std::uint8_t* b) { set_node_prev(b, free1); }); }},
      {"free block not marked free", 9, [&] { edit(free2, [](std::uint8_t* b) { set_node_leftmost(b, 5); }); }},
      {"free chain leaves the file", 9, [&] { edit(free3, [this](std::uint8_t* b) { set_node_prev(b, free3 + 9); }); }},
      {"block lost from the free chain", 10, [&] { h->file->free_head = free2; }},
      {"blocks side by side lost from the free chain", 10, [&] { h->file->free_head = 0; }},
      {"tree block on the free chain", 10, [&] { edit(free3, [this](std::uint8_t* b) { set_node_prev(b, leaf2); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ix_shutdown();
    image.write(path());
    ASSERT_EQ(ix_init(8, 100), 1);
    h = another_handle();
    ASSERT_NE(h, nullptr);
    c.corrupt();
    const std::vector<std::string> found = problems(h, IxSeparators::at_or_below);
    ASSERT_EQ(found.size(), 1u) << joined(found);
    EXPECT_EQ(found[0].rfind("rule " + std::to_string(c.rule) + ":", 0), 0u) << found[0];
  }
}

// Blocks side by side that belong nowhere are one finding that names the run.
TEST_F(CheckFinds, RunOfLostBlocksIsOneFinding) {
  h->file->free_head = 0;
  EXPECT_EQ(problems(h, IxSeparators::at_or_below),
            std::vector<std::string>{"rule 10: blocks " + std::to_string(free1) + " to " + std::to_string(free3) +
                                     " are neither in the tree nor on the free chain"});
}

// A separator between the last entry of the left child and the first entry of its own child
// keeps every subtree inside its separators; only the exact mode finds it is not a copy.
TEST_F(CheckFinds, SeparatorThatIsNoCopyOnlyInExactMode) {
  edit(branch1, [](std::uint8_t* b) { set_entry_address(b, 0, 15); });
  EXPECT_EQ(ix_check(h), std::vector<std::string>{});
  const std::vector<std::string> found = problems(h, IxSeparators::exact);
  ASSERT_EQ(found.size(), 1u) << joined(found);
  EXPECT_EQ(found[0].rfind("rule 8:", 0), 0u) << found[0];
}

// Pointers that cut a subtree off or reach one twice give several findings; the first names
// the pointer, and the checker does not follow it.
TEST_F(CheckFinds, ChildPointersOutOfRangeOrReachedTwice) {
  edit(branch1, [this](std::uint8_t* b) { set_entry_child(b, 0, h->file->last_block + 7); });
  std::vector<std::string> found = ix_check(h);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("rule 2: block " + std::to_string(branch1) + ": child"), std::string::npos) << joined(found);

  edit(branch1, [this](std::uint8_t* b) { set_entry_child(b, 0, leaf1); });
  found = ix_check(h);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(joined(found).find("block " + std::to_string(leaf1) + " is reached more than once"), std::string::npos)
      << joined(found);
}

TEST_F(CheckFinds, ClosedHandle) {
  IndexHandle* other = another_handle();
  ASSERT_EQ(ix_close(other), 1);
  EXPECT_EQ(ix_check(other).size(), 1u);
}


// Random bytes of random blocks overwritten, a few at a time: the checker reads only what it
// has bounds-checked and ends (the sanitizer build turns any stray read into a failure).
TEST_F(TreeTest, CheckSurvivesRandomDamage) {
  for (std::int16_t block_size : {64, 100}) {
    SCOPED_TRACE(block_size);
    if (ix_manager.pool != nullptr) ix_shutdown();
    IndexHandle* h = open(testing::sample_entries(120), shape(block_size, 1, 0, 2));
    ASSERT_NE(h, nullptr);
    std::mt19937 rng(static_cast<unsigned>(block_size));
    int found = 0;
    for (int round = 0; round < 300; ++round) {
      const auto block = static_cast<std::int32_t>(1 + rng() % image.header.last_block);
      std::uint8_t* data = ix_get(h, block);
      ASSERT_NE(data, nullptr);
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int c = 0; c < changes; ++c) {
        // Mostly the header and entries, where damage matters most.
        const int offset = static_cast<int>(rng() % (rng() % 2 ? 40 : block_size));
        data[offset] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
      }
      ASSERT_EQ(ix_release_changed(h, data), 1);
      found += ix_check(h).empty() ? 0 : 1;
      // Put the block back.
      data = ix_get(h, block);
      ASSERT_NE(data, nullptr);
      std::copy(image.block(block), image.block(block) + block_size, data);
      ASSERT_EQ(ix_release_changed(h, data), 1);
    }
    EXPECT_GT(found, 100);
    EXPECT_EQ(ix_check(h), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vorsa
