#include <gtest/gtest.h>

#include <cstring>

#include "engine/cache/block_cache.h"
#include "engine/cache/cache_internal.h"
#include "engine/cache/cache_test_support.h"
#include "engine/platform/file_io.h"

namespace vorsa {
namespace {

using testing::block_fill;
using testing::disk_block;
using testing::open_descriptors;
using testing::TempDir;

TEST(CachedFile, RegisterReadsTheBlockSizeFromTheFile) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 48, 2);
  BlockPool* pool = bc_create_pool(64, 1);
  CachedFile* file = bc_register(path.c_str(), pool);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(bc_error, 0);
  EXPECT_EQ(file->block_size, 48);
  EXPECT_EQ(file->pool, pool);
  std::uint8_t* data = bc_get(file, 1);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], block_fill(1));  // block 1 starts at byte 48
  EXPECT_EQ(bc_release_clean(file, data), 1);
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(CachedFile, RegisterFailuresLeaveNoFileOpen) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;  // empty name below: no file at all
    bool exists;
    std::int16_t status;
  };
  const Case cases[] = {
      {"missing file", {}, false, 4},
      {"empty file", {}, true, 4},
      {"one byte", {0x20}, true, 4},
      {"block size zero", {0x00, 0x00, 1, 2}, true, 4},
      {"negative block size", {0x00, 0x80, 1, 2}, true, 4},
      {"block size above the buffer size", {65, 0}, true, 7},
  };
  TempDir dir;
  BlockPool* pool = bc_create_pool(64, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) dir.write("f", c.bytes);
    else std::filesystem::remove(dir.file("f"));
    int before = open_descriptors();
    EXPECT_EQ(bc_register(dir.file("f").c_str(), pool), nullptr);
    EXPECT_EQ(bc_error, c.status);
    EXPECT_EQ(open_descriptors(), before);
  }
  EXPECT_EQ(bc_register(nullptr, pool), nullptr);  // no path: the file cannot be opened
  EXPECT_EQ(bc_error, 4);
  dir.write("f", {64, 0});  // equal to the buffer size is accepted
  CachedFile* file = bc_register(dir.file("f").c_str(), pool);
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(CachedFile, FlushWritesOnlyThisFilesDirtyBlocksPinnedOrNot) {
  TempDir dir;
  std::string a = testing::write_block_file(dir, "a", 32, 3);
  std::string b = testing::write_block_file(dir, "b", 32, 3);
  BlockPool* pool = bc_create_pool(32, 4);
  CachedFile* fa = bc_register(a.c_str(), pool);
  CachedFile* fb = bc_register(b.c_str(), pool);
  std::uint8_t* pinned = bc_get(fa, 1);
  pinned[1] = 'p';
  std::uint8_t* released = bc_get(fa, 2);
  released[1] = 'r';
  ASSERT_EQ(bc_release(fa, released, 0), 1);
  std::uint8_t* other = bc_get(fb, 1);
  other[1] = 'o';
  ASSERT_EQ(bc_release(fb, other, 0), 1);
  // A pinned block counts as changed once it has been released as changed before.
  ASSERT_EQ(bc_release(fa, pinned, 0), 1);
  ASSERT_EQ(bc_get(fa, 1), pinned);

  EXPECT_EQ(bc_flush(fa), 1);
  EXPECT_EQ(disk_block(dir, "a", 32, 1)[1], 'p');
  EXPECT_EQ(disk_block(dir, "a", 32, 2)[1], 'r');
  EXPECT_EQ(disk_block(dir, "b", 32, 1)[1], block_fill(1));
  EXPECT_EQ(bc_buffer_of(pinned)->dirty, 0);

  EXPECT_EQ(bc_release_clean(fa, pinned), 1);
  EXPECT_EQ(bc_unregister(fa), 1);
  EXPECT_EQ(bc_unregister(fb), 1);
  EXPECT_EQ(disk_block(dir, "b", 32, 1)[1], 'o');
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(CachedFile, FlushGoesOnAfterAFailedWrite) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 3);
  BlockPool* pool = bc_create_pool(32, 2);
  CachedFile* file = bc_register(path.c_str(), pool);
  for (std::int32_t block : {1, 2}) {
    std::uint8_t* data = bc_get(file, block);
    data[1] = 'w';
    ASSERT_EQ(bc_release(file, data, 0), 1);
  }
  host_fail_io_at(1);
  EXPECT_EQ(bc_flush(file), -1);
  host_fail_io_at(0);
  EXPECT_EQ(bc_error, 4);
  EXPECT_EQ(disk_block(dir, "f", 32, 2)[1], 'w');
  EXPECT_EQ(bc_flush(file), 1);  // the failed one stayed dirty
  EXPECT_EQ(disk_block(dir, "f", 32, 1)[1], 'w');
  EXPECT_EQ(bc_unregister(file), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

TEST(CachedFile, UnregisterWithAPinnedBlockFailsButClosesTheFile) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 3);
  BlockPool* pool = bc_create_pool(32, 2);
  int before = open_descriptors();
  CachedFile* file = bc_register(path.c_str(), pool);
  std::uint8_t* data = bc_get(file, 1);
  ASSERT_NE(data, nullptr);
  data[1] = 'p';
  EXPECT_EQ(bc_unregister(file), -1);
  EXPECT_EQ(bc_error, 6);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_FALSE(bc_file_registered(file));
  EXPECT_EQ(bc_destroy_pool(pool), 1);  // frees the buffer left pinned
}

