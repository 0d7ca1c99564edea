// Searches that place a handle's cursor: the descent from the root to a leaf, ix_find and
// ix_find_exact, and the comparison of the key under the cursor with a search key.
#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Child of a branch for a search outcome at a position: on an exact match the entry's own
// child, otherwise the child before the position.
std::int32_t child_for_outcome(const std::uint8_t* node, const NodeSearch& s) {
  return node_child_at(node, s.outcome == 0 ? s.position : s.position - 1);
}

}  // namespace

// Leaves the cursor on the first entry at or above k in full order: 1; -3 when every entry is
// below k (cursor after the last). A block that cannot be read gives (20, 6), a damaged node
// on the way (20, 22), each with -1, the cursor unchanged and nothing pinned.
int ix_descend(IndexHandle* h, const KeyRef& k) {
  IndexFile* f = h->file;
  if (f->root_block == 0) {
    ix_cursor_reset(h, IX_AFTER_LAST);
    return IX_AFTER_LAST;
  }
  std::int32_t block = f->root_block;
  std::uint8_t* node = ix_get_node(h, block);
  if (node == nullptr) return ix_fail(20, 6);
  NodeSearch s = ix_node_search(h, k, node);
  // A leaf lies tree_height levels down; a way down that is longer or shorter, or that meets
  // a block without a child, runs through damaged nodes, and so does a leaf that ends the
  // leaf level without being its last.
  int depth = 1;
  for (; !node_is_leaf(node); ++depth) {
    if (depth >= f->tree_height || node_leftmost(node) == kFreeMark) {
      ix_release_clean(h, node);
      return ix_fail(20, kCauseNodeDamaged);
    }
    block = child_for_outcome(node, s);
    ix_release_clean(h, node);
    node = ix_get_node(h, block);
    if (node == nullptr) return ix_fail(20, 6);
    s = ix_node_search(h, k, node);
  }
  if (depth != f->tree_height || (node_next(node) == 0 && block != f->last_leaf)) {
    ix_release_clean(h, node);
    return ix_fail(20, kCauseNodeDamaged);
  }
  int result = 1;
  if (s.outcome != 1) {
    ix_cursor_put(h, block, s.position);
  } else if (node_next(node) == 0) {
    ix_cursor_reset(h, IX_AFTER_LAST);
    result = IX_AFTER_LAST;
  } else {
    ix_cursor_put(h, node_next(node), 0);
  }
  ix_release_clean(h, node);
  return result;
}

namespace {

// The common part of ix_find and ix_find_exact: descend to (key, address), then read the
// record address at the cursor into *found_address and compare its key. *equal says whether
// the keys compare equal.
int find_at(IndexHandle* h, const void* key, std::uint16_t key_length, RecordAddress search_address,
            RecordAddress* found_address, bool* equal) {
  const KeyRef k{static_cast<const std::uint8_t*>(key), key_length, search_address, 0, 0};
  const int r = ix_descend(h, k);
  if (r != 1) return r;
  if (ix_read_address(h, found_address) != 1) return IX_NOT_FOUND;
  const int same = ix_cursor_key_equals(h, k.key, k.length);
  if (same == -1) return IX_NOT_FOUND;
  *equal = same == 1;
  return 1;
}

}  // namespace

// 2 when an entry with an equal key exists (cursor on the one with the smallest record
// address that is not negative), 3 with the cursor on the next greater entry, -3 when every
// entry is below the key, -1 on failure. A failure after the descent gives 3 with its pair set.
int ix_find(IndexHandle* h, const void* key, std::uint16_t key_length, RecordAddress* address) {
  ix_last_op = 17;
  if (!ix_check_handle(h)) return -1;
  bool equal = false;
  const int r = find_at(h, key, key_length, 0, address, &equal);
  if (r != 1) return r;
  return equal ? IX_FOUND : IX_NOT_FOUND;
}

// As ix_find, but the descent uses *address; 2 only when the key compares equal and the
// record address under the cursor is the one given. The address read is handed back.
int ix_find_exact(IndexHandle* h, const void* key, std::uint16_t key_length, RecordAddress* address) {
  ix_last_op = 18;
  if (!ix_check_handle(h)) return -1;
  bool equal = false;
  const RecordAddress given = *address;
  const int r = find_at(h, key, key_length, given, address, &equal);
  if (r != 1) return r;
  return equal && *address == given ? IX_FOUND : IX_NOT_FOUND;
}

// 1 when the key under the cursor compares equal to (key, length), 0 when not, -1 with
// (19, 6) or (19, 16).
int ix_cursor_key_equals(IndexHandle* h, const std::uint8_t* key, std::uint16_t length) {
  std::uint8_t* node = ix_get_node(h, h->cursor_block);
  if (node == nullptr) return ix_fail(19, 6);
  const int i = h->cursor_index;
  if (i < 0 || i >= node_count(node)) {
    ix_release_clean(h, node);
    return ix_fail(19, 16);
  }
  const int same = h->compare(key, length, entry_key(node, i), entry_key_length(node, i)) == 0 ? 1 : 0;
  ix_release_clean(h, node);
  return same;
}

}  // namespace vorsa
