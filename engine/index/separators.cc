// Listing changed children in their parent: after a split or a move into a neighbour, a
// branch node gets a separator for every node of its child level that it no longer lists.
//
// A separator is a copy of entry 0 of the leftmost leaf under its child (the whole key,
// never shortened), with the child's block number. New nodes are always linked into a level
// right after an existing node, and a move into a neighbour takes out the separator of the
// node whose first entry changed, so the nodes to list lie in the level chain between the
// child before the changed one and the next child that the branch still lists.
#include <unordered_set>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// 1 when branch `node` names `child` as its leftmost child or as an entry's child.
bool lists_child(const std::uint8_t* node, std::int32_t child) {
  if (node_is_leaf(node)) return false;
  const int count = node_count(node);
  if (count >= 0 && node_leftmost(node) == child) return true;
  for (int i = 0; i < count; ++i)
    if (entry_child(node, i) == child) return true;
  return false;
}

// The node after `from` on its level that lists `child`: one more split may have put the
// separator past the node right after `from`. Falls back to from's next node when none
// does. 1 with *found, or -1 with (42, 6) or (42, 9).
int node_listing(IndexHandle* h, std::int32_t from, std::int32_t child, std::int32_t* found) {
  std::int32_t next = 0;
  std::uint8_t* node = ix_get_node(h, from);
  if (node == nullptr) return ix_fail(42, 6);
  const std::int32_t first = node_next(node);
  if (ix_release_clean(h, node) != 1) return ix_fail(42, 9);
  // A level has fewer nodes than the file has blocks: a longer walk runs in a circle.
  std::int32_t steps = 0;
  for (std::int32_t b = first; b != 0; b = next) {
    if (++steps > h->file->last_block) return ix_fail(42, kCauseNodeDamaged);
    node = ix_get_node(h, b);
    if (node == nullptr) return ix_fail(42, 6);
    const bool lists = lists_child(node, child);
    next = node_next(node);
    if (ix_release_clean(h, node) != 1) return ix_fail(42, 9);
    if (lists) {
      *found = b;
      return 1;
    }
  }
  *found = first;
  return 1;
}

// next_node of a child-level block, with the pairs of this step: (42, 6) or (42, 9).
int child_next(IndexHandle* h, std::int32_t block, std::int32_t* next) {
  std::uint8_t* node = ix_get_node(h, block);
  if (node == nullptr) return ix_fail(42, 6);
  *next = node_next(node);
  if (ix_release_clean(h, node) != 1) return ix_fail(42, 9);
  return 1;
}

}  // namespace

// Lists in branch n (at position q of parent) every child-level node after its child at
// position p - 1 that it no longer lists. Step result: 1, or 2, 4 or 5 when n itself
// changed. -1 with (42, c), (39, c) or the pair of a separator insertion; separators
// added before the failure stay.
int ix_add_separators(IndexHandle* h, std::int32_t n, int p, std::int32_t parent, int q) {
  std::uint8_t* node = ix_get_node(h, n);
  if (node == nullptr) return ix_fail(42, 6);
  int result = IX_PLACED;

  // The first node to list, b, and the entry t that would be its place.
  const int s = p - 1 < -1 ? -1 : p - 1;
  std::int32_t b = 0;
  int ok = child_next(h, node_child_at(node, s), &b);
  int t = s + 1;
  if (ok == 1 && t < node_count(node) && b == entry_child(node, t)) {
    ok = child_next(h, b, &b);  // still listed
    ++t;
  }
  // The node to stop at: the next child still listed, here or in the next branch.
  std::int32_t stop = 0;
  if (ok == 1) {
    if (t < node_count(node)) {
      stop = entry_child(node, t);
    } else if (node_next(node) != 0 && ix_read_leftmost(h, node_next(node), &stop) != 1) {
      ix_error = 42;
      ok = -1;
    }
  }

  // A node met twice on the walk along the child level means its links run in a circle. The
  // walk starts after the child at s and ends at a later child: a branch that lists that
  // child again at t sends it along the whole level.
  std::unordered_set<std::int32_t> walked;
  if (ok == 1 && stop != 0 && stop == node_child_at(node, s)) ok = ix_fail(42, kCauseNodeDamaged);
  while (ok == 1 && b != stop && b != 0) {
    if (!walked.insert(b).second) {
      ok = ix_fail(42, kCauseNodeDamaged);
      break;
    }
    int position = 0;
    const int r = ix_add_separator(h, n, node, b, parent, q, &position);
    if (r == -1) {
      ok = -1;
      break;
    }
    if (ix_level_changed(r)) {
      result = r;
      if (position >= node_count(node)) {
        // The separator went into a node after n: the ones that follow go there as well.
        std::int32_t holder = 0;
        if (node_listing(h, n, b, &holder) != 1) {
          ok = -1;
          break;
        }
        if (holder != 0) {
          if (ix_release_clean(h, node) != 1) return ix_fail(42, 9);
          n = holder;
          node = ix_get_node(h, n);
          if (node == nullptr) return ix_fail(42, 6);
        }
      }
    }
    if (ix_read_next(h, b, &b) != 1) ok = -1;
  }
  if (ok != 1) {
    ix_release_clean(h, node);
    return -1;
  }
  if (ix_release_clean(h, node) != 1) return ix_fail(42, 9);
  return result;
}

// Puts the separator for child-level block b into branch n (pinned by the caller as node_n),
// at parent/q. Delivers in *position where the separator now is relative to node_n: below
// its entry_count when it stayed there, entry_count or more when it went into a later node.
// Step result, or -1 with (42, 6), (42, 9) or the pair of the insertion.
int ix_add_separator(IndexHandle* h, std::int32_t n, std::uint8_t* node_n, std::int32_t b,
                     std::int32_t parent, int q, int* position) {
  std::int32_t leaf_block = 0;
  if (ix_leftmost_leaf(h, b, &leaf_block) != 1) return -1;
  std::uint8_t* leaf = ix_get_node(h, leaf_block);
  if (leaf == nullptr) return ix_fail(42, 6);
  KeyRef separator = entry_keyref(leaf, 0, 1);
  separator.child_block = b;
  const int r = ix_insert_into_node(h, separator, n, parent, q);
  if (r == -1) {
    ix_release_clean(h, leaf);
    return -1;
  }
  // The separator's key bytes lie in the leaf: search while it is still pinned.
  *position = ix_node_search(h, separator, node_n).position;
  if (ix_release_clean(h, leaf) != 1) return ix_fail(42, 9);
  return r;
}

}  // namespace vorsa
