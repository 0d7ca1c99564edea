// Internal interface of the block cache: the registries, the buffer list of a pool, lookup,
// victim choice and the block transfers that the cache's files share. Nothing outside
// engine/cache/ includes this header.
//
// Every buffer's identity change goes through bc_assign or bc_forget, which keep the pool's
// index from (descriptor, block) to buffer in step; lookup goes through that index, so it
// costs the same in a large pool as in a small one.
#pragma once

#include <cstdint>

#include "engine/cache/block_cache.h"

namespace vorsa {

// ---- Registries (pool.cc, cached_file.cc) --------------------------------------------------
extern BlockPool* bc_pools;         // every live pool, newest first
extern CachedFile* bc_files;        // every registered file, newest first

bool bc_pool_registered(const BlockPool* pool);
bool bc_file_registered(const CachedFile* file);
// Sets bc_error to 8 or 1 and returns false unless both the file and its pool are registered.
bool bc_check_file(const CachedFile* file);

// ---- Buffer list (pool.cc) -----------------------------------------------------------------
// The buffer whose data area starts at data.
// REQUIRES: data was returned by bc_get or bc_new.
inline BlockBuffer* bc_buffer_of(std::uint8_t* data) { return reinterpret_cast<BlockBuffer*>(data) - 1; }

void bc_move_to_mru(BlockPool* pool, BlockBuffer* buffer);

// The buffer of the pool holding (descriptor, block), or none. Found through the pool's index;
// a pool without one (its memory could not be had) walks from the most-recently-used end.
BlockBuffer* bc_lookup(BlockPool* pool, std::int16_t descriptor, std::int32_t block);
void bc_assign(BlockPool* pool, BlockBuffer* buffer, std::int16_t descriptor, std::int32_t block,
               std::int16_t block_size);
// Drops the buffer's identity and marks it clean; its contents are no longer any block's.
void bc_forget(BlockPool* pool, BlockBuffer* buffer);

// The first unpinned buffer from the least-recently-used end, written back first when dirty;
// a buffer whose write-back fails is left dirty and unchanged and the walk goes on (bc_error 4
// stays set even when a later buffer is chosen). The victim comes back clean, unassigned and
// still in the list. None with bc_error 3 when no buffer can be lent.
BlockBuffer* bc_take_victim(BlockPool* pool);

// ---- Pins (buffers.cc) ---------------------------------------------------------------------
// Takes every pin off a buffer that is about to be freed, so that bc_pinned_now counts it no more.
void bc_drop_pins(BlockBuffer* buffer);

// ---- Buffer index (buffer_index.cc) -------------------------------------------------------
// The table holds exactly the pool's assigned buffers (descriptor != -1), each once.
// Sizes the pool's index for its current buffer count, entering every assigned buffer. False
// when memory runs out: the pool then has no index and lookups walk the buffer list.
bool bc_index_resize(BlockPool* pool);
void bc_index_destroy(BlockPool* pool);
// REQUIRES: pool->index is not none.
BlockBuffer* bc_index_find(const BlockPool* pool, std::int16_t descriptor, std::int32_t block);
// Enter a buffer that has just been given its identity, or remove one before it loses it.
// Both do nothing while the pool has no index.
void bc_index_enter(BlockPool* pool, BlockBuffer* buffer);
void bc_index_remove(BlockPool* pool, BlockBuffer* buffer);

// ---- Block transfers (block_transfer.cc) ---------------------------------------------------
// Read or write exactly block_size bytes of the buffer's data area at block * block_size.
// Return false when the position does not fit in 32 bits or fewer bytes moved; they do not
// touch bc_error or the buffer's flags.
bool bc_read_block(int descriptor, std::int32_t block, std::int16_t block_size, std::uint8_t* data);
bool bc_write_block(int descriptor, std::int32_t block, std::int16_t block_size, const std::uint8_t* data);
// Writes the buffer's block back and marks it clean; false (still dirty) on failure.
bool bc_write_back(BlockBuffer* buffer);
// Hands the host a copy of a clean block that is leaving the pool, so that reading it again
// soon is a copy instead of a read (host_keep_block). Does nothing for a dirty buffer, nor for
// one whose bytes the file may not hold: a block made by bc_new and never written, or bytes
// handed back with bc_release_clean since the block was last read or written.
void bc_offer_copy(const BlockBuffer* buffer);

}  // namespace vorsa
