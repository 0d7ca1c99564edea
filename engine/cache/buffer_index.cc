// The pool's index from a block's identity (descriptor, block) to the buffer holding it, so
// that a lookup costs the same in a pool of a thousand buffers as in one of four.
//
// An open-addressing table with linear probing, at most half full: its capacity is a power of
// two of at least twice the pool's buffer count, and only assigned buffers are entered, at most
// one per buffer. Deletion shifts the following entries of the probe run back, so the table
// needs no tombstones and every run stays unbroken.
#include <cassert>
#include <cstdint>
#include <new>

#include "engine/cache/cache_internal.h"

namespace vorsa {

struct BufferIndex {
  BlockBuffer** slots;
  std::uint32_t mask;   // capacity - 1
};

namespace {

std::uint32_t slot_of(const BufferIndex* index, std::int16_t descriptor, std::int32_t block) {
  const std::uint64_t identity = (static_cast<std::uint64_t>(static_cast<std::uint16_t>(descriptor)) << 32) |
                                 static_cast<std::uint32_t>(block);
  return static_cast<std::uint32_t>((identity * 0x9E3779B97F4A7C15ull) >> 32) & index->mask;
}

void destroy(BufferIndex* index) {
  if (index == nullptr) return;
  delete[] index->slots;
  delete index;
}

void insert(BufferIndex* index, BlockBuffer* buffer) {
  std::uint32_t at = slot_of(index, buffer->descriptor, buffer->block);
  while (index->slots[at] != nullptr) {
    assert(index->slots[at] != buffer);  // a buffer is entered once
    at = (at + 1) & index->mask;
  }
  index->slots[at] = buffer;
}

int buffer_count(const BlockPool* pool) {
  int count = 0;
  for (const BlockBuffer* b = pool->lru; b != nullptr; b = b->next) ++count;
  return count;
}

}  // namespace

bool bc_index_resize(BlockPool* pool) {
  const int count = buffer_count(pool);
  std::uint32_t capacity = 16;
  while (capacity < 2u * static_cast<std::uint32_t>(count)) capacity *= 2;
  if (pool->index != nullptr && pool->index->mask + 1 == capacity) return true;
  auto* index = new (std::nothrow) BufferIndex{};
  BlockBuffer** slots = index == nullptr ? nullptr : new (std::nothrow) BlockBuffer*[capacity]();
  destroy(pool->index);
  pool->index = nullptr;
  if (slots == nullptr) {
    delete index;
    return false;  // lookups walk the buffer list instead
  }
  index->slots = slots;
  index->mask = capacity - 1;
  for (BlockBuffer* b = pool->lru; b != nullptr; b = b->next)
    if (b->descriptor != -1) insert(index, b);
  pool->index = index;
  return true;
}

void bc_index_destroy(BlockPool* pool) {
  destroy(pool->index);
  pool->index = nullptr;
}

BlockBuffer* bc_index_find(const BlockPool* pool, std::int16_t descriptor, std::int32_t block) {
  const BufferIndex* index = pool->index;
  for (std::uint32_t at = slot_of(index, descriptor, block);; at = (at + 1) & index->mask) {
    BlockBuffer* b = index->slots[at];
    if (b == nullptr) return nullptr;
    if (b->descriptor == descriptor && b->block == block) return b;
  }
}

void bc_index_enter(BlockPool* pool, BlockBuffer* buffer) {
  if (pool->index != nullptr) insert(pool->index, buffer);
}

void bc_index_remove(BlockPool* pool, BlockBuffer* buffer) {
  BufferIndex* index = pool->index;
  if (index == nullptr) return;
  std::uint32_t at = slot_of(index, buffer->descriptor, buffer->block);
  while (index->slots[at] != buffer) {
    assert(index->slots[at] != nullptr);  // every assigned buffer is entered
    if (index->slots[at] == nullptr) return;
    at = (at + 1) & index->mask;
  }
  // Shift later members of the run back into the gap, each only towards its home slot.
  std::uint32_t gap = at;
  for (std::uint32_t next = (gap + 1) & index->mask; index->slots[next] != nullptr;
       next = (next + 1) & index->mask) {
    BlockBuffer* b = index->slots[next];
    const std::uint32_t home = slot_of(index, b->descriptor, b->block);
    // b may fill the gap when its home is not in the cyclic range (gap, next].
    if (((next - home) & index->mask) >= ((next - gap) & index->mask)) {
      index->slots[gap] = b;
      gap = next;
    }
  }
  index->slots[gap] = nullptr;
}

}  // namespace vorsa
