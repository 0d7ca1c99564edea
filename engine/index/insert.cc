// Key insertion: the descent from the root to the leaf where a (key, record address) pair
// belongs, placement with the cursor fix-up, and new roots when the top level has grown.
//
// The descent keeps only block numbers and positions: no block stays pinned from one level
// to the next, and a level that has to change its node gets it again through the cache.
// A step that changed its level (split, or entries moved into a neighbour) reports it up,
// and the level above lists the changed nodes again (separators.cc).
#include <unordered_set>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Keeps every cursor on its entry after an entry went in at position p of `leaf`.
void shift_cursors_after_insert(const IndexFile* file, std::int32_t leaf, int p) {
  for (IndexHandle* other = ix_manager.handles; other != nullptr; other = other->link) {
    if (other->file != file || other->cursor_state != IX_ON_ENTRY || other->cursor_block != leaf) continue;
    if (other->cursor_index >= p) other->cursor_index = static_cast<std::int16_t>(other->cursor_index + 1);
  }
}

// The longest key a node of this file can hold next to its header and one branch entry.
// Signed: a file whose block size is 28 or less holds no key at all.
bool key_fits_file(const IndexHandle* h, std::uint16_t length) {
  return static_cast<int>(length) <= static_cast<int>(ix_file_block_size(h)) - 28;
}

// Levels of branch nodes the descent of the insertion under way has entered.
int descent_depth = 0;

}  // namespace

// Fails with -1 and no pair for a key that is empty or too long for either the configured
// block size or the file's own; otherwise with the pair of the step that failed. The tree
// keeps every change made before a failure.
int ix_insert(IndexHandle* h, const void* key, std::uint16_t key_length, RecordAddress address,
              std::int16_t duplicates_allowed) {
  ix_last_op = 14;
  if (!ix_check_handle(h)) return -1;
  if (ix_key_fits(key_length) != 1 || !key_fits_file(h, key_length) || key_length == 0) return -1;
  const KeyRef k{static_cast<const std::uint8_t*>(key), key_length, address, duplicates_allowed, 0};
  IndexFile* file = h->file;
  if (file->root_block == 0) return ix_insert_empty(h, k);

  std::int32_t leftmost = 0;
  if (ix_read_leftmost(h, file->root_block, &leftmost) != 1) return -1;
  int r;
  if (leftmost == kLeafMark) {
    if (file->tree_height != 1) return ix_fail(21, kCauseNodeDamaged);  // a root leaf: one level
    r = ix_insert_into_node(h, k, file->root_block, 0, 0);
  } else if (leftmost == kFreeMark) {
    return ix_fail(21, 20);  // the root is neither a leaf nor has a child
  } else {
    r = ix_insert_subtree(h, k, file->root_block, 0, 0);
  }
  if (r == -1) return -1;
  if (ix_level_changed(r) && ix_grow_root(h) != 1) return -1;
  return 1;
}

// Makes the first leaf of an empty tree and puts k into it. Fails with (22, c), c the cause
// of the allocation or 8 when the new leaf could not be released; an allocated block stays
// allocated.
int ix_insert_empty(IndexHandle* h, const KeyRef& k) {
  IndexFile* file = h->file;
  std::int32_t block = 0;
  std::uint8_t* node = ix_alloc_node(h, &block);
  if (node == nullptr) {
    ix_error = 22;
    return -1;
  }
  ix_init_leaf(node, 0, 0, static_cast<std::uint16_t>(file->block_size));
  if (ix_release_changed(h, node) != 1) return ix_fail(22, 8);
  file->root_block = block;
  file->first_leaf = block;
  file->last_leaf = block;
  file->tree_height = 1;
  return ix_insert_into_node(h, k, block, 0, 0) == IX_PLACED ? 1 : -1;
}

// Descends from branch n (at position q of parent, 0 for the root) into the child that holds
// k's place, and lists the child level again when it changed. Step result, or -1 with the
// pair of the failing step; (21, 22) when the descent goes deeper than the tree is high.
int ix_insert_subtree(IndexHandle* h, const KeyRef& k, std::int32_t n, std::int32_t parent, int q) {
  const DescentLevel level(descent_depth);
  if (level.too_deep(h)) return ix_fail(21, kCauseNodeDamaged);
  std::int32_t child = 0;
  std::int16_t p = 0;
  if (ix_child_for(h, k, n, &child, &p) != 1) return -1;
  std::int32_t leftmost = 0;
  if (ix_read_leftmost(h, child, &leftmost) != 1) return -1;
  int r;
  if (leftmost == kLeafMark) {
    if (level.misplaced_leaf_child(h)) return ix_fail(21, kCauseNodeDamaged);
    r = ix_insert_into_node(h, k, child, n, p);
  } else if (leftmost == kFreeMark) {
    return ix_fail(21, 20);  // a node on the way down has no child
  } else {
    r = ix_insert_subtree(h, k, child, n, p);
  }
  if (r == -1) return -1;
  if (ix_level_changed(r)) return ix_add_separators(h, n, p, parent, q);
  return IX_PLACED;
}

int ix_insert_position(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int* p) {
  const NodeSearch s = ix_node_search(h, k, node);
  if (s.outcome == 0) return ix_fail(21, 18);
  *p = s.position;
  if (!node_is_leaf(node) && s.position == 0) {
    int comparison = 0;
    if (ix_compare_subtree_first(h, k, node, &comparison) != 1) return -1;
    if (comparison == 0) return ix_fail(21, 18);
    // Below everything under leftmost_child: k's child takes that place and the old leftmost
    // child gets an entry of its own.
    if (comparison < 0) *p = -1;
  }
  return 1;
}

