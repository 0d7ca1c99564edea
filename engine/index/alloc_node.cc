// Blocks for new nodes: the head of the free chain first, else one block appended to the
// file and written to disk at once, so that the file on disk always holds last_block.
#include "engine/index/index_internal.h"

namespace vorsa {

// Returns the block pinned, its number in *block. A reused block keeps its old bytes until
// the caller writes a node header. None on failure: (23, 6) when the block cannot be read,
// (23, 7) when no buffer can be had for a new one, (23, 8) when the new block cannot be
// written (last_block has then already risen).
std::uint8_t* ix_alloc_node(IndexHandle* h, std::int32_t* block) {
  IndexFile* file = h->file;
  if (file->free_head != 0) {
    const std::int32_t b = file->free_head;
    std::uint8_t* node = ix_get(h, b);
    if (node == nullptr) {
      ix_fail(23, 6);
      return nullptr;
    }
    file->free_head = get_i32(node + kNodePrevNode);  // the free chain runs through offset 4
    *block = b;
    return node;
  }
  const std::int32_t b = file->last_block + 1;
  std::uint8_t* node = bc_new(file->cached, b);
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