TEST(CachedFile, UnregisterReportsAFailedClose) {
  TempDir dir;
  std::string path = testing::write_block_file(dir, "f", 32, 3);
  BlockPool* pool = bc_create_pool(32, 2);
  int before = open_descriptors();
  CachedFile* file = bc_register(path.c_str(), pool);
  host_fail_io_at(1);  // nothing is dirty, so the close is the first I/O call
  EXPECT_EQ(bc_unregister(file), -1);
  host_fail_io_at(0);
  EXPECT_EQ(bc_error, 4);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_FALSE(bc_file_registered(file));
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

// Descriptors are reused by the host. A buffer left behind by an unregistration that could
// not finish cleanly must never be taken for a block of the next file given that descriptor.
TEST(CachedFile, BlocksOfAClosedFileAreNeverTakenForALaterFilesBlocks) {
  struct Case {
    const char* name;
    bool leave_pinned;    // a pinned block stops the unregistration with status 6
    bool fail_flush;      // a dirty block that cannot be written stops it with status 4
    std::int16_t status;
  };
  const Case cases[] = {
      {"pinned block", true, false, 6},
      {"failed flush", false, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string a = testing::write_block_file(dir, "a", 32, 3);
    std::string b = testing::write_block_file(dir, "b", 32, 3);
    BlockPool* pool = bc_create_pool(32, 3);
    CachedFile* fa = bc_register(a.c_str(), pool);
    std::int16_t descriptor = fa->descriptor;
    std::uint8_t* data = bc_get(fa, 1);
    std::memset(data, 'A', 32);
    if (!c.leave_pinned) {
      ASSERT_EQ(bc_release(fa, data, 0), 1);
    }
    if (c.fail_flush) host_fail_io_at(1);
    EXPECT_EQ(bc_unregister(fa), -1);
    host_fail_io_at(0);
    EXPECT_EQ(bc_error, c.status);

    CachedFile* fb = bc_register(b.c_str(), pool);
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(fb->descriptor, descriptor);  // the host did reuse it
    std::uint8_t* got = bc_get(fb, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[1], block_fill(1));
    EXPECT_NE(got, data);
    EXPECT_EQ(bc_release_clean(fb, got), 1);
    EXPECT_EQ(bc_flush(fb), 1);
    EXPECT_EQ(bc_unregister(fb), 1);
    EXPECT_EQ(bc_destroy_pool(pool), 1);
    // Nothing of the first file ever reached the second.
    EXPECT_EQ(disk_block(dir, "b", 32, 1), testing::filled(32, block_fill(1)));
  }
}

// Blocks that left the pool clean are kept below it for their descriptor. Once the file is
// unregistered none of them may answer a read of the next file the host opens under the same
// descriptor, whether that file is registered with the pool or read directly.
TEST(CachedFile, BlocksKeptBelowThePoolDieWithTheirFile) {
  TempDir dir;
  const std::string a = testing::write_block_file(dir, "a", 32, 4);
  std::vector<unsigned char> other = testing::filled(32 * 4, 'z');
  other[0] = 32;
  other[1] = 0;
  dir.write("b", other);
  BlockPool* pool = bc_create_pool(32, 1);
  CachedFile* fa = bc_register(a.c_str(), pool);
  ASSERT_NE(fa, nullptr);
  const int descriptor = fa->descriptor;
  for (std::int32_t block : {1, 2, 3}) {  // the one buffer passes 1 and 2 on below the pool
    std::uint8_t* data = bc_get(fa, block);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(bc_release_clean(fa, data), 1);
  }
  ASSERT_EQ(bc_unregister(fa), 1);

  const int fd = host_open(dir.file("b").c_str());
  ASSERT_EQ(fd, descriptor) << "the host did not reuse the descriptor; the test shows nothing";
  std::vector<unsigned char> read(32);
  EXPECT_EQ(host_read_at(fd, 32, read.data(), 32), 32);
  EXPECT_EQ(read, testing::filled(32, 'z'));
  ASSERT_EQ(host_close(fd), 0);

  CachedFile* fb = bc_register(dir.file("b").c_str(), pool);
  ASSERT_NE(fb, nullptr);
  ASSERT_EQ(fb->descriptor, descriptor);
  std::uint8_t* data = bc_get(fb, 2);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[1], 'z');
  EXPECT_EQ(bc_release_clean(fb, data), 1);
  EXPECT_EQ(bc_unregister(fb), 1);
  EXPECT_EQ(bc_destroy_pool(pool), 1);
}

}  // namespace
}  // namespace vorsa