// Puts k into node x (leaf or branch) at parent/q, moving entries into a neighbour or
// splitting x when k does not fit. Step result; -1 with (21, 6) when x cannot be read,
// (21, 18) or (21, 17) for a refused pair (nothing changed then), (21, 8) when x cannot be
// released, or the pair of an inner step.
int ix_insert_into_node(IndexHandle* h, const KeyRef& k, std::int32_t x, std::int32_t parent, int q) {
  std::uint8_t* node = ix_get_node(h, x);
  if (node == nullptr) return ix_fail(21, 6);
  int p = 0;
  if (ix_insert_position(h, k, node, &p) != 1) {
    ix_release_clean(h, node);
    return -1;
  }
  if (node_is_leaf(node) && ix_duplicate_refused(h, k, node, p)) {
    ix_release_clean(h, node);
    return ix_fail(21, 17);
  }
  int r = ix_node_overflows(h, k, node, p);
  if (r == -1) {
    ix_release_clean(h, node);
    return -1;
  }
  r = r == 1 ? ix_overflow(h, k, x, node, p, parent, q) : ix_insert_with_cursors(h, k, x, node, p);
  if (ix_release_changed(h, node) != 1 && r != -1) return ix_fail(21, 8);
  return r;
}

// 0 when node (pinned) can take k at position p, 1 when it cannot, -1 when the leftmost leaf
// that gives a branch's new entry 0 could not be read ((21, 6), (21, 9) or step 31).
int ix_node_overflows(IndexHandle* h, const KeyRef& k, std::uint8_t* node, int p) {
  const int count = node_count(node);
  const bool leaf = node_is_leaf(node);
  if ((leaf && count == 0) || (!leaf && count == -1)) return 0;
  if (leaf || p != -1) return ix_range_fits(h, k, node, p, 0, count - 1) == 0 ? 1 : 0;

  // k becomes leftmost_child: the node gains an entry for its old leftmost child instead.
  std::int32_t leaf_block = 0;
  if (ix_leftmost_leaf(h, node_leftmost(node), &leaf_block) != 1) return -1;
  std::uint8_t* first = ix_get_node(h, leaf_block);
  if (first == nullptr) return ix_fail(21, 6);
  KeyRef e = entry_keyref(first, 0, k.duplicates_allowed);
  e.child_block = node_leftmost(node);
  const int r = ix_range_fits(h, e, node, 0, 0, count - 1) == 0 ? 1 : 0;
  if (ix_release_clean(h, first) != 1) return ix_fail(21, 9);
  return r;
}

// Puts k at position p of node (pinned, block number `block`) and keeps the cursors of every
// handle on the file on their entries. -1 only when the node edit fails (its pair).
int ix_insert_with_cursors(IndexHandle* h, const KeyRef& k, std::int32_t block, std::uint8_t* node, int p) {
  const bool leaf = node_is_leaf(node);
  if (ix_insert_entry(h, k, node, p) != 1) return -1;
  if (leaf) shift_cursors_after_insert(h->file, block, p);
  return 1;
}

// The root level holds more than one node: puts roots above it until one node lists them
// all. Fails with (38, c); blocks allocated and entries listed before the failure stay.
int ix_grow_root(IndexHandle* h) {
  IndexFile* file = h->file;
  for (;;) {
    std::int32_t s = file->root_block;
    if (ix_new_root(h) != 1) return -1;
    if (ix_read_next(h, s, &s) != 1) {
      ix_error = 38;
      return -1;
    }
    std::int32_t r = file->root_block;
    std::uint8_t* held = ix_get_node(h, r);
    if (held == nullptr) return ix_fail(38, 6);
    int failed = 0;
    // A node met twice on the walk along the old root level means its links run in a circle;
    // the new level above it has fewer nodes still.
    const std::int32_t level_limit = file->last_block;
    std::unordered_set<std::int32_t> walked;
    while (s != 0 && !failed) {
      if (!walked.insert(s).second) {
        ix_release_clean(h, held);
        return ix_fail(38, kCauseNodeDamaged);
      }
      int unused = 0;
      const int step = ix_add_separator(h, r, held, s, 0, 0, &unused);
      failed = step == -1;
      // The new root split: the separators that follow sort after everything listed so far
      // and go into the last node of the new level.
      for (std::int32_t next = 0, walked = 0; !failed && step == IX_SPLIT; r = next) {
        failed = ix_read_next(h, r, &next) != 1;
        if (next == 0) break;
        if (++walked > level_limit) failed = ix_fail(38, kCauseNodeDamaged);
      }
      if (!failed) failed = ix_read_next(h, s, &s) != 1;
    }
    if (failed) {
      ix_release_clean(h, held);
      ix_error = 38;
      return -1;
    }
    if (ix_release_clean(h, held) != 1) return ix_fail(38, 9);
    if (file->root_block == r) return 1;
  }
}

// A branch above the current root, with the old root as its only child. Fails with (38, c),
// c the allocation's cause or 8; the root is unchanged then.
int ix_new_root(IndexHandle* h) {
  IndexFile* file = h->file;
  std::int32_t block = 0;
  std::uint8_t* node = ix_alloc_node(h, &block);
  if (node == nullptr) {
    ix_error = 38;
    return -1;
  }
  ix_init_branch(node, file->root_block, 0, 0, static_cast<std::uint16_t>(file->block_size));
  set_node_count(node, 0);
  if (ix_release_changed(h, node) != 1) return ix_fail(38, 8);
  file->root_block = block;
  file->tree_height = static_cast<std::int16_t>(file->tree_height + 1);
  return 1;
}

}  // namespace vorsa
