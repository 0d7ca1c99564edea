// Key deletion: the descent to the leaf that holds a (key, record address) pair, its removal,
// and on the way back up the repair of branch nodes whose children were freed, the merging
// of thin nodes (merge.cc) and the shrinking of the root.
//
// Every step below returns 1 (done, nothing more to do above), 3 (a child of the calling
// step's node was freed; at the top: the root must give way) or -1 (failure, pair set).

#include <algorithm>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Levels of branch nodes the deletion under way has entered.
int descent_depth = 0;

// The descent step on branch node n (block), whose parent is `parent` (0 for the root) and
// which sits at position q there. Returns 1, 3 or -1 as the steps it runs; (27, 22) when the
// descent goes deeper than the tree is high or meets a leaf above its lowest level.
int delete_below(IndexHandle* h, const KeyRef& k, std::int32_t n, std::int32_t parent, int q) {
  const DescentLevel level(descent_depth);
  if (level.too_deep(h)) return ix_fail(27, kCauseNodeDamaged);
  std::int32_t child = 0;
  std::int16_t c = 0;
  if (ix_child_for(h, k, n, &child, &c) != 1) return -1;
  std::int32_t leftmost = 0;
  if (ix_read_leftmost(h, child, &leftmost) != 1) return -1;
  int r;
  if (leftmost == kLeafMark) {
    if (level.misplaced_leaf_child(h)) return ix_fail(27, kCauseNodeDamaged);
    r = ix_delete_from_leaf(h, k, child, n, c);
  } else if (leftmost == kFreeMark) {
    // A branch entry must never lead to a freed block.
    return ix_fail(27, 20);
  } else {
    r = delete_below(h, k, child, n, c);
  }
  if (r != 3) return r;
  return ix_repair_branch(h, n, c, parent, q);
}

// 1 with *freed telling whether the child at position p of branch `node` is a freed block,
// or -1 (pair of ix_read_leftmost).
int child_is_freed(IndexHandle* h, const std::uint8_t* node, int p, bool* freed) {
  std::int32_t leftmost = 0;
  if (ix_read_leftmost(h, node_child_at(node, p), &leftmost) != 1) return -1;
  *freed = leftmost == kFreeMark;
  return 1;
}

// Where the freed children of branch `node` begin: c - 1 (not below -1) when that child is
// freed, else c when that one is, else c + 1, unlooked (the merges below free at most c and
// c + 1). Positions past the node's entries are never taken. 1 with *p, or -1.
int find_freed_child(IndexHandle* h, const std::uint8_t* node, int c, int* p) {
  const int count = node_count(node);
  int pos = std::max(c - 1, -1);
  for (int tries = 0; tries < 2; ++tries) {
    bool freed = false;
    if (child_is_freed(h, node, pos, &freed) != 1) return -1;
    if (freed || pos + 1 >= count) break;
    ++pos;
  }
  *p = pos;
  return 1;
}

// The node that follows the freed children starting at position p on their level (0 when
// none). 1 with *follow, or -1.
int node_after_freed(IndexHandle* h, const std::uint8_t* node, int p, std::int32_t* follow) {
  if (p >= 0) return ix_read_next(h, node_child_at(node, p - 1), follow);
  if (node_count(node) > 0) {
    *follow = entry_child(node, 0);
    return 1;
  }
  const std::int32_t next = node_next(node);
  if (next == 0) {
    *follow = 0;
    return 1;
  }
  return ix_read_leftmost(h, next, follow);
}

}  // namespace

// Public: 1 when the pair was found and deleted; -1 with the pair of the failing step. A
// failure part way leaves the changes made up to it.
int ix_delete(IndexHandle* h, const void* key, std::uint16_t key_length, RecordAddress address) {
  ix_last_op = 15;
  if (!ix_check_handle(h)) return -1;
  IndexFile* file = h->file;
  if (file->root_block == 0) return ix_fail(25, 19);
  const KeyRef k{static_cast<const std::uint8_t*>(key), key_length, address, 1, 0};
  std::int32_t leftmost = 0;
  if (ix_read_leftmost(h, file->root_block, &leftmost) != 1) return -1;
  int r;
  if (leftmost == kLeafMark) {
    if (file->tree_height != 1) return ix_fail(26, kCauseNodeDamaged);  // a root leaf: one level
    r = ix_delete_from_leaf(h, k, file->root_block, 0, 0);
  } else if (leftmost == kFreeMark) {
    return ix_fail(26, 20);
  } else {
    r = delete_below(h, k, file->root_block, 0, 0);
  }
  if (r == -1) return -1;
  if (r == 3 && ix_shrink_root(h) != 1) return -1;
  return 1;
}

