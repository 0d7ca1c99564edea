#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/cache/block_cache.h"
#include "engine/cache/cache_internal.h"
#include "engine/cache/cache_test_support.h"
#include "engine/platform/file_io.h"

namespace vorsa {
namespace {

using testing::block_fill;
using testing::disk_block;
using testing::filled;
using testing::TempDir;

constexpr std::int16_t kBlock = 32;

// A file of 6 blocks of 32 bytes registered with a pool of `buffers` buffers.
class Buffers : public ::testing::Test {
 protected:
  void open(int buffers, std::int16_t buffer_size = kBlock) {
    path_ = testing::write_block_file(dir_, "f", kBlock, 6);
    pool_ = bc_create_pool(buffer_size, static_cast<std::int16_t>(buffers));
    ASSERT_NE(pool_, nullptr);
    file_ = bc_register(path_.c_str(), pool_);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    host_fail_io_at(0);
    if (file_ != nullptr && bc_file_registered(file_)) bc_unregister(file_);
    if (pool_ != nullptr && bc_pool_registered(pool_)) bc_destroy_pool(pool_);
  }
  // Gets a block, stores `byte` over its first 4 bytes and releases it as changed.
  void change(std::int32_t block, unsigned char byte) {
    std::uint8_t* data = bc_get(file_, block);
    ASSERT_NE(data, nullptr);
    std::memset(data, byte, 4);
    ASSERT_EQ(bc_release(file_, data, 0), 1);
  }
  unsigned char on_disk(std::int32_t block) { return disk_block(dir_, "f", kBlock, block)[1]; }

  TempDir dir_;
  std::string path_;
  BlockPool* pool_ = nullptr;
  CachedFile* file_ = nullptr;
};

TEST_F(Buffers, GetReadsTheBlockAtItsPosition) {
  open(2);
  std::uint8_t* data = bc_get(file_, 3);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(bc_error, 0);
  EXPECT_EQ(std::vector<unsigned char>(data, data + kBlock), filled(kBlock, block_fill(3)));
  EXPECT_EQ(bc_release_clean(file_, data), 1);
}

TEST_F(Buffers, PinsNestAndNeedOneReleaseEach) {
  open(1);
  std::uint8_t* first = bc_get(file_, 1);
  std::uint8_t* second = bc_get(file_, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  ASSERT_EQ(bc_release_clean(file_, first), 1);

  EXPECT_EQ(bc_get(file_, 2), nullptr);  // still pinned once
  EXPECT_EQ(bc_error, 3);
  ASSERT_EQ(bc_release_clean(file_, second), 1);
  std::uint8_t* other = bc_get(file_, 2);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other[1], block_fill(2));
  EXPECT_EQ(bc_release_clean(file_, other), 1);
}

TEST_F(Buffers, EveryBufferPinnedRefusesGetAndNewAndChangesNothing) {
  open(2);
  std::uint8_t* one = bc_get(file_, 1);
  std::uint8_t* two = bc_get(file_, 2);
  one[0] = 'x';
  host_reset_io_count();

  EXPECT_EQ(bc_get(file_, 3), nullptr);
  EXPECT_EQ(bc_error, 3);
  EXPECT_EQ(bc_new(file_, 6), nullptr);
  EXPECT_EQ(bc_error, 3);
  EXPECT_EQ(host_io_calls(), 0);
  EXPECT_EQ(one[0], 'x');
  EXPECT_EQ(two[1], block_fill(2));
  // A block already held is still lent.
  EXPECT_EQ(bc_get(file_, 2), two);
  EXPECT_EQ(bc_release_clean(file_, two), 1);
  EXPECT_EQ(bc_release_clean(file_, two), 1);
  EXPECT_EQ(bc_release(file_, one, 1), 1);
}

// A block released as changed reaches the disk only through one of these.
struct WriteBackCase {
  const char* name;
  void (*trigger)(CachedFile* file, BlockPool* pool);
};

TEST_F(Buffers, ChangedBlockReachesDiskOnlyWhenWrittenBack) {
  const WriteBackCase cases[] = {
      {"buffer reused",
       [](CachedFile* file, BlockPool*) {
         std::uint8_t* data = bc_get(file, 4);
         bc_release_clean(file, data);
       }},
      {"file flushed", [](CachedFile* file, BlockPool*) { EXPECT_EQ(bc_flush(file), 1); }},
      {"file unregistered", [](CachedFile* file, BlockPool*) { EXPECT_EQ(bc_unregister(file), 1); }},
      {"pool destroyed", [](CachedFile*, BlockPool* pool) { EXPECT_EQ(bc_destroy_pool(pool), 1); }},
  };
  for (const WriteBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    open(1);
    change(1, 'n');
    // Releasing it unchanged afterwards keeps it dirty.
    std::uint8_t* again = bc_get(file_, 1);
    ASSERT_EQ(bc_release_clean(file_, again), 1);
    EXPECT_EQ(on_disk(1), block_fill(1));
    c.trigger(file_, pool_);
    EXPECT_EQ(on_disk(1), 'n');
  }
}

// Bytes changed and handed back clean stay in the pool while it holds the block, are never
// written, and once the buffer is reused the block reads as the file holds it.
TEST_F(Buffers, ChangeReleasedCleanIsGoneOnceTheBufferIsReused) {
  open(1);
  std::uint8_t* data = bc_get(file_, 2);
  ASSERT_NE(data, nullptr);
  std::memset(data, 'u', 4);
  ASSERT_EQ(bc_release_clean(file_, data), 1);
  EXPECT_EQ(bc_error, 0);
  data = bc_get(file_, 2);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[1], 'u');
  ASSERT_EQ(bc_release_clean(file_, data), 1);
  data = bc_get(file_, 3);  // the one buffer goes to block 3
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(bc_release_clean(file_, data), 1);
  EXPECT_EQ(on_disk(2), block_fill(2));
  data = bc_get(file_, 2);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(data, data + kBlock), filled(kBlock, block_fill(2)));
  ASSERT_EQ(bc_release_clean(file_, data), 1);
}

