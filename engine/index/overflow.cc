// Node overflow: an entry that does not fit into its node first makes room by moving entries
// into the right neighbour, then into the left one, both only under the same parent and one
// entry at a time; if it still does not fit, the node splits (split.cc).
//
// A move changes the first entry of one node (the right neighbour after a right shift, the
// node itself after a left shift). That node's separator is taken out of the parent, and the
// level above lists the node again with its new first entry. The separator is found by its
// child block, not by position: within one insertion the parent may already have lost an
// entry to an earlier move, so a position handed down from the descent can be stale.
//
// Cursors follow their entries in both directions.
#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Neighbours on one level are both leaves or both branches; a damaged level link may name a
// node of another level, whose entries have another size.
bool same_kind(const std::uint8_t* a, const std::uint8_t* b) { return node_is_leaf(a) == node_is_leaf(b); }

// Takes out of parent the entry whose child is `child`, if it lists it there; an unlisted
// child is listed again by the pass that is still to come. -1 with (step, 6) or (step, 8).
int drop_separator(IndexHandle* h, std::int32_t parent, std::int32_t child, std::int16_t step) {
  std::uint8_t* node = ix_get_node(h, parent);
  if (node == nullptr) return ix_fail(step, 6);
  for (int j = 0; j < node_count(node); ++j) {
    if (entry_child(node, j) == child) {
      ix_remove_entry(node, j);
      break;
    }
  }
  if (ix_release_changed(h, node) != 1) return ix_fail(step, 8);
  return 1;
}

// Moves every cursor on entry 0 of `from` to entry `index` of `to`, where that entry has
// just been copied; the removal of entry 0 that follows then leaves them alone.
void follow_to_left(const IndexFile* file, std::int32_t from, std::int32_t to, int index) {
  for (IndexHandle* other = ix_manager.handles; other != nullptr; other = other->link) {
    if (other->file != file || other->cursor_state != IX_ON_ENTRY || other->cursor_block != from ||
        other->cursor_index != 0)
      continue;
    other->cursor_block = to;
    other->cursor_index = static_cast<std::int16_t>(index);
  }
}

// Leaf: entries from the end of x down to p go to the front of r until k fits.
int shift_right_leaf(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                     std::int32_t rb, std::uint8_t* right) {
  int result = IX_PLACED;
  for (int i = node_count(node) - 1; i >= p; --i) {
    const KeyRef e = entry_keyref(node, i, k.duplicates_allowed);
    const int o = ix_node_overflows(h, e, right, 0);
    if (o == -1) return -1;
    if (o == 1) break;
    if (ix_insert_with_cursors(h, e, rb, right, 0) != 1) return -1;
    // A cursor on the moved entry stands on x's removed last entry and moves to entry 0 of r.
    ix_remove_with_cursors(h, x, node, i);
    result = IX_MOVED;
    const int fits = ix_node_overflows(h, k, node, p);
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_with_cursors(h, k, x, node, p) == 1 ? IX_MOVED_PLACED : -1;
  }
  if (p == node_count(node)) {
    const int fits = ix_node_overflows(h, k, right, 0);
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_with_cursors(h, k, rb, right, 0) == 1 ? IX_MOVED_PLACED : -1;
  }
  return result;
}

// Branch: as the leaf, with each moved entry's child becoming r's leftmost child. Entries
// run down to 0 only: position -1 is x's leftmost child, which never moves right.
int shift_right_branch(IndexHandle* h, const KeyRef& k, std::uint8_t* node, int p, std::uint8_t* right) {
  int result = IX_PLACED;
  const int last_moved = p < 0 ? 0 : p;
  for (int i = node_count(node) - 1; i >= last_moved; --i) {
    const KeyRef e = entry_keyref(node, i, k.duplicates_allowed);
    const int o = ix_node_overflows(h, e, right, -1);
    if (o == -1) return -1;
    if (o == 1) break;
    if (ix_insert_entry(h, e, right, -1) != 1) return -1;
    ix_remove_entry(node, i);
    result = IX_MOVED;
    const int fits = ix_node_overflows(h, k, node, p);
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_entry(h, k, node, p) == 1 ? IX_MOVED_PLACED : -1;
  }
  if (p >= 0 && p == node_count(node)) {
    const int fits = ix_node_overflows(h, k, right, -1);
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_entry(h, k, right, -1) == 1 ? IX_MOVED_PLACED : -1;
  }
  return result;
}

// Leaf: entry 0 of x goes to the end of l while k's place is not the front of x.
int shift_left_leaf(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                    std::int32_t lb, std::uint8_t* left) {
  int result = IX_PLACED;
  while (p > 0) {
    const KeyRef e = entry_keyref(node, 0, 1);
    const int end = node_count(left);
    const int o = ix_node_overflows(h, e, left, end);
    if (o == -1) return -1;
    if (o == 1) break;
    if (ix_insert_with_cursors(h, e, lb, left, end) != 1) return -1;
    follow_to_left(h->file, x, lb, end);
    ix_remove_with_cursors(h, x, node, 0);
    result = IX_MOVED;
    --p;
    const int fits = ix_node_overflows(h, k, node, p);
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_with_cursors(h, k, x, node, p) == 1 ? IX_MOVED_PLACED : -1;
  }
  if (p == 0) {
    const int fits = ix_node_overflows(h, k, left, node_count(left));
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_with_cursors(h, k, lb, left, node_count(left)) == 1 ? IX_MOVED_PLACED : -1;
  }
  return result;
}

