// The pool's buffer index: lookups stay right while buffers are lent, reused, made anew,
// forgotten with their file, and while the pool grows and shrinks around them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "engine/cache/block_cache.h"
#include "engine/cache/cache_internal.h"
#include "engine/cache/cache_test_support.h"

namespace vorsa {
namespace {

using testing::block_fill;
using testing::TempDir;

constexpr std::int16_t kBlockSize = 32;
constexpr int kBlocks = 600;

// Every assigned buffer is found under its identity, and a block that no buffer holds is not.
void expect_index_matches_list(BlockPool* pool, const CachedFile* file) {
  for (BlockBuffer* b = pool->lru; b != nullptr; b = b->next) {
    if (b->descriptor == -1) continue;
    EXPECT_EQ(bc_lookup(pool, b->descriptor, b->block), b) << "block " << b->block;
  }
  EXPECT_EQ(bc_lookup(pool, file->descriptor, kBlocks + 7), nullptr);
}

// Random gets, changes and releases against a model of every block's first byte, while the
// pool grows from 4 to 1,000 buffers and shrinks back; the disk agrees with the model at the end.
TEST(BufferIndex, LookupsFollowReuseGrowthAndShrinking) {
  TempDir dir;
  const std::string path = testing::write_block_file(dir, "f", kBlockSize, kBlocks);
  BlockPool* pool = bc_create_pool(kBlockSize, 4);
  ASSERT_NE(pool, nullptr);
  CachedFile* file = bc_register(path.c_str(), pool);
  ASSERT_NE(file, nullptr);

  std::map<std::int32_t, unsigned char> model;  // first byte of each block changed so far
  auto expected = [&](std::int32_t block) {
    auto found = model.find(block);
    return found != model.end() ? found->second : block_fill(block);
  };
  std::mt19937 random(7);
  const std::pair<int, int> phases[] = {{0, 300}, {36, 600}, {960, 3000}, {-990, 600}, {0, 300}};
  for (const auto& [growth, steps] : phases) {
    if (growth > 0) {
      ASSERT_EQ(bc_grow(pool, growth), growth);
    } else if (growth < 0) {
      ASSERT_EQ(bc_shrink(pool, -growth), -growth);
    }
    for (int step = 0; step < steps; ++step) {
      const std::int32_t block = 1 + static_cast<std::int32_t>(random() % (kBlocks - 1));
      const unsigned action = random() % 8;
      std::uint8_t* data = action == 0 ? bc_new(file, block) : bc_get(file, block);
      ASSERT_NE(data, nullptr) << "step " << step;
      if (action == 0) {
        model[block] = 0;  // a block made anew starts zeroed
      } else {
        ASSERT_EQ(data[0], expected(block)) << "block " << block << ", step " << step;
      }
      if (action <= 3) {
        data[0] = static_cast<unsigned char>(random());
        model[block] = data[0];
        ASSERT_EQ(bc_release(file, data, 0), 1);
      } else {
        ASSERT_EQ(bc_release_clean(file, data), 1);
      }
    }
    expect_index_matches_list(pool, file);
  }
  ASSERT_EQ(bc_flush(file), 1);
  for (std::int32_t block = 1; block < kBlocks; ++block)
    ASSERT_EQ(testing::disk_block(dir, "f", kBlockSize, block)[0], expected(block)) << "block " << block;
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

// The host hands the next file the descriptor of the one unregistered; none of the old file's
// blocks may be found under it.
TEST(BufferIndex, UnregisteredFileLeavesNothingUnderItsDescriptor) {
  TempDir dir;
  const std::string first = testing::write_block_file(dir, "a", kBlockSize, 8);
  std::vector<unsigned char> other = testing::filled(kBlockSize * 8, 'z');
  other[0] = kBlockSize;
  other[1] = 0;
  dir.write("b", other);
  BlockPool* pool = bc_create_pool(kBlockSize, 64);
  ASSERT_NE(pool, nullptr);
  CachedFile* a = bc_register(first.c_str(), pool);
  ASSERT_NE(a, nullptr);
  const std::int16_t descriptor = a->descriptor;
  for (std::int32_t block = 1; block < 8; ++block) {
    std::uint8_t* data = bc_get(a, block);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(bc_release_clean(a, data), 1);
  }
  ASSERT_EQ(bc_unregister(a), 1);
  CachedFile* b = bc_register(dir.file("b").c_str(), pool);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->descriptor, descriptor) << "the host did not reuse the descriptor; the test shows nothing";
  for (std::int32_t block = 1; block < 8; ++block) {
    std::uint8_t* data = bc_get(b, block);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 'z') << "block " << block;
    ASSERT_EQ(bc_release_clean(b, data), 1);
  }
  EXPECT_EQ(bc_unregister(b), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

}  // namespace
}  // namespace vorsa
