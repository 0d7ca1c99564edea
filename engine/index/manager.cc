// The index manager's process-wide state and settings: starting and stopping the manager,
// its block size and buffer count, and growing or shrinking its one block pool.
#include <cassert>

#include "engine/index/index_internal.h"

namespace vorsa {

std::int16_t ix_last_op = 0;
std::int16_t ix_error = 0;
std::int16_t ix_cause = 0;
IndexManager ix_manager{};

namespace {

constexpr std::int16_t kOpInit = 1;
constexpr std::int16_t kOpShutdown = 2;
constexpr std::int16_t kOpBufferCount = 21;
constexpr std::int16_t kOpBlockSize = 22;
constexpr std::int16_t kOpAddBuffers = 23;
constexpr std::int16_t kOpRemoveBuffers = 24;

constexpr std::int16_t kDefaultBufferCount = 5;
constexpr std::int16_t kDefaultBlockSize = 512;
constexpr std::int16_t kMinimumBufferCount = 4;
// A block must hold the index file header.
constexpr std::int16_t kMinimumBlockSize = kIndexHeaderSize;

bool initialised() { return ix_manager.pool != nullptr; }

// Takes a handle whose ix_close failed off all the same: the handle record goes, and with the
// file's last handle the file is unregistered and its record freed, whatever they report.
void force_close(IndexHandle* h) {
  IndexFile* f = h->file;
  list_remove(ix_manager.handles, h);
  delete h;
  if (!list_contains(ix_manager.files, f) || --f->ref_count > 0) return;
  if (f->cached != nullptr) bc_unregister(f->cached);
  f->cached = nullptr;
  ix_free_file(f);
}

}  // namespace

int ix_fail(std::int16_t error, std::int16_t cause) {
  // A block that was read but holds no sound node is a damaged file, not a failed read.
  if (cause == 6 && ix_last_get_damaged) cause = kCauseNodeDamaged;
  ix_last_get_damaged = false;
  ix_error = error;
  ix_cause = cause;
  return -1;
}

// Fails with (4, 4) while initialised, changing nothing, or (4, 5) when the pool cannot be
// made. Success leaves ix_error and ix_cause as they were.
int ix_init(std::int16_t buffer_count, std::int16_t block_size) {
  ix_last_op = kOpInit;
  if (initialised()) return ix_fail(4, 4);
  if (buffer_count == 0) buffer_count = kDefaultBufferCount;
  if (block_size == 0) block_size = kDefaultBlockSize;
  if (buffer_count < kMinimumBufferCount) buffer_count = kMinimumBufferCount;
  if (block_size < kMinimumBlockSize) block_size = kDefaultBlockSize;
  BlockPool* pool = bc_create_pool(block_size, buffer_count);
  if (pool == nullptr) return ix_fail(4, 5);
  ix_manager.pool = pool;
  ix_manager.block_size = block_size;
  ix_manager.buffer_count = buffer_count;
  return 1;
}

// Closes every handle, newest first, then destroys the pool (writing every dirty block).
// A handle whose close fails is taken off anyway, so the manager always ends uninitialised;
// the first failure's pair is reported with -1. Before ix_init: (3, 3).
int ix_shutdown() {
  ix_last_op = kOpShutdown;
  ix_error = ix_cause = 0;
  if (!initialised()) return ix_fail(3, 3);
  KeptFailure kept;
  while (IndexHandle* h = ix_manager.handles) {
    if (ix_close(h) != 1) {
      kept.keep_current();
      if (list_contains(ix_manager.handles, h)) force_close(h);
    }
    ix_last_op = kOpShutdown;
  }
  assert(ix_manager.files == nullptr);
  if (bc_destroy_pool(ix_manager.pool) != 1) kept.keep(5, 4);
  ix_manager.pool = nullptr;
  ix_manager.block_size = 0;
  ix_manager.buffer_count = 0;
  ix_error = ix_cause = 0;
  return kept.finish();
}

std::int16_t ix_block_size() {
  ix_last_op = kOpBlockSize;
  return ix_manager.block_size;
}

std::int16_t ix_buffer_count() {
  ix_last_op = kOpBufferCount;
  return ix_manager.buffer_count;
}

// The number added; fewer than n sets (4, 5). Before ix_init: 0 with (4, 3).
int ix_add_buffers(std::int16_t n) {
  ix_last_op = kOpAddBuffers;
  if (!initialised()) {
    ix_fail(4, 3);
    return 0;
  }
  int added = bc_grow(ix_manager.pool, n);
  if (added < n) ix_fail(4, 5);
  ix_manager.buffer_count = static_cast<std::int16_t>(ix_manager.buffer_count + added);
  return added;
}

// The number removed: never so many that fewer than 4 buffers stay, and only unpinned
// buffers go. Removing fewer than asked sets no status. Before ix_init: 0 with (4, 3).
int ix_remove_buffers(std::int16_t n) {
  ix_last_op = kOpRemoveBuffers;
  if (!initialised()) {
    ix_fail(4, 3);
    return 0;
  }
  int wanted = n;
  if (ix_manager.buffer_count - wanted < kMinimumBufferCount) wanted = ix_manager.buffer_count - kMinimumBufferCount;
  int removed = bc_shrink(ix_manager.pool, wanted);
  ix_manager.buffer_count = static_cast<std::int16_t>(ix_manager.buffer_count - removed);
  return removed;
}

}  // namespace vorsa
