// Node merging after deletion: a thin node and a neighbour under the same parent become one
// node when their merged size is below the merge threshold, (block_size - 16) * 3 / 4.
//
// A merge always moves the right node of a pair into its left neighbour and frees the right
// node's block; the parent keeps its pointer to the freed block until the caller's repair
// step drops it (ix_repair_branch). Nothing ever moves between neighbours that do not merge.
//
// Every step returns 1 (nothing merged), 3 (a child of the parent was merged away and freed)
// or -1 (failure with the pair set).

#include <cassert>
#include <cstring>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Bytes taken by all entries of a node with their key bytes; 0 for a node without entries.
int content_size(const std::uint8_t* node) {
  const int count = node_count(node);
  return count > 0 ? ix_range_bytes(node, 0, count - 1) : 0;
}

// The first entry of the leaf level under branch `branch` is the separator that a merge of
// `branch` into its left neighbour adds. Returns that leaf pinned, or none with the pair set:
// the walk's (31, 6 / 9), or (error, 6) when the leaf is not got.
std::uint8_t* get_separator_leaf(IndexHandle* h, const std::uint8_t* branch, std::int16_t error) {
  std::int32_t leaf = 0;
  if (ix_leftmost_leaf(h, node_leftmost(branch), &leaf) != 1) return nullptr;
  std::uint8_t* node = ix_get_node(h, leaf);
  if (node == nullptr) ix_fail(error, 6);
  return node;
}

// The junction term of the merged size of branch nodes a and b: the separator entry taken
// from leaf entry e costs 12 bytes, plus its key bytes unless it shares them with a's last
// key, less b's first key bytes when those come to share the separator's.
int branch_junction(IndexHandle* h, const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e) {
  const int length = entry_key_length(e, 0);
  const bool with_left = node_count(a) > 0 && ix_entries_same_key(h, a, node_count(a) - 1, e, 0) == 1;
  const bool with_right = node_count(b) > 0 && ix_entries_same_key(h, b, 0, e, 0) == 1;
  if (with_left && with_right) return kBranchEntrySize - length;
  if (!with_left && !with_right) return kBranchEntrySize + length;
  return kBranchEntrySize;
}

int leaf_junction(IndexHandle* h, const std::uint8_t* a, const std::uint8_t* b) {
  if (node_count(a) > 0 && node_count(b) > 0 && ix_entries_same_key(h, a, node_count(a) - 1, b, 0) == 1)
    return -entry_key_length(b, 0);
  return 0;
}

// Appends to branch `left` the separator for the leftmost child of `right`, made from the
// first entry under that child. 1, or -1 with the pair set (the walk's, or (35, 6 / 9)).
int append_separator(IndexHandle* h, std::uint8_t* left, const std::uint8_t* right) {
  std::uint8_t* leaf = get_separator_leaf(h, right, 35);
  if (leaf == nullptr) return -1;
  KeyRef k = entry_keyref(leaf, 0, 1);
  k.child_block = node_leftmost(right);
  const int count = node_count(left);
  int r = ix_insert_entry(h, k, left, count < 0 ? 0 : count);
  if (ix_release_clean(h, leaf) != 1 && r == 1) r = ix_fail(35, 9);
  return r;
}

// End of the key bytes of b's entry 0 and of every entry sharing them.
std::uint16_t first_key_end(const std::uint8_t* b, int block_size) {
  const std::uint16_t first = entry_key_offset(b, 0);
  for (int j = 1; j < node_count(b); ++j)
    if (entry_key_offset(b, j) != first) return entry_key_offset(b, j);
  return static_cast<std::uint16_t>(block_size);
}

