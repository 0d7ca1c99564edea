// Blocks for new nodes: the head of the free chain first, else one block appended to the
// file and written to disk at once, so that the file on disk always holds last_block.
#include <cstdint>

#include "engine/index/index_internal.h"

namespace vorsa {

// Returns the block pinned, its number in *block. A reused block keeps its old bytes until
// the caller writes a node header. None on failure: (23, 6) when the block cannot be read,
// (23, 7) when no buffer can be had for a new one, (23, 8) when the new block cannot be
// written (last_block has then already risen); (23, 22) when the free chain's head is no free
// block of the file, or last_block leaves no number for a new one.
std::uint8_t* ix_alloc_node(IndexHandle* h, std::int32_t* block) {
  IndexFile* file = h->file;
  if (file->free_head != 0) {
    const std::int32_t b = file->free_head;
    // The head must be a block of the file; its bytes are a free block's, not a node's.
    if (b < 1 || b > file->last_block) {
      ix_fail(23, kCauseNodeDamaged);
      return nullptr;
    }
    std::uint8_t* node = ix_get(h, b);
    if (node == nullptr) {
      ix_fail(23, 6);
      return nullptr;
    }
    const std::int32_t next_free = get_i32(node + kNodePrevNode);  // the free chain runs through offset 4
    // A free block is marked as one and links to 0 or another block of the file.
    if (node_leftmost(node) != kFreeMark || next_free < 0 || next_free > file->last_block || next_free == b) {
      ix_release_clean(h, node);
      ix_fail(23, kCauseNodeDamaged);
      return nullptr;
    }
    file->free_head = next_free;
    *block = b;
    return node;
  }
  // A last_block that leaves no block number above it comes from a damaged header.
  if (file->last_block < 0 || file->last_block == INT32_MAX) {
    ix_fail(23, kCauseNodeDamaged);
    return nullptr;
  }
  const std::int32_t b = file->last_block + 1;
  std::uint8_t* node = ix_lend_new_block(h, b);
  if (node == nullptr) {
    ix_fail(23, 7);
    return nullptr;
  }
  file->last_block = b;
  if (bc_release(file->cached, node, 1) != 1) {
    ix_fail(23, 8);
    return nullptr;
  }
  node = ix_get(h, b);
  if (node == nullptr) {
    ix_fail(23, 6);
    return nullptr;
  }
  *block = b;
  return node;
}

}  // namespace vorsa