// Removes the pair from leaf `leaf` (child q of `parent`, 0 when the leaf is the root).
// Returns 3 when the leaf was emptied and freed or a merge below `parent` freed a child, 1
// otherwise, -1 on failure (the pair not in the leaf: (27, 21); the leaf not got or not
// released: (27, 6) / (27, 8); or the pair of the merge or the free step).
int ix_delete_from_leaf(IndexHandle* h, const KeyRef& k, std::int32_t leaf, std::int32_t parent, int q) {
  std::uint8_t* node = ix_get_node(h, leaf);
  if (node == nullptr) return ix_fail(27, 6);
  const NodeSearch s = ix_node_search(h, k, node);
  if (s.outcome != 0) {
    ix_release_clean(h, node);
    return ix_fail(27, 21);
  }
  int r = 1;
  const bool last_entry = node_count(node) == 1;
  ix_remove_with_cursors(h, leaf, node, s.position);
  if (last_entry) {
    if (ix_free_node(h, leaf, node) != 1) {
      ix_release_unsaved(h, node);
      return -1;
    }
    r = 3;
  } else if (ix_node_used(h, node) < ix_merge_threshold(h)) {
    // The leaf stays pinned: the merge gets it again, and pins nest.
    const int m = ix_merge_children(h, parent, q);
    if (m == 3 || m == -1) r = m;
  }
  if (ix_release_changed(h, node) != 1 && r != -1) return ix_fail(27, 8);
  return r;
}

// Drops from branch n the positions of the children freed below child position c, then frees
// n when it has no child left, or offers it for merging with a neighbour. Returns 3 when n
// was freed (or, at the root, when the root has at most one child left and must give way),
// 1 otherwise, -1 on failure ((46, 6) / (46, 8) for n itself, else the failing step's pair).
int ix_repair_branch(IndexHandle* h, std::int32_t n, int c, std::int32_t parent, int q) {
  std::uint8_t* node = ix_get_node(h, n);
  if (node == nullptr) return ix_fail(46, 6);
  int p = 0;
  std::int32_t follow = 0;
  if (find_freed_child(h, node, c, &p) != 1 || node_after_freed(h, node, p, &follow) != 1) {
    ix_release_clean(h, node);
    return -1;
  }
  while (p < node_count(node) && node_child_at(node, p) != follow) ix_remove_entry(node, p);

  const std::int16_t count = node_count(node);
  int r = 1;
  if (parent == 0) {
    // A root with a single child, or none, gives way (ix_shrink_root).
    if (count <= 0) r = 3;
  } else if (count == -1) {
    if (ix_free_node(h, n, node) != 1) {
      ix_release_unsaved(h, node);
      return -1;
    }
    r = 3;
  }
  if (ix_release_changed(h, node) != 1) return ix_fail(46, 8);
  if (parent != 0 && r == 1) return ix_merge_children(h, parent, q);
  return r;
}

// Replaces a root that has at most one child by that child, level after level, until the
// root is a leaf, a branch with two children or more, or the tree is empty (root_block 0,
// tree_height 0). Returns 1, or -1 ((48, 6) the root not got, (48, 8) / (48, 9) not
// released, or the pair of the free step); the levels removed before a failure stay removed.
int ix_shrink_root(IndexHandle* h) {
  IndexFile* file = h->file;
  while (file->root_block != 0) {
    const std::int32_t old_root = file->root_block;
    std::uint8_t* node = ix_get_node(h, old_root);
    if (node == nullptr) return ix_fail(48, 6);
    const std::int32_t leftmost = node_leftmost(node);
    const std::int16_t count = node_count(node);
    if (leftmost == kLeafMark || (leftmost != kFreeMark && count > 0)) {
      // A leaf with entries, or a branch with two children or more: nothing to shrink.
      if (ix_release_clean(h, node) != 1) return ix_fail(48, 9);
      return 1;
    }
    // Three cases are left: the root leaf was emptied and is already freed; the root branch
    // holds only its leftmost child, which becomes the root; or it has no child at all, and
    // nothing is left below it.
    if (leftmost != kFreeMark && ix_free_node(h, old_root, node) != 1) {
      ix_release_clean(h, node);
      return -1;
    }
    if (leftmost != kFreeMark && count == 0) {
      file->root_block = leftmost;
      file->tree_height = static_cast<std::int16_t>(file->tree_height - 1);
    } else {
      file->root_block = 0;
      file->tree_height = 0;
      file->first_leaf = 0;
      file->last_leaf = 0;
    }
    if (ix_release_changed(h, node) != 1) return ix_fail(48, 8);
  }
  return 1;
}

}  // namespace vorsa