// Moves b's entries behind left's and lays the key bytes out again: left's bytes move toward
// the front by the room b's bytes need, and b's bytes follow, ending at the block's end, so
// b's entries keep their key offsets. When b's first key equals left's last, b's entries on
// those bytes take left's copy and b's copy is dropped. Leaves b empty.
void move_entries(IndexHandle* h, std::uint8_t* left, std::uint8_t* b) {
  const int block_size = ix_file_block_size(h);
  const int entry_size = node_entry_size(left);
  const int left_count = node_count(left) < 0 ? 0 : node_count(left);
  const int b_count = node_count(b) < 0 ? 0 : node_count(b);
  const int left_keys = left_count > 0 ? entry_key_offset(left, 0) : block_size;
  const int b_keys = b_count > 0 ? entry_key_offset(b, 0) : block_size;
  const bool share = left_count > 0 && b_count > 0 && ix_entries_same_key(h, left, left_count - 1, b, 0) == 1;
  const int kept_from = share ? first_key_end(b, block_size) : b_keys;
  const int moved = block_size - kept_from;
  assert(kNodeHeaderSize + (left_count + b_count) * entry_size <= left_keys - moved);

  std::memmove(left + left_keys - moved, left + left_keys, static_cast<std::size_t>(block_size - left_keys));
  std::memcpy(left + block_size - moved, b + kept_from, static_cast<std::size_t>(moved));
  for (int i = 0; i < left_count; ++i)
    set_entry_key_offset(left, i, static_cast<std::uint16_t>(entry_key_offset(left, i) - moved));
  std::memcpy(entry_at(left, left_count), entry_at(b, 0), static_cast<std::size_t>(b_count * entry_size));
  set_node_count(left, static_cast<std::int16_t>(left_count + b_count));
  if (share) {
    const std::uint16_t shared = entry_key_offset(left, left_count - 1);
    for (int j = left_count; j < left_count + b_count; ++j)
      if (entry_key_offset(left, j) == b_keys) set_entry_key_offset(left, j, shared);
  }
  set_node_key_start(left, left_count + b_count > 0 ? entry_key_offset(left, 0)
                                                    : static_cast<std::uint16_t>(block_size));

  std::memset(b + kNodeHeaderSize, 0, static_cast<std::size_t>(b_count * entry_size));
  std::memset(b + b_keys, 0, static_cast<std::size_t>(block_size - b_keys));
  set_node_count(b, 0);
  set_node_key_start(b, static_cast<std::uint16_t>(block_size));
}

// Cursors in leaf `from` follow their entries to `to`, where they now start at `offset`.
void move_cursors(const IndexFile* file, std::int32_t from, std::int32_t to, int offset) {
  for (IndexHandle* other = ix_manager.handles; other != nullptr; other = other->link) {
    if (other->file != file || other->cursor_state != IX_ON_ENTRY || other->cursor_block != from) continue;
    other->cursor_block = to;
    other->cursor_index = static_cast<std::int16_t>(other->cursor_index + offset);
  }
}

// Moves the content of b (pinned) into a, the block b's prev_node names. 1, or -1 with
// (35, 6) when a is not got, (35, 22) when b's prev_node is not a, a is b, or a is of another
// kind than b, (35, 8) when a node is not released as changed, or the separator's pair. The
// merge was measured on a, so a damaged level link must not send the entries elsewhere.
// Left is released here; b stays pinned for the caller.
int move_into_left(IndexHandle* h, std::int32_t a, std::int32_t b, std::uint8_t* node_b) {
  const std::int32_t l = node_prev(node_b);
  // A node that is merged away always has a left neighbour under the same parent.
  if (l == 0) return ix_fail(35, 6);
  // A parent that lists one node twice, beside itself, with a level link to itself: merging
  // the node into itself would zero it and free it while the parent still lists it.
  if (l != a || a == b) return ix_fail(35, kCauseNodeDamaged);
  std::uint8_t* left = ix_get_node(h, l);
  if (left == nullptr) return ix_fail(35, 6);
  const bool leaf = node_is_leaf(node_b);
  if (node_is_leaf(left) != leaf) {
    ix_release_clean(h, left);
    return ix_fail(35, kCauseNodeDamaged);
  }
  int r = 1;
  if (!leaf) r = append_separator(h, left, node_b);
  if (r == 1) {
    const int offset = node_count(left);
    move_entries(h, left, node_b);
    if (leaf) move_cursors(h->file, b, l, offset);
  }
  if (ix_release_changed(h, left) != 1 && r == 1) r = ix_fail(35, 8);
  return r;
}

}  // namespace

