/*
 * Drives a block pool through its calls and checks the results three ways: the pool's own linked
 * list, the bytes on disk and the number of I/O calls. The usual path is to create a pool,
 * register a file with it, get blocks (which pins them), release them, unregister the file and
 * destroy the pool. That order matters at the end, because unregistering after the pool is gone
 * returns -1. Status codes, the pin count and the injected I/O failure are shared by the whole
 * process, so tests reset them or measure against a starting value.
 */
#include <gtest/gtest.h>

#include "engine/cache/block_cache.h"
#include "engine/cache/cache_internal.h"
#include "engine/cache/cache_test_support.h"
#include "engine/platform/file_io.h"

namespace vorsa {
namespace {

using testing::block_fill;
using testing::TempDir;

// Counts pinned buffers too, since they stay linked in the list while they are lent out.
int buffer_count(const BlockPool* pool) {
  int n = 0;
  for (const BlockBuffer* b = pool->lru; b != nullptr; b = b->next) ++n;
  return n;
}

// Walks the list both ways and checks that the links agree with the two ends.
bool list_consistent(const BlockPool* pool) {
  const BlockBuffer* last = nullptr;
  for (const BlockBuffer* b = pool->lru; b != nullptr; b = b->next) {
    if (b->prev != last) return false;
    last = b;
  }
  // For an empty list the loop never runs, so this also demands that the mru end is null.
  return last == pool->mru;
}

TEST(Pool, CreateGrowAndShrinkCountBuffers) {
  BlockPool* pool = bc_create_pool(64, 3);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->buffer_size, 64);
  EXPECT_EQ(buffer_count(pool), 3);
  EXPECT_EQ(bc_grow(pool, 2), 2);
  EXPECT_EQ(buffer_count(pool), 5);
  EXPECT_EQ(bc_shrink(pool, 4), 4);
  EXPECT_EQ(buffer_count(pool), 1);
  EXPECT_TRUE(list_consistent(pool));
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(Pool, NoBuffersMeansNothingCanBeLent) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 2);
  BlockPool* pool = bc_create_pool(32, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->lru, nullptr);
  CachedFile* file = bc_register(path.c_str(), pool);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(bc_get(file, 1), nullptr);
  // Registering works without buffers; it is the get that fails, with status 3 because no buffer
  // can be lent.
  EXPECT_EQ(bc_error, 3);
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(Pool, ShrinkRemovesOnlyUnpinnedBuffers) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 3);
  BlockPool* pool = bc_create_pool(32, 4);
  CachedFile* file = bc_register(path.c_str(), pool);
  std::uint8_t* one = bc_get(file, 1);
  std::uint8_t* two = bc_get(file, 2);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);

  // Asking for more than can go is no error: of 4 buffers 2 are pinned, so 2 are freed and the
  // status stays 0.
  EXPECT_EQ(bc_shrink(pool, 10), 2);
  EXPECT_EQ(bc_error, 0);
  EXPECT_EQ(buffer_count(pool), 2);
  EXPECT_TRUE(list_consistent(pool));
  EXPECT_EQ(one[5], block_fill(1));  // the pinned buffers are untouched
  EXPECT_EQ(two[5], block_fill(2));

  EXPECT_EQ(bc_release_clean(file, one), 1);
  EXPECT_EQ(bc_release_clean(file, two), 1);
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(Pool, ShrinkWritesDirtyBuffersBackBeforeFreeingThem) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 2);
  BlockPool* pool = bc_create_pool(32, 1);
  CachedFile* file = bc_register(path.c_str(), pool);
  std::uint8_t* data = bc_get(file, 1);
  data[3] = 'z';
  // Releasing with 0 leaves the change in the buffer only, so the disk still holds the old byte
  // until the buffer is written back.
  ASSERT_EQ(bc_release(file, data, 0), 1);

  EXPECT_EQ(bc_shrink(pool, 1), 1);
  EXPECT_EQ(testing::disk_block(dir, "f", 32, 1)[3], 'z');
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(Pool, DestroyWritesDirtyBlocksAndFreesPinnedBuffers) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 3);
  BlockPool* pool = bc_create_pool(32, 3);
  CachedFile* file = bc_register(path.c_str(), pool);
  std::uint8_t* dirty = bc_get(file, 1);
  dirty[0] = 'd';
  ASSERT_EQ(bc_release(file, dirty, 0), 1);
  ASSERT_NE(bc_get(file, 2), nullptr);  // left pinned on purpose

  EXPECT_EQ(bc_destroy_pool(pool), 1);
  EXPECT_EQ(testing::disk_block(dir, "f", 32, 1)[0], 'd');
  // The file outlives its pool but can no longer lend blocks.
  EXPECT_EQ(bc_get(file, 1), nullptr);
  EXPECT_EQ(bc_error, 1);
  EXPECT_EQ(bc_unregister(file), -1);
  EXPECT_EQ(bc_error, 1);
}

