/*
 * Drives the index manager's start, stop and pool-size calls and checks their results against the
 * global operation, error and cause codes and against the buffers counted in the pool itself. This
 * state is process-wide, so a test must begin without a pool, and the tests that start the manager
 * in a loop shut it down at the end of each pass. The two tests of shutdown with open handles also
 * change last_block in memory and read the files back, which shows which headers were written.
 */
#include <gtest/gtest.h>

#include "engine/cache/block_cache.h"
#include "engine/index/index_internal.h"
#include "engine/platform/file_io.h"
#include "engine/testing/index_files.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

using testing::TempDir;

// Walks the pool's own list instead of using buffer_count, so a count that drifts from the real
// pool shows up. The pool must exist.
int pool_buffers() {
  int n = 0;
  for (const BlockBuffer* b = ix_manager.pool->lru; b != nullptr; b = b->next) ++n;
  return n;
}

// Each test starts and leaves the manager uninitialised.
class Manager : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a pool left by
  // another.
  void SetUp() override { ASSERT_EQ(ix_manager.pool, nullptr); }
  void TearDown() override {
    // Disarmed before the shutdown below, or a fault still set by a test that stopped early could
    // hit the shutdown's own writes.
    host_fail_io_at(0);
    if (ix_manager.pool != nullptr) ix_shutdown();
  }
};

