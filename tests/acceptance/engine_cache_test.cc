// Acceptance: the block cache's buffer list order and its status after operations whose
// inner steps fail.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cache/block_cache.h"
#include "engine/platform/file_io.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

constexpr std::int16_t kBlock = 32;

class CacheOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file of 8 blocks of 32 bytes; block n is filled with the byte n.
    std::vector<unsigned char> bytes(8 * kBlock);
    for (int n = 0; n < 8; ++n)
      for (int i = 0; i < kBlock; ++i) bytes[static_cast<std::size_t>(n * kBlock + i)] = static_cast<unsigned char>(n);
    bytes[0] = kBlock;
    bytes[1] = 0;
    dir_.write("f", bytes);
    pool_ = bc_create_pool(kBlock, 3);
    ASSERT_NE(pool_, nullptr);
    file_ = bc_register(dir_.file("f").c_str(), pool_);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    host_fail_io_at(0);
    if (file_ != nullptr) bc_unregister(file_);
    bc_destroy_pool(pool_);
  }

  // Block numbers of the buffers from the least to the most recently used end; the walk back
  // must give the same list reversed.
  std::vector<int> order() {
    std::vector<int> forward, backward;
    for (BlockBuffer* b = pool_->lru; b != nullptr; b = b->next) forward.push_back(b->block);
    for (BlockBuffer* b = pool_->mru; b != nullptr; b = b->prev) backward.insert(backward.begin(), b->block);
    EXPECT_EQ(forward, backward) << "the two directions of the buffer list disagree";
    return forward;
  }
  std::uint8_t* get(int n) {
    std::uint8_t* d = bc_get(file_, n);
    EXPECT_NE(d, nullptr) << "block " << n;
    return d;
  }

  testing::TempDir dir_;
  BlockPool* pool_ = nullptr;
  CachedFile* file_ = nullptr;
};

TEST_F(CacheOrder, EveryGetNewAndReleaseMovesItsBufferToTheMostRecentlyUsedEnd) {
  EXPECT_EQ(order(), (std::vector<int>{-1, -1, -1}));
  for (int n : {1, 2, 3}) ASSERT_EQ(bc_release_clean(file_, get(n)), 1);
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
  std::uint8_t* one = get(1);
  EXPECT_EQ(one[5], 1);
  EXPECT_EQ(order(), (std::vector<int>{2, 3, 1}));
  std::uint8_t* two = get(2);
  EXPECT_EQ(order(), (std::vector<int>{3, 1, 2}));
  ASSERT_EQ(bc_release(file_, one, 0), 1);  // dirty now
  EXPECT_EQ(order(), (std::vector<int>{3, 2, 1}));
  ASSERT_EQ(bc_release_clean(file_, two), 1);
  EXPECT_EQ(order(), (std::vector<int>{3, 1, 2}));
  // New buffers join at the least recently used end and are the first taken.
  ASSERT_EQ(bc_grow(pool_, 1), 1);
  EXPECT_EQ(order(), (std::vector<int>{-1, 3, 1, 2}));
  ASSERT_EQ(bc_release_clean(file_, get(4)), 1);
  EXPECT_EQ(order(), (std::vector<int>{3, 1, 2, 4}));
  std::uint8_t* fresh = bc_new(file_, 6);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 4, 6}));
  ASSERT_EQ(bc_release_clean(file_, fresh), 1);
  // Block 1 is the victim now and is dirty: it is written back before its buffer is reused.
  ASSERT_EQ(bc_release_clean(file_, get(5)), 1);
  EXPECT_EQ(order(), (std::vector<int>{2, 4, 6, 5}));
  EXPECT_EQ(bc_error, 0);
}

TEST_F(CacheOrder, FailedWriteNowKeepsTheBuffersPlaceAndDirtyFlag) {
  for (int n : {1, 2}) ASSERT_EQ(bc_release_clean(file_, get(n)), 1);
  std::uint8_t* one = get(1);
  one[3] = 0x77;
  std::uint8_t* two = get(2);
  EXPECT_EQ(order(), (std::vector<int>{-1, 1, 2}));
  host_fail_io_at(1);
  EXPECT_EQ(bc_release(file_, one, 1), -1);
  EXPECT_EQ(bc_error, 4);
  EXPECT_EQ(order(), (std::vector<int>{-1, 1, 2}));
  ASSERT_EQ(bc_release_clean(file_, two), 1);
  EXPECT_EQ(bc_error, 0);
  EXPECT_EQ(pool_->lru->next->pin_count, 0);
  EXPECT_EQ(pool_->lru->next->dirty, 1);
  ASSERT_EQ(bc_flush(file_), 1);
  EXPECT_EQ(dir_.read("f")[static_cast<std::size_t>(kBlock + 3)], 0x77);
}

TEST_F(CacheOrder, ShrinkReportsSuccessAfterAFailedWriteBackAndStillRemovesWhatItCan) {
  for (int n : {1, 2, 3}) {
    std::uint8_t* d = get(n);
    d[4] = static_cast<std::uint8_t>(0x40 + n);
    ASSERT_EQ(bc_release(file_, d, 0), 1);
  }
  host_fail_io_at(1);  // block 1's write-back fails: it is skipped, then written on the next round
  EXPECT_EQ(bc_shrink(pool_, 3), 3);
  EXPECT_EQ(bc_error, 0);
  EXPECT_EQ(pool_->lru, nullptr);
  EXPECT_EQ(pool_->mru, nullptr);
  const std::vector<unsigned char> disk = dir_.read("f");
  for (int n : {1, 2, 3}) EXPECT_EQ(disk[static_cast<std::size_t>(n * kBlock + 4)], 0x40 + n) << "block " << n;
}

TEST_F(CacheOrder, GetAfterAFailedReadSucceedsWithStatusZero) {
  host_fail_io_at(1);
  EXPECT_EQ(bc_get(file_, 1), nullptr);
  EXPECT_EQ(bc_error, 4);
  EXPECT_EQ(order(), (std::vector<int>{-1, -1, -1}));
  std::uint8_t* d = get(1);
  EXPECT_EQ(bc_error, 0);
  EXPECT_EQ(d[7], 1);
  EXPECT_EQ(bc_release_clean(file_, d), 1);
}

TEST_F(CacheOrder, ReadingPastTheEndOfTheFileFails) {
  EXPECT_EQ(bc_get(file_, 8), nullptr);
  EXPECT_EQ(bc_error, 4);
  EXPECT_EQ(bc_get(file_, -1), nullptr);
  EXPECT_EQ(bc_error, 4);
}

}  // namespace
}  // namespace vorsa
