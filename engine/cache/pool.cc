// Pools and their buffer lists: creating, growing, shrinking and destroying a pool, the
// least-recently-used order, lookup by identity and victim choice.
#include <cassert>
#include <cstring>
#include <new>

#include "engine/cache/cache_internal.h"

namespace vorsa {

// Links each pool's buffers from lru to mru through next, and back through prev. New buffers enter
// at the lru end, and victims are sought from there. A buffer passes from bc_take_victim, which
// strips its identity, to bc_assign, which gives it a new one; both keep the pool's index matched
// to the list. Growing, shrinking and destroying first look the pool up in bc_pools, so a pool
// must be on that list before it can get buffers. Outcomes are left in the shared bc_error, which
// later calls overwrite.
std::int16_t bc_error = 0;
BlockPool* bc_pools = nullptr;

namespace {

// One allocation holds the buffer header and, right after it, the data area.
BlockBuffer* allocate_buffer(std::int16_t buffer_size) {
  void* raw = ::operator new(sizeof(BlockBuffer) + static_cast<std::size_t>(buffer_size), std::nothrow);
  if (raw == nullptr) return nullptr;
  auto* buffer = new (raw) BlockBuffer{};
  // One header past the start, which is the step bc_buffer_of takes back from a data pointer.
  buffer->data = reinterpret_cast<std::uint8_t*>(buffer + 1);
  buffer->descriptor = -1;
  buffer->block = -1;
  std::memset(buffer->data, 0, static_cast<std::size_t>(buffer_size));
  return buffer;
}

// The buffer was built by placement new in raw memory, so destruction and release are separate
// steps. Neighbours' links are not mended here; unlink first unless the whole list is going.
void free_buffer(BlockBuffer* buffer) {
  buffer->~BlockBuffer();
  ::operator delete(static_cast<void*>(buffer));
}

// In an empty list the buffer becomes both ends, so mru is set as well.
void push_lru(BlockPool* pool, BlockBuffer* buffer) {
  buffer->prev = nullptr;
  buffer->next = pool->lru;
  if (pool->lru != nullptr)
    pool->lru->prev = buffer;
  else
    pool->mru = buffer;
  pool->lru = buffer;
}

void unlink(BlockPool* pool, BlockBuffer* buffer) {
  if (buffer->prev != nullptr)
    buffer->prev->next = buffer->next;
  else
    pool->lru = buffer->next;
  if (buffer->next != nullptr)
    buffer->next->prev = buffer->prev;
  else
    pool->mru = buffer->prev;
  buffer->next = buffer->prev = nullptr;
}

// Files registered with a destroyed pool keep their record; clearing their pool pointer makes
// every later operation on them report the pool as unregistered (status 1), even when a new
// pool is later allocated at the same address.
void detach_files(const BlockPool* pool) {
  for (CachedFile* file = bc_files; file != nullptr; file = file->link)
    if (file->pool == pool) file->pool = nullptr;
}

}  // namespace

bool bc_pool_registered(const BlockPool* pool) { return pool != nullptr && list_contains(bc_pools, pool); }

void bc_move_to_mru(BlockPool* pool, BlockBuffer* buffer) {
  if (pool->mru == buffer) return;
  unlink(pool, buffer);
  buffer->prev = pool->mru;
  buffer->next = nullptr;
  if (pool->mru != nullptr)
    pool->mru->next = buffer;
  else
    pool->lru = buffer;
  pool->mru = buffer;
}

BlockBuffer* bc_lookup(BlockPool* pool, std::int16_t descriptor, std::int32_t block) {
  if (pool->index != nullptr) return bc_index_find(pool, descriptor, block);
  for (BlockBuffer* buffer = pool->mru; buffer != nullptr; buffer = buffer->prev)
    if (buffer->descriptor == descriptor && buffer->block == block) return buffer;
  return nullptr;
}

void bc_assign(BlockPool* pool, BlockBuffer* buffer, std::int16_t descriptor, std::int32_t block,
               std::int16_t block_size) {
  assert(buffer->descriptor == -1);  // identities are given only to forgotten buffers
  buffer->descriptor = descriptor;
  buffer->block = block;
  buffer->block_size = block_size;
  buffer->dirty = 0;
  // Entered last, because the index files the buffer under the identity just stored.
  bc_index_enter(pool, buffer);
}

// The index entry must go while descriptor and block still hold the old identity. Pins are left
// alone, so a pinned buffer can be forgotten and stay pinned.
void bc_forget(BlockPool* pool, BlockBuffer* buffer) {
  if (buffer->descriptor != -1) bc_index_remove(pool, buffer);
  buffer->descriptor = -1;
  buffer->block = -1;
  buffer->dirty = 0;
}

BlockBuffer* bc_take_victim(BlockPool* pool) {
  for (BlockBuffer* buffer = pool->lru; buffer != nullptr; buffer = buffer->next) {
    if (buffer->pin_count > 0) continue;
    if (buffer->dirty && !bc_write_back(buffer)) {
      bc_error = 4;  // the change stays in this buffer; try the next one
      continue;
    }
    // Must come after the write-back, since a dirty buffer is not offered, and before bc_forget
    // wipes the identity the copy is kept under.
    if (buffer->descriptor != -1) bc_offer_copy(buffer);
    bc_forget(pool, buffer);
    return buffer;
  }
  // Replaces a 4 left by a failed write-back: with one buffer pinned and the other unwritable, the
  // caller sees 3.
  bc_error = 3;
  return nullptr;
}

// True for a pool with no buffers.
bool bc_every_buffer_pinned(const BlockPool* pool) {
  for (const BlockBuffer* buffer = pool->lru; buffer != nullptr; buffer = buffer->next)
    if (buffer->pin_count == 0) return false;
  return true;
}

BlockPool* bc_create_pool(std::int16_t buffer_size, std::int16_t count) {
  assert(buffer_size > 0);
  bc_error = 0;
  auto* pool = new (std::nothrow) BlockPool{};
  if (pool == nullptr) {
    bc_error = 2;
    return nullptr;
  }
  pool->buffer_size = buffer_size;
  // Registered before it has buffers, because bc_grow refuses a pool that is not in bc_pools.
  list_push(bc_pools, pool);
  int added = bc_grow(pool, count);
  if (added < count) {
    // The buffers added so far are clean and unpinned, so all of them come off. bc_shrink clears
    // bc_error, hence the 2 set again below.
    bc_shrink(pool, added);
    bc_index_destroy(pool);
    list_remove(bc_pools, pool);
    delete pool;
    bc_error = 2;
    return nullptr;
  }
  return pool;
}

int bc_grow(BlockPool* pool, int n) {
  if (!bc_pool_registered(pool)) {
    bc_error = 1;
    return 0;
  }
  bc_error = 0;
  int added = 0;
  for (; added < n; ++added) {
    BlockBuffer* buffer = allocate_buffer(pool->buffer_size);
    if (buffer == nullptr) {
      bc_error = 2;
      break;
    }
    push_lru(pool, buffer);
  }
  if (added > 0) bc_index_resize(pool);  // without memory for it, lookups walk the list
  return added;
}

// Pinned or unwritable buffers stay, and only the returned count tells: asked for 5 from a pool of
// 4 with 2 pinned, it returns 2 with bc_error 0.
int bc_shrink(BlockPool* pool, int n) {
  if (!bc_pool_registered(pool)) {
    bc_error = 1;
    return 0;
  }
  int removed = 0;
  for (; removed < n; ++removed) {
    BlockBuffer* victim = bc_take_victim(pool);
    if (victim == nullptr) break;
    unlink(pool, victim);
    free_buffer(victim);
  }
  if (removed > 0) bc_index_resize(pool);
  bc_error = 0;
  return removed;
}

int bc_destroy_pool(BlockPool* pool) {
  if (!bc_pool_registered(pool)) {
    bc_error = 1;
    return -1;
  }
  bc_error = 0;
  BlockBuffer* buffer = pool->lru;
  while (buffer != nullptr) {
    BlockBuffer* next = buffer->next;
    // A failed write does not stop the teardown; it shows only as status 4 and a result of -1.
    if (buffer->dirty && !bc_write_back(buffer)) bc_error = 4;
    bc_drop_pins(buffer);
    free_buffer(buffer);
    buffer = next;
  }
  bc_index_destroy(pool);
  detach_files(pool);
  list_remove(bc_pools, pool);
  delete pool;
  return bc_error == 0 ? 1 : -1;
}

}  // namespace vorsa