// Tries to merge the child at position c of `parent` with a neighbour: first into its left
// neighbour; then, after that merged (or when c is the leftmost child), its right neighbour
// into the node on its left. Returns 3 when a merge freed a child of the parent, 1 when
// nothing merged, -1 on failure ((46, 6) / (46, 9) for the parent, else the step's pair).
int ix_merge_children(IndexHandle* h, std::int32_t parent, int c) {
  if (parent == 0) return 1;
  std::uint8_t* node = ix_get_node(h, parent);
  if (node == nullptr) return ix_fail(46, 6);
  int r = 1;
  bool merged = false;
  std::int32_t a = node_child_at(node, c);
  std::int32_t leftmost = 0;
  if (c >= 0) {
    a = node_child_at(node, c - 1);
    const std::int32_t m = node_child_at(node, c);
    r = ix_read_leftmost(h, m, &leftmost);
    if (r == 1 && leftmost != kFreeMark) {
      r = ix_try_merge(h, a, m);
      if (r == 1) {
        // The child does not fit into its left neighbour: nothing more is tried.
        if (ix_release_clean(h, node) != 1) return ix_fail(46, 9);
        return 1;
      }
      merged = r == 3;
    }
  }
  if (r != -1 && c < node_count(node) - 1) {
    const std::int32_t right = node_child_at(node, c + 1);
    r = ix_read_leftmost(h, a, &leftmost);
    if (r == 1 && leftmost != kFreeMark) {
      r = ix_try_merge(h, a, right);
      if (r == 3) merged = true;
    }
  }
  if (r == -1) {
    ix_release_clean(h, node);
    return -1;
  }
  if (ix_release_clean(h, node) != 1) return ix_fail(46, 9);
  return merged ? 3 : 1;
}

// Merges b into a (the node b's prev_node names) when they fit under the merge threshold, or
// whatever their sizes when both are branch nodes that hold only a leftmost child. Returns 3
// when merged, 1 when not, -1 with the pair of the failing step.
int ix_try_merge(IndexHandle* h, std::int32_t a, std::int32_t b) {
  std::int32_t leftmost = 0;
  std::int16_t count = 0;
  if (ix_read_leftmost(h, a, &leftmost) != 1 || ix_read_count(h, a, &count) != 1) return -1;
  if (leftmost != kLeafMark && count == 0) {
    std::int16_t b_count = 0;
    if (ix_read_count(h, b, &b_count) != 1) return -1;
    if (b_count == 0) return ix_merge_into_left(h, a, b) == 1 ? 3 : -1;
  }
  const int size = ix_merged_size(h, a, b);
  if (size == -1) return -1;
  if (size >= ix_merge_threshold(h)) return 1;
  return ix_merge_into_left(h, a, b) == 1 ? 3 : -1;
}

// The size of the node that merging b into a would make: both contents, the junction term
// and the node header. -1 on failure: (45, 6) / (45, 9) for a node or the separator's leaf,
// or the leftmost-leaf walk's (31, 6) / (31, 9).
int ix_merged_size(IndexHandle* h, std::int32_t a, std::int32_t b) {
  std::uint8_t* node_a = ix_get_node(h, a);
  if (node_a == nullptr) return ix_fail(45, 6);
  std::uint8_t* node_b = ix_get_node(h, b);
  if (node_b == nullptr) {
    ix_release_clean(h, node_a);
    return ix_fail(45, 6);
  }
  int size = content_size(node_a) + content_size(node_b) + kNodeHeaderSize;
  if (node_is_leaf(node_a)) {
    size += leaf_junction(h, node_a, node_b);
  } else if (std::uint8_t* leaf = get_separator_leaf(h, node_b, 45); leaf == nullptr) {
    size = -1;
  } else {
    size += branch_junction(h, node_a, node_b, leaf);
    if (ix_release_clean(h, leaf) != 1) size = ix_fail(45, 9);
  }
  const int released_b = ix_release_clean(h, node_b);
  const int released_a = ix_release_clean(h, node_a);
  if ((released_a != 1 || released_b != 1) && size != -1) return ix_fail(45, 9);
  return size;
}

// Moves every entry of b into a, the node b's prev_node names (a branch's leftmost child comes
// with the separator from the first leaf entry under it) and frees b. Returns 1, or -1:
// (47, 6) / (47, 8) for b itself, else the pair of the move or the free step. A failure after
// the move leaves the entries moved, b empty and still linked, both released as changed.
int ix_merge_into_left(IndexHandle* h, std::int32_t a, std::int32_t b) {
  std::uint8_t* node = ix_get_node(h, b);
  if (node == nullptr) return ix_fail(47, 6);
  const int n = node_count(node) + (node_is_leaf(node) ? 0 : 1);
  if (n > 0 && move_into_left(h, a, b, node) != 1) {
    ix_release_changed(h, node);
    return -1;
  }
  if (ix_free_node(h, b, node) != 1) {
    // b has handed its entries over and is empty: that change must reach the file like the
    // left node's, or the file would hold the entries twice.
    if (n > 0) ix_release_changed(h, node);
    else ix_release_unsaved(h, node);
    return -1;
  }
  if (ix_release_changed(h, node) != 1) return ix_fail(47, 8);
  return 1;
}

}  // namespace vorsa
