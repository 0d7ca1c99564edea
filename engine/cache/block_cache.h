// Block cache: a pool of equal-sized buffers through which every index file block is read and
// written, with pin counts, least-recently-used replacement and write-back.
//
// The cache owns every BlockPool, BlockBuffer and CachedFile it makes; callers hold plain
// pointers that stay valid until the matching destroy or unregister. A pointer returned by
// bc_get or bc_new points into a buffer's data area and is valid only until its release.
// Every successful bc_get or bc_new is matched by exactly one bc_release, bc_release_clean or
// bc_release_unchanged;
// pins nest (a second get of a pinned block returns the same bytes).
//
// Invariants:
//   1. A pinned buffer is never chosen as a victim, reassigned or freed by bc_shrink. Reason:
//      callers hold pointers into it. Enforced by: the victim walk skips pin counts above 0.
//   2. A buffer's identity (descriptor, block) names at most one buffer of a pool. Reason:
//      two copies of one block would diverge. Enforced by: bc_get looks up before it loads.
//   3. A dirty buffer is written back before its identity changes; a failed write-back leaves
//      it dirty and unchanged. Reason: no change is lost silently.
//   4. No buffer keeps the identity of a file that is no longer registered. Reason:
//      descriptors are reused by the host, so a stale identity could be taken for a block of
//      a file registered later. Enforced by: bc_unregister forgets the identity of every
//      buffer of the file, pinned or not, also when its flush failed.
//
// Byte layout the cache relies on: the first two bytes of every cached file (the start of
// block 0) hold the file's block size, 16-bit little-endian. Block n lies at byte
// n * block size.
#pragma once

#include <cstdint>

namespace vorsa {

// One buffer; the data area of buffer-size bytes follows the header in the same allocation.
struct BlockBuffer {
  BlockBuffer* next;         // towards the most-recently-used end
  BlockBuffer* prev;         // towards the least-recently-used end
  std::int16_t pin_count;    // outstanding gets not yet released
  std::int16_t descriptor;   // file whose block is held, -1 = none
  std::int32_t block;        // block number held, -1 = none
  std::int16_t block_size;   // the file's block size when the block was loaded
  std::int16_t dirty;        // 1 = data differs from the disk
  std::uint8_t* data;        // the data area
  // Whether the data, while clean, is what the file holds: set when the block is read from the
  // file or written to it, clear for a block made by bc_new and not yet written (its zeros
  // were never on the file) and for bytes handed back with bc_release_clean. Only a block
  // whose data matches the file is handed to the host's kept copies.
  bool matches_file;
};

struct BufferIndex;          // the cache's own lookup table (engine/cache/buffer_index.cc)

struct BlockPool {
  BlockPool* link;           // registry of pools
  BlockBuffer* lru;          // least-recently-used end: first candidate for reuse
  BlockBuffer* mru;          // most-recently-used end
  std::int16_t buffer_size;  // bytes in every buffer's data area
  BufferIndex* index;        // (descriptor, block) -> buffer; none: lookups walk the list
};

struct CachedFile {
  CachedFile* link;          // registry of cached files
  std::int16_t descriptor;
  BlockPool* pool;
  std::int16_t block_size;   // read from the file's first two bytes at registration
};

// Status of the last block cache operation:
//   0 success; 1 pool not registered; 2 out of memory; 3 no buffer can be lent;
//   4 an I/O step failed; 6 unregister found a pinned buffer; 7 the file's block size is
//   larger than the pool's buffer size; 8 file not registered. (5 is not used.)
extern std::int16_t bc_error;

BlockPool* bc_create_pool(std::int16_t buffer_size, std::int16_t count);
int bc_destroy_pool(BlockPool* pool);
int bc_grow(BlockPool* pool, int n);
int bc_shrink(BlockPool* pool, int n);

// Fails with status 1 for an unregistered pool, and with 4 when the first word of the file
// is not a positive block size.
CachedFile* bc_register(const char* path, BlockPool* pool);
int bc_unregister(CachedFile* file);

std::uint8_t* bc_get(CachedFile* file, std::int32_t block);
// Whether the last successful bc_get read its block from the file (true) or found it in the
// pool (false): a caller that checks the bytes of every block it reads checks a block found in
// the pool again only when it has changed since.
extern bool bc_last_get_loaded;
// A zero-filled pinned buffer for a block that is being made anew; an unpinned copy of the
// block still in the pool is dropped without being written.
std::uint8_t* bc_new(CachedFile* file, std::int32_t block);
// REQUIRES: data was returned by bc_get or bc_new on this file and not yet released.
// A failed write-now release gives the pin back and leaves the buffer dirty.
int bc_release(CachedFile* file, std::uint8_t* data, int write_now);
// Gives the pin back and leaves the dirty flag alone. Bytes the caller changed stay in the
// buffer while the pool holds the block and are never written unless the block is dirty; once
// the buffer is reused, a get of the block reads what the file holds.
int bc_release_clean(CachedFile* file, std::uint8_t* data);
// bc_release_clean for a caller that did not change the bytes (the index manager's reads):
// a clean buffer's bytes are then known to be the file's, and a copy of them is kept below the
// pool when the buffer is reused, so that reading the block again soon is a copy.
int bc_release_unchanged(CachedFile* file, std::uint8_t* data);
int bc_flush(CachedFile* file);

// Buffers pinned at this moment across all pools (the index manager bounds the growth of its
// pool by it), and, a measure for tests, the most pinned at once since the last
// bc_reset_pin_peak (which starts the count again from the present).
int bc_pinned_now();
int bc_pin_peak();
void bc_reset_pin_peak();
// True when no buffer of the pool is free to be lent: what status 3 means unless write-backs
// failed (then unpinned buffers are left, each holding a change its file did not take).
bool bc_every_buffer_pinned(const BlockPool* pool);

// Registry lists: singly linked through each record's `link` field, newest first. The block
// cache, the index manager and the database layer keep every pool, file, handle and
// database on such a list and check a record against its list before using it.
template <class T>
void list_push(T*& head, T* item) {
  item->link = head;
  head = item;
}

template <class T>
bool list_contains(const T* head, const T* item) {
  for (const T* p = head; p != nullptr; p = p->link)
    if (p == item) return true;
  return false;
}

// Takes item off the list and clears its link. Returns 1, or 0 when it was not there.
template <class T>
int list_remove(T*& head, T* item) {
  for (T** p = &head; *p != nullptr; p = &(*p)->link) {
    if (*p == item) {
      *p = item->link;
      item->link = nullptr;
      return 1;
    }
  }
  return 0;
}

}  // namespace vorsa
