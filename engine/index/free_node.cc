// Removing one entry from a node with the cursor fix-up, and freeing a node onto the free
// chain. Deletion, merging, insertion and replacement all change nodes through these two.

#include <cassert>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Moves every cursor of a handle on `file` that stands in `leaf` after entry `removed` has
// left it; `next` is the leaf's next_node and `count` its entry_count after the removal.
void fix_cursors_after_removal(const IndexFile* file, std::int32_t leaf, int removed, int count,
                               std::int32_t next) {
  for (IndexHandle* other = ix_manager.handles; other != nullptr; other = other->link) {
    if (other->file != file || other->cursor_state != IX_ON_ENTRY || other->cursor_block != leaf) continue;
    const int k = other->cursor_index;
    if (k > removed) {
      other->cursor_index = static_cast<std::int16_t>(k - 1);
    } else if (k == removed && k >= count) {
      // The leaf's last entry went: the entry that followed it is the first of the next leaf.
      if (next == 0) {
        ix_cursor_reset(other, IX_AFTER_LAST);
      } else {
        other->cursor_block = next;
        other->cursor_index = 0;
      }
    }
    // k == removed below count: the cursor now names the entry that followed the removed one.
    // k < removed: untouched.
  }
}

}  // namespace

// Cannot fail: the node is pinned by the caller, who releases it as changed.
void ix_remove_with_cursors(IndexHandle* h, std::int32_t block, std::uint8_t* node, int i) {
  assert(node != nullptr);
  const bool leaf = node_is_leaf(node);
  ix_remove_entry(node, i);
  if (leaf) fix_cursors_after_removal(h->file, block, i, node_count(node), node_next(node));
}

// Unlinks the node from its level and pushes its block onto the free chain. The caller holds
// the node pinned and releases it as changed. On failure (a neighbour's link could not be
// written: the pair of ix_write_next / ix_write_prev) the node is still linked in its level
// and not on the free chain; a neighbour written before the failure stays written.
int ix_free_node(IndexHandle* h, std::int32_t block, std::uint8_t* node) {
  assert(node != nullptr && block > 0);
  IndexFile* file = h->file;
  const std::int32_t prev = node_prev(node);
  const std::int32_t next = node_next(node);
  if (prev != 0 && ix_write_next(h, prev, next) != 1) return -1;
  if (next != 0 && ix_write_prev(h, next, prev) != 1) return -1;
  if (node_is_leaf(node)) {
    if (prev == 0) file->first_leaf = next;
    if (next == 0) file->last_leaf = prev;
  }
  set_node_prev(node, file->free_head);
  set_node_leftmost(node, kFreeMark);
  file->free_head = block;
  return 1;
}

}  // namespace vorsa