TEST_F(Buffers, ReleaseWithWriteNowWritesAtOnceAndLeavesTheBufferClean) {
  open(1);
  std::uint8_t* data = bc_get(file_, 2);
  data[1] = 'q';
  ASSERT_EQ(bc_release(file_, data, 1), 1);
  EXPECT_EQ(on_disk(2), 'q');
  EXPECT_EQ(bc_buffer_of(data)->dirty, 0);
}

TEST_F(Buffers, FailedWriteNowKeepsTheBlockDirtyForALaterFlush) {
  open(1);
  std::uint8_t* data = bc_get(file_, 2);
  data[1] = 'q';
  host_fail_io_at(1);
  EXPECT_EQ(bc_release(file_, data, 1), -1);
  host_fail_io_at(0);
  EXPECT_EQ(bc_error, 4);
  EXPECT_EQ(bc_buffer_of(data)->pin_count, 0);
  EXPECT_EQ(on_disk(2), block_fill(2));
  EXPECT_EQ(bc_flush(file_), 1);
  EXPECT_EQ(on_disk(2), 'q');
}

TEST_F(Buffers, VictimWhoseWriteBackFailsIsSkippedAndStatusFourRemains) {
  open(2);
  change(1, 'a');  // least recently used, dirty
  change(2, 'b');  // dirty as well; its write-back will succeed
  host_fail_io_at(1);  // the first I/O of the get: writing block 1 back
  std::uint8_t* data = bc_get(file_, 3);
  host_fail_io_at(0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(bc_error, 4);
  EXPECT_EQ(data[1], block_fill(3));
  EXPECT_EQ(on_disk(1), block_fill(1));
  EXPECT_EQ(on_disk(2), 'b');
  ASSERT_EQ(bc_release_clean(file_, data), 1);
  // Block 1 kept its change and still holds it for the next flush.
  EXPECT_EQ(bc_flush(file_), 1);
  EXPECT_EQ(on_disk(1), 'a');
}

TEST_F(Buffers, EveryUnpinnedBufferFailingWriteBackGivesStatusThree) {
  open(1);
  change(1, 'a');
  host_fail_io_at(1);
  EXPECT_EQ(bc_get(file_, 2), nullptr);
  host_fail_io_at(0);
  EXPECT_EQ(bc_error, 3);
  EXPECT_EQ(bc_flush(file_), 1);
  EXPECT_EQ(on_disk(1), 'a');
}

TEST_F(Buffers, FailedReadLeavesNoHalfAssignedBuffer) {
  open(1);
  for (std::int32_t block : {6, -1, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(bc_get(file_, block), nullptr);
    EXPECT_EQ(bc_error, 4);
    EXPECT_EQ(pool_->lru->descriptor, -1);
    EXPECT_EQ(pool_->lru->block, -1);
    EXPECT_EQ(pool_->lru->pin_count, 0);
  }
  // Nothing a failed read left behind is later taken for the block.
  EXPECT_EQ(bc_get(file_, 6), nullptr);
  std::uint8_t* data = bc_get(file_, 5);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[1], block_fill(5));
  EXPECT_EQ(bc_release_clean(file_, data), 1);
}

TEST_F(Buffers, NewFillsTheWholeBufferWithZerosAndAppendsOnWrite) {
  open(1, 64);  // buffers twice the file's block size
  std::uint8_t* data = bc_get(file_, 1);
  std::memset(data, 0xff, 64);
  ASSERT_EQ(bc_release_clean(file_, data), 1);

  std::uint8_t* fresh = bc_new(file_, 6);
  ASSERT_EQ(fresh, data);  // the one buffer, reused
  EXPECT_EQ(bc_error, 0);
  EXPECT_EQ(std::vector<unsigned char>(fresh, fresh + 64), filled(64, 0));
  fresh[1] = 'N';
  ASSERT_EQ(bc_release(file_, fresh, 1), 1);
  EXPECT_EQ(dir_.read("f").size(), 7u * kBlock);
  EXPECT_EQ(on_disk(6), 'N');
}

// A block made anew and handed back unchanged was never written: once its buffer is reused,
// a get reads the block from the file again, the file's bytes inside it and a failed read past
// its end, never the zeros of the abandoned block.
TEST_F(Buffers, NewBlockReleasedUnchangedLeavesNoTraceOnceItsBufferIsReused) {
  struct Case {
    std::int32_t block;
    bool in_file;
  };
  for (const Case c : {Case{2, true}, Case{6, false}}) {
    SCOPED_TRACE(c.block);
    TearDown();
    open(1);
    std::uint8_t* fresh = bc_new(file_, c.block);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(bc_release_clean(file_, fresh), 1);
    std::uint8_t* other = bc_get(file_, 4);  // the one buffer goes to another block
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(bc_release_clean(file_, other), 1);

    std::uint8_t* again = bc_get(file_, c.block);
    if (c.in_file) {
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(bc_error, 0);
      EXPECT_EQ(std::vector<unsigned char>(again, again + kBlock), filled(kBlock, block_fill(c.block)));
      EXPECT_EQ(bc_release_clean(file_, again), 1);
    } else {
      EXPECT_EQ(again, nullptr);
      EXPECT_EQ(bc_error, 4);
    }
    EXPECT_EQ(dir_.read("f").size(), 6u * kBlock);
  }
}

// A block made anew supersedes a copy already in the cache; the old copy is never written.
TEST_F(Buffers, NewDropsAnEarlierCopyOfTheBlock) {
  open(3);
  change(2, 'o');
  std::uint8_t* fresh = bc_new(file_, 2);
  ASSERT_NE(fresh, nullptr);
  fresh[1] = 'N';
  ASSERT_EQ(bc_release(file_, fresh, 0), 1);
  EXPECT_EQ(bc_lookup(pool_, file_->descriptor, 2), bc_buffer_of(fresh));
  EXPECT_EQ(bc_destroy_pool(pool_), 1);
  EXPECT_EQ(on_disk(2), 'N');
  EXPECT_EQ(disk_block(dir_, "f", kBlock, 2)[0], 0);
}

TEST_F(Buffers, UnregisteredFileOrPoolIsRefused) {
  open(1);
  std::uint8_t* data = bc_get(file_, 1);
  ASSERT_EQ(bc_release_clean(file_, data), 1);
  ASSERT_EQ(bc_destroy_pool(pool_), 1);
  EXPECT_EQ(bc_get(file_, 1), nullptr);
  EXPECT_EQ(bc_error, 1);
  EXPECT_EQ(bc_new(file_, 1), nullptr);
  EXPECT_EQ(bc_error, 1);
  EXPECT_EQ(bc_release(file_, data, 0), -1);  // the buffer is gone and is not touched
  EXPECT_EQ(bc_error, 1);
  EXPECT_EQ(bc_release_clean(file_, data), -1);
  EXPECT_EQ(bc_error, 1);
  EXPECT_EQ(bc_flush(file_), -1);
  EXPECT_EQ(bc_error, 1);
  EXPECT_EQ(bc_unregister(file_), -1);
  EXPECT_EQ(bc_error, 1);

  CachedFile* gone = file_;
  bc_error = 0;
  EXPECT_EQ(bc_get(gone, 1), nullptr);
  EXPECT_EQ(bc_error, 8);
  bc_error = 0;
  EXPECT_EQ(bc_new(gone, 1), nullptr);
  EXPECT_EQ(bc_error, 8);
  bc_error = 0;
  EXPECT_EQ(bc_release(gone, data, 1), -1);
  EXPECT_EQ(bc_error, 8);
  bc_error = 0;
  EXPECT_EQ(bc_flush(gone), -1);
  EXPECT_EQ(bc_error, 8);
  bc_error = 0;
  EXPECT_EQ(bc_unregister(gone), -1);
  EXPECT_EQ(bc_error, 8);
}

}  // namespace
}  // namespace vorsa