TEST_F(Manager, InitAppliesDefaultsAndMinimums) {
  struct Case {
    std::int16_t count, size;
    std::int16_t want_count, want_size;
  };
  // Zero selects the defaults, 5 and 512, while other counts below 4 rise to 4. A block size that
  // is too small goes to the default, not to the minimum: 26 is accepted, but 25 becomes 512.
  const Case cases[] = {
      {0, 0, 5, 512},     {2, 20, 4, 512},  {7, 1024, 7, 1024}, {4, 26, 4, 26},
      {4, 25, 4, 512},    {-3, -1, 4, 512}, {3, 0, 4, 512},     {0, 2048, 5, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ix_init(" << c.count << ", " << c.size << ")");
    // Marker values that show whether a successful init touches the pair.
    ix_error = 77;
    ix_cause = 78;
    ASSERT_EQ(ix_init(c.count, c.size), 1);
    EXPECT_EQ(ix_last_op, 1);
    EXPECT_EQ(ix_error, 77);  // success leaves the pair alone
    EXPECT_EQ(ix_cause, 78);
    EXPECT_EQ(ix_buffer_count(), c.want_count);
    // Checked right after its getter, because each getter overwrites ix_last_op with its own code.
    EXPECT_EQ(ix_last_op, 21);
    EXPECT_EQ(ix_block_size(), c.want_size);
    EXPECT_EQ(ix_last_op, 22);
    EXPECT_EQ(ix_manager.pool->buffer_size, c.want_size);
    EXPECT_EQ(pool_buffers(), c.want_count);
    // Without this the next case's ix_init would fail with (4, 4).
    ASSERT_EQ(ix_shutdown(), 1);
  }
}

TEST_F(Manager, SecondInitFailsAndKeepsTheFirstPool) {
  ASSERT_EQ(ix_init(6, 1024), 1);
  BlockPool* first = ix_manager.pool;
  EXPECT_EQ(ix_init(0, 0), -1);
  EXPECT_EQ(ix_last_op, 1);
  EXPECT_EQ(ix_error, 4);
  EXPECT_EQ(ix_cause, 4);
  EXPECT_EQ(ix_manager.pool, first);
  EXPECT_EQ(ix_buffer_count(), 6);
  EXPECT_EQ(ix_block_size(), 1024);
}

TEST_F(Manager, EveryOperationBeforeInitFails) {
  struct Case {
    const char* name;
    int (*call)();
    int result;
    std::int16_t op, error, cause;
  };
  // The two getters are the exception: before init they return 0, record their operation code and
  // report no error. A null handle from ix_open is mapped to -1 to fit the table.
  const Case cases[] = {
      {"shutdown", [] { return ix_shutdown(); }, -1, 2, 3, 3},
      {"add buffers", [] { return ix_add_buffers(3); }, 0, 23, 4, 3},
      {"remove buffers", [] { return ix_remove_buffers(1); }, 0, 24, 4, 3},
      {"open", [] { return ix_open("/nonexistent", nullptr) == nullptr ? -1 : 1; }, -1, 6, 2, 3},
      {"block size", [] { return static_cast<int>(ix_block_size()); }, 0, 22, 0, 0},
      {"buffer count", [] { return static_cast<int>(ix_buffer_count()); }, 0, 21, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case because the getters leave the pair as it was, and the previous case's
    // failure would still be there.
    ix_error = ix_cause = 0;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(ix_last_op, c.op);
    EXPECT_EQ(ix_error, c.error);
    EXPECT_EQ(ix_cause, c.cause);
  }
}

TEST_F(Manager, AddBuffersGrowsThePoolAndTheCount) {
  ASSERT_EQ(ix_init(0, 0), 1);
  EXPECT_EQ(ix_add_buffers(20), 20);
  EXPECT_EQ(ix_last_op, 23);
  EXPECT_EQ(ix_buffer_count(), 25);
  EXPECT_EQ(pool_buffers(), 25);
  EXPECT_EQ(ix_manager.pool->buffer_size, 512);
}

TEST_F(Manager, RemoveBuffersKeepsAtLeastFour) {
  struct Case {
    std::int16_t count, remove, removed;
  };
  // With 5 buffers, removing 3 would leave 2, so the request is cut to 5 - 4 = 1. With 9, removing
  // 2 leaves 7 and is granted in full.
  const Case cases[] = {{5, 3, 1}, {4, 1, 0}, {9, 2, 2}, {9, 9, 5}, {6, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " buffers, remove " << c.remove);
    ASSERT_EQ(ix_init(c.count, 0), 1);
    ix_error = ix_cause = 0;
    EXPECT_EQ(ix_remove_buffers(c.remove), c.removed);
    EXPECT_EQ(ix_last_op, 24);
    // Holds for the shortened requests too: removing fewer than asked is not reported as a
    // failure.
    EXPECT_EQ(ix_error, 0);
    EXPECT_EQ(ix_buffer_count(), c.count - c.removed);
    EXPECT_EQ(pool_buffers(), c.count - c.removed);
    ASSERT_EQ(ix_shutdown(), 1);
  }
}

TEST_F(Manager, RemoveBuffersSkipsPinnedBuffersAndCountsOnlyThoseRemoved) {
  TempDir dir;
  std::vector<unsigned char> bytes = testing::empty_index_bytes(512);
  bytes.resize(6 * 512, 0);  // five more blocks to pin
  dir.write("x.idx", bytes);
  ASSERT_EQ(ix_init(8, 512), 1);
  IndexHandle* h = ix_open(dir.file("x.idx").c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  std::uint8_t* pinned[5];
  // Blocks 1 to 5 are held at once, which leaves 8 - 5 = 3 buffers free to go.
  for (int i = 0; i < 5; ++i) ASSERT_NE(pinned[i] = bc_get(h->file->cached, i + 1), nullptr);

  // The minimum alone would allow this request, since 8 - 4 = 4; here the pins are the limit.
  EXPECT_EQ(ix_remove_buffers(4), 3);  // only three buffers are unpinned
  EXPECT_EQ(ix_buffer_count(), 5);
  EXPECT_EQ(pool_buffers(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bc_release_clean(h->file->cached, pinned[i]), 1);
  // With nothing pinned the minimum is the limit again: 5 buffers less 4 leaves 1 to remove.
  EXPECT_EQ(ix_remove_buffers(4), 1);  // down to the minimum of four
  EXPECT_EQ(ix_buffer_count(), 4);
  EXPECT_EQ(ix_close(h), 1);
}

TEST_F(Manager, ShutdownForgetsTheSettingsAndAllowsANewInit) {
  ASSERT_EQ(ix_init(7, 1024), 1);
  // Stale values that a successful shutdown must clear, unlike a successful init, which keeps
  // them.
  ix_error = ix_cause = 9;
  EXPECT_EQ(ix_shutdown(), 1);
  EXPECT_EQ(ix_last_op, 2);
  EXPECT_EQ(ix_error, 0);
  EXPECT_EQ(ix_cause, 0);
  EXPECT_EQ(ix_manager.pool, nullptr);
  EXPECT_EQ(ix_block_size(), 0);
  EXPECT_EQ(ix_buffer_count(), 0);
  EXPECT_EQ(ix_init(0, 0), 1);
  // The default, not the 1024 of the earlier init, so no setting outlives the shutdown.
  EXPECT_EQ(ix_block_size(), 512);
}

// A header read back from disk, as the bytes a fresh empty index of that size would hold with
// last_block set to the given value.
std::vector<unsigned char> header_with_last_block(std::int16_t block_size, std::int32_t last_block) {
  std::vector<unsigned char> bytes = testing::empty_index_bytes(block_size);
  // Sets a single byte, so it suits only values from 0 to 255.
  bytes[6] = static_cast<unsigned char>(last_block);
  testing::seal_index_header(bytes);
  return {bytes.begin(), bytes.begin() + 26};
}

TEST_F(Manager, ShutdownClosesEveryHandleAndWritesEveryHeader) {
  TempDir dir;
  testing::write_empty_index(dir.file("a.idx"), 512);
  testing::write_empty_index(dir.file("b.idx"), 512);
  ASSERT_EQ(ix_init(0, 0), 1);
  IndexHandle* a1 = ix_open(dir.file("a.idx").c_str(), nullptr);
  IndexHandle* a2 = ix_open(dir.file("a.idx").c_str(), nullptr);
  IndexHandle* b = ix_open(dir.file("b.idx").c_str(), nullptr);
  ASSERT_TRUE(a1 && a2 && b);
  // Changed in memory only, so the new values can reach the disk only if closing the handles
  // writes the headers.
  a1->file->last_block = 3;
  b->file->last_block = 4;

  EXPECT_EQ(ix_shutdown(), 1);
  EXPECT_EQ(ix_manager.handles, nullptr);
  EXPECT_EQ(ix_manager.files, nullptr);
  std::vector<unsigned char> a_bytes = dir.read("a.idx"), b_bytes = dir.read("b.idx");
  EXPECT_EQ(std::vector<unsigned char>(a_bytes.begin(), a_bytes.begin() + 26), header_with_last_block(512, 3));
  EXPECT_EQ(std::vector<unsigned char>(b_bytes.begin(), b_bytes.begin() + 26), header_with_last_block(512, 4));
}

TEST_F(Manager, ShutdownTakesOffAHandleWhoseCloseFailsAndReportsTheFirstFailure) {
  TempDir dir;
  testing::write_empty_index(dir.file("a.idx"), 512);
  testing::write_empty_index(dir.file("b.idx"), 512);
  ASSERT_EQ(ix_init(0, 0), 1);
  IndexHandle* a = ix_open(dir.file("a.idx").c_str(), nullptr);
  IndexHandle* b = ix_open(dir.file("b.idx").c_str(), nullptr);
  ASSERT_TRUE(a && b);
  a->file->last_block = 3;
  b->file->last_block = 4;
  // b is at the front of the registry and closes first: its header is the first write.
  host_fail_io_at(1);

  // The result is -1 although the teardown runs to its end: the first failure is kept while the
  // remaining handle is closed and the pool destroyed.
  EXPECT_EQ(ix_shutdown(), -1);
  host_fail_io_at(0);
  EXPECT_EQ(ix_last_op, 2);
  EXPECT_EQ(ix_error, 8);  // writing the header
  EXPECT_EQ(ix_cause, 8);
  EXPECT_EQ(ix_manager.pool, nullptr);
  EXPECT_EQ(ix_manager.handles, nullptr);
  EXPECT_EQ(ix_manager.files, nullptr);
  // The handle on a.idx closes after the failed one, and its header must still be written.
  std::vector<unsigned char> a_bytes = dir.read("a.idx");
  EXPECT_EQ(std::vector<unsigned char>(a_bytes.begin(), a_bytes.begin() + 26), header_with_last_block(512, 3));
  EXPECT_EQ(ix_init(0, 0), 1);
}

}  // namespace
}  // namespace vorsa