TEST(Pool, DestroyGivesBackThePinsOfTheBuffersItFrees) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 3);
  // The count takes no pool argument, so the test compares against this baseline instead of zero.
  const int pinned_before = bc_pinned_now();
  BlockPool* pool = bc_create_pool(32, 3);
  CachedFile* file = bc_register(path.c_str(), pool);
  ASSERT_NE(bc_get(file, 1), nullptr);  // left pinned on purpose
  ASSERT_NE(bc_get(file, 1), nullptr);  // pins nest
  ASSERT_NE(bc_get(file, 2), nullptr);
  // Counts pinned buffers, not pins: three gets on two blocks add 2.
  ASSERT_EQ(bc_pinned_now(), pinned_before + 2);

  EXPECT_EQ(bc_destroy_pool(pool), 1);
  // The freed buffers are pinned no more: the count the index manager grows its pool by is
  // back where it was.
  EXPECT_EQ(bc_pinned_now(), pinned_before);
  EXPECT_EQ(bc_unregister(file), -1);
}

TEST(Pool, DestroyReportsAFailedWriteBackAndStillFreesEverything) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 3);
  BlockPool* pool = bc_create_pool(32, 2);
  CachedFile* file = bc_register(path.c_str(), pool);
  // Releasing block 1 before block 2 makes block 1 the least recently used, and two buffers hold
  // both without eviction.
  for (std::int32_t block : {1, 2}) {
    std::uint8_t* data = bc_get(file, block);
    data[0] = 'w';
    ASSERT_EQ(bc_release(file, data, 0), 1);
  }
  // Armed only after the blocks are loaded, so the first I/O call to fail is the write-back inside
  // the destroy.
  host_fail_io_at(1);
  EXPECT_EQ(bc_destroy_pool(pool), -1);
  host_fail_io_at(0);
  EXPECT_EQ(bc_error, 4);
  // A destroy that returns -1 has still removed the pool, so the pointer must not be used
  // afterwards.
  EXPECT_FALSE(bc_pool_registered(pool));
  // Block 1, the least recently used, failed; block 2 was still written.
  EXPECT_EQ(testing::disk_block(dir, "f", 32, 1)[0], block_fill(1));
  EXPECT_EQ(testing::disk_block(dir, "f", 32, 2)[0], 'w');
  EXPECT_EQ(bc_unregister(file), -1);
}

// The pointer refers to a destroyed pool, so each call must look it up before reading through it.
// Clearing bc_error each time proves that the status comes from the call just made.
TEST(Pool, OperationsOnAnUnregisteredPoolReportStatusOne) {
  BlockPool* pool = bc_create_pool(32, 1);
  ASSERT_EQ(bc_destroy_pool(pool), 1);

  bc_error = 0;
  EXPECT_EQ(bc_grow(pool, 1), 0);
  EXPECT_EQ(bc_error, 1);
  bc_error = 0;
  EXPECT_EQ(bc_shrink(pool, 1), 0);
  EXPECT_EQ(bc_error, 1);
  bc_error = 0;
  EXPECT_EQ(bc_destroy_pool(pool), -1);
  EXPECT_EQ(bc_error, 1);
  bc_error = 0;
  EXPECT_EQ(bc_register("/nonexistent", pool), nullptr);
  EXPECT_EQ(bc_error, 1);
}

// Reuse order: the victim is the least recently used unpinned buffer. A get that hits the
// cache does no I/O, so the number of I/O calls tells which blocks are still held.
TEST(Pool, VictimIsTheLeastRecentlyUsedBuffer) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 4);
  BlockPool* pool = bc_create_pool(32, 2);
  CachedFile* file = bc_register(path.c_str(), pool);
  // Returns nothing because ASSERT macros need a void function; a failure leaves only this lambda,
  // not the test.
  auto touch = [&](std::int32_t block) {
    std::uint8_t* data = bc_get(file, block);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(bc_release_clean(file, data), 1);
  };
  // The probe is itself a use: it makes the block most recently used and, on a miss, evicts
  // another one.
  auto cached = [&](std::int32_t block) {
    host_reset_io_count();
    touch(block);
    return host_io_calls() == 0;
  };
  touch(1);
  touch(2);
  touch(1);  // block 2 is now the least recently used
  touch(3);  // evicts block 2
  EXPECT_TRUE(list_consistent(pool));
  EXPECT_TRUE(cached(1));
  EXPECT_TRUE(cached(3));
  // Checked last because the miss loads block 2 and evicts block 1. Asked first, it would make the
  // check of block 1 fail as well.
  EXPECT_FALSE(cached(2));
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

}  // namespace
}  // namespace vorsa
