// Where a key lies within a node, which child of a branch holds it, and the leftmost leaf
// of a subtree. Order is the full order of ix_compare_entry (key, then record address).
#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

int compare_with(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int i) {
  return ix_compare_entry(h, k, entry_key(node, i), entry_key_length(node, i), entry_address(node, i));
}

}  // namespace

// Binary search. After the loop the position is the first entry above k (or entry_count);
// the entry there is compared once more so that the outcome is that comparison's result.
NodeSearch ix_node_search(IndexHandle* h, const KeyRef& k, const std::uint8_t* node) {
  const int count = node_count(node);
  if (count <= 0) return NodeSearch{1, 0};
  int low = 0;
  int high = count - 1;
  int mid = 0;
  int c = 0;
  while (high >= low) {
    mid = (low + high) / 2;
    c = compare_with(h, k, node, mid);
    if (c < 0) {
      high = mid - 1;
    } else if (c == 0) {
      return NodeSearch{0, static_cast<std::int16_t>(mid)};
    } else {
      low = mid + 1;
    }
  }
  const int position = c > 0 ? mid + 1 : mid;
  if (position < count) c = compare_with(h, k, node, position);
  return NodeSearch{c, static_cast<std::int16_t>(position)};
}

// Fails with (30, 6) when the branch cannot be read and (30, 9) when it cannot be released;
// no block stays pinned either way.
int ix_child_for(IndexHandle* h, const KeyRef& k, std::int32_t block, std::int32_t* child,
                 std::int16_t* position) {
  std::uint8_t* node = ix_get_node(h, block);
  if (node == nullptr) return ix_fail(30, 6);
  const NodeSearch s = ix_node_search(h, k, node);
  const int p = s.outcome == 0 ? s.position : s.position - 1;
  *child = node_child_at(node, p);
  *position = static_cast<std::int16_t>(p);
  if (ix_release_clean(h, node) != 1) return ix_fail(30, 9);
  return 1;
}

// Follows leftmost_child down to the first block marked as a leaf, which holds the first
// entry of the subtree. Fails with (31, 6) or (31, 9); with (31, 22) when the way down is
// longer than the tree is high, meets a block without a child, or ends in a leaf without
// entries (every caller reads its entry 0). No block stays pinned.
int ix_leftmost_leaf(IndexHandle* h, std::int32_t block, std::int32_t* leaf) {
  for (int depth = 1;; ++depth) {
    if (depth > h->file->tree_height) return ix_fail(31, kCauseNodeDamaged);
    std::uint8_t* node = ix_get_node(h, block);
    if (node == nullptr) return ix_fail(31, 6);
    const std::int32_t leftmost = node_leftmost(node);
    const std::int16_t count = node_count(node);
    if (ix_release_clean(h, node) != 1) return ix_fail(31, 9);
    if (leftmost == kLeafMark) {
      if (count < 1) return ix_fail(31, kCauseNodeDamaged);
      *leaf = block;
      return 1;
    }
    if (leftmost == kFreeMark) return ix_fail(31, kCauseNodeDamaged);
    block = leftmost;
  }
}

// A branch without any child gives -1, as if k sorted before its (absent) subtree. Otherwise k is
// compared with entry 0 of the leftmost leaf under the branch's leftmost child.
int ix_compare_subtree_first(IndexHandle* h, const KeyRef& k, const std::uint8_t* branch, int* comparison) {
  if (node_count(branch) == -1) {
    *comparison = -1;
    return 1;
  }
  std::int32_t leaf = 0;
  if (ix_leftmost_leaf(h, node_leftmost(branch), &leaf) != 1) return -1;
  std::uint8_t* node = ix_get_node(h, leaf);
  if (node == nullptr) return ix_fail(31, 6);
  *comparison = compare_with(h, k, node, 0);
  if (ix_release_clean(h, node) != 1) return ix_fail(31, 9);
  return 1;
}

}  // namespace vorsa