// Branch: x's leftmost child goes to the end of l, with a separator made from its leftmost
// leaf, while k's child sorts after it (p counted from -1: at -1 k's child is to become the
// leftmost child, and everything still in x sorts after it).
int shift_left_branch(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                      std::uint8_t* left) {
  int result = IX_PLACED;
  while (p >= 0) {
    std::int32_t leaf_block = 0;
    if (ix_leftmost_leaf(h, x, &leaf_block) != 1) return -1;
    std::uint8_t* leaf = ix_get_node(h, leaf_block);
    if (leaf == nullptr) return ix_fail(29, 6);
    KeyRef e = entry_keyref(leaf, 0, k.duplicates_allowed);
    e.child_block = node_leftmost(node);
    const int o = ix_node_overflows(h, e, left, node_count(left));
    if (o != 0) {
      if (ix_release_clean(h, leaf) != 1) return ix_fail(29, 9);
      if (o == -1) return -1;
      break;
    }
    if (ix_insert_entry(h, e, left, node_count(left)) != 1) {
      ix_release_clean(h, leaf);
      return -1;
    }
    ix_remove_entry(node, -1);
    result = IX_MOVED;
    --p;
    if (ix_release_clean(h, leaf) != 1) return ix_fail(29, 9);
    const int fits = ix_node_overflows(h, k, node, p);
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_entry(h, k, node, p) == 1 ? IX_MOVED_PLACED : -1;
  }
  if (p == -1) {
    const int fits = ix_node_overflows(h, k, left, node_count(left));
    if (fits == -1) return -1;
    if (fits == 0) return ix_insert_entry(h, k, left, node_count(left)) == 1 ? IX_MOVED_PLACED : -1;
  }
  return result;
}

}  // namespace

// k does not fit at position p of node x (pinned), at position q of parent. Result 5 when a
// move placed k, 4 when moves made room and k went into x, 1 when k went into x without a
// move, 2 when x split; -1 with the pair of the failing step (moves made stay made).
int ix_overflow(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                std::int32_t parent, int q) {
  const int r1 = ix_shift_right(h, k, x, node, p, parent, q);
  if (r1 == -1 || r1 == IX_MOVED_PLACED) return r1;
  const int r2 = ix_shift_left(h, k, x, node, p, parent, q);
  if (r2 == -1 || r2 == IX_MOVED_PLACED) return r2;
  if (ix_insert_position(h, k, node, &p) != 1) return -1;
  const int fits = ix_node_overflows(h, k, node, p);
  if (fits == -1) return -1;
  if (fits == 1) return ix_split(h, k, x, node, p, parent, q);
  if (ix_insert_with_cursors(h, k, x, node, p) != 1) return -1;
  return r1 == IX_MOVED || r2 == IX_MOVED ? IX_MOVED : IX_PLACED;
}

// Moves entries at or after p into x's right neighbour when it has the same parent. Result
// 1 (nothing moved), 4 or 5; -1 with (28, 6), (28, 8), (28, 9), (28, 22) when the neighbour
// is of another kind than x, or an inner step's pair.
int ix_shift_right(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                   std::int32_t parent, int q) {
  if (parent == 0) return IX_PLACED;
  std::uint8_t* parent_node = ix_get_node(h, parent);
  if (parent_node == nullptr) return ix_fail(28, 6);
  const int c = node_count(parent_node);
  if (ix_release_clean(h, parent_node) != 1) return ix_fail(28, 9);
  if (q >= c - 1) return IX_PLACED;  // x is its parent's last child
  const std::int32_t rb = node_next(node);
  if (rb == 0) return IX_PLACED;
  std::uint8_t* right = ix_get_node(h, rb);
  if (right == nullptr) return ix_fail(28, 6);
  if (!same_kind(node, right)) {  // a level link into another level
    ix_release_clean(h, right);
    return ix_fail(28, kCauseNodeDamaged);
  }

  int result = node_is_leaf(node) ? shift_right_leaf(h, k, x, node, p, rb, right)
                                  : shift_right_branch(h, k, node, p, right);
  if ((result == IX_MOVED || result == IX_MOVED_PLACED) && drop_separator(h, parent, rb, 28) != 1) result = -1;
  if (ix_release_changed(h, right) != 1 && result != -1) return ix_fail(28, 8);
  return result;
}

// Moves x's first entries into its left neighbour when it has the same parent. Result 1, 4
// or 5; -1 with (29, 6), (29, 8), (29, 9), (29, 22) when the neighbour is of another kind
// than x, or an inner step's pair.
int ix_shift_left(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                  std::int32_t parent, int q) {
  if (parent == 0 || q == -1) return IX_PLACED;
  const std::int32_t lb = node_prev(node);
  if (lb == 0) return IX_PLACED;
  std::uint8_t* left = ix_get_node(h, lb);
  if (left == nullptr) return ix_fail(29, 6);
  if (!same_kind(node, left)) {
    ix_release_clean(h, left);
    return ix_fail(29, kCauseNodeDamaged);
  }

  int result = node_is_leaf(node) ? shift_left_leaf(h, k, x, node, p, lb, left)
                                  : shift_left_branch(h, k, x, node, p, left);
  if ((result == IX_MOVED || result == IX_MOVED_PLACED) && drop_separator(h, parent, x, 29) != 1) result = -1;
  if (ix_release_changed(h, left) != 1 && result != -1) return ix_fail(29, 8);
  return result;
}

}  // namespace vorsa
