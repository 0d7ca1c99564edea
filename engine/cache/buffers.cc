// Lending blocks out and taking them back: bc_get, bc_new, bc_release, bc_release_clean,
// bc_release_unchanged.
#include <cassert>
#include <cstring>

#include "engine/cache/cache_internal.h"

namespace vorsa {
namespace {

// Buffers with a pin count above 0, across all pools, and the most there were at once since
// the last bc_reset_pin_peak (a measure for tests of how many buffers an operation needs).
int pinned_now = 0;
int pin_peak = 0;

std::uint8_t* pin(BlockPool* pool, BlockBuffer* buffer) {
  if (buffer->pin_count++ == 0 && ++pinned_now > pin_peak) pin_peak = pinned_now;
  bc_move_to_mru(pool, buffer);
  return buffer->data;
}

// The buffer behind a pointer the caller got from bc_get or bc_new, with one pin taken off.
BlockBuffer* unpin(std::uint8_t* data) {
  BlockBuffer* buffer = bc_buffer_of(data);
  assert(buffer->data == data);
  assert(buffer->pin_count > 0);  // every release matches one get
  if (buffer->pin_count > 0 && --buffer->pin_count == 0) --pinned_now;
  return buffer;
}

}  // namespace

void bc_drop_pins(BlockBuffer* buffer) {
  if (buffer->pin_count > 0) --pinned_now;
  buffer->pin_count = 0;
}

int bc_pinned_now() { return pinned_now; }
int bc_pin_peak() { return pin_peak; }
void bc_reset_pin_peak() { pin_peak = pinned_now; }

bool bc_last_get_loaded = false;

// Fails (none) with bc_error 8 or 1 for an unregistered file or pool, 3 when no buffer can be
// lent, 4 when the block cannot be read; after a failed read the victim stays in the pool,
// clean and unassigned. On success bc_error is 0, or 4 when a write-back failed on the way to
// the victim.

namespace {

// A block not in the pool: read into a victim, which then holds it. None with bc_error 3 or 4.
// Kept out of line, so that a get that finds its block in the pool stays short.
[[gnu::noinline]] BlockBuffer* load(CachedFile* file, BlockPool* pool, std::int32_t block) {
  BlockBuffer* buffer = bc_take_victim(pool);
  if (buffer == nullptr) return nullptr;
  if (!bc_read_block(file->descriptor, block, file->block_size, buffer->data)) {
    bc_error = 4;
    return nullptr;
  }
  bc_assign(pool, buffer, file->descriptor, block, file->block_size);
  buffer->matches_file = true;
  return buffer;
}

}  // namespace

std::uint8_t* bc_get(CachedFile* file, std::int32_t block) {
  bc_error = 0;
  if (!bc_check_file(file)) return nullptr;
  BlockPool* pool = file->pool;
  BlockBuffer* buffer = bc_lookup(pool, file->descriptor, block);
  bc_last_get_loaded = buffer == nullptr;
  if (buffer == nullptr && (buffer = load(file, pool, block)) == nullptr) return nullptr;
  return pin(pool, buffer);
}

// Fails as bc_get does, without the read. A copy of the block left in another buffer (a block
// read or made earlier) is dropped first: the new, zeroed block supersedes it, and a block
// must never be held by two buffers.
std::uint8_t* bc_new(CachedFile* file, std::int32_t block) {
  bc_error = 0;
  if (!bc_check_file(file)) return nullptr;
  BlockPool* pool = file->pool;
  if (BlockBuffer* stale = bc_lookup(pool, file->descriptor, block); stale != nullptr) {
    assert(stale->pin_count == 0);  // nobody may hold a block that is being made anew
    bc_forget(pool, stale);
  }
  BlockBuffer* buffer = bc_take_victim(pool);
  if (buffer == nullptr) return nullptr;
  bc_assign(pool, buffer, file->descriptor, block, file->block_size);
  buffer->matches_file = false;  // clean, but not the file's bytes until it is written
  std::memset(buffer->data, 0, static_cast<std::size_t>(pool->buffer_size));
  return pin(pool, buffer);
}

// Fails (-1) with bc_error 8 or 1 without touching the buffer, or with 4 when write_now is
// set and the write fails: the pin is then given back and the buffer keeps its place in the
// list, marked dirty, since its bytes now differ from the disk; a later flush or reuse
// writes them.
int bc_release(CachedFile* file, std::uint8_t* data, int write_now) {
  bc_error = 0;
  if (!bc_check_file(file)) return -1;
  BlockBuffer* buffer = unpin(data);
  if (write_now != 0) {
    if (!bc_write_back(buffer)) {
      buffer->dirty = 1;
      bc_error = 4;
      return -1;
    }
  } else {
    buffer->dirty = 1;
  }
  bc_move_to_mru(file->pool, buffer);
  return 1;
}

// Fails (-1) with bc_error 8 or 1 without touching the buffer. Leaves the dirty flag alone.
int bc_release_unchanged(CachedFile* file, std::uint8_t* data) {
  bc_error = 0;
  if (!bc_check_file(file)) return -1;
  BlockBuffer* buffer = unpin(data);
  bc_move_to_mru(file->pool, buffer);
  return 1;
}

// Fails as bc_release_unchanged does, without touching the buffer. The caller may have changed
// the bytes, so they no longer count as the file's: no copy of them is kept below the pool.
int bc_release_clean(CachedFile* file, std::uint8_t* data) {
  if (bc_release_unchanged(file, data) != 1) return -1;
  bc_buffer_of(data)->matches_file = false;
  return 1;
}

}  // namespace vorsa
