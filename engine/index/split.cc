// Node split: a node that cannot take a new entry, even after moves into its neighbours,
// gets a new node of its kind linked right after it on its level; its upper entries move
// there, and the new entry goes into the part where it belongs.
//
// The split point is chosen by byte size before anything moves, so that both parts end up
// about equally full and long keys count for what they take. The new node is not yet listed
// in the parent: the level above lists it (separators.cc), driven by the result IX_SPLIT.
// The new entry is put with ix_insert_into_node, so a part that is still too small for it
// is split again; every new node is linked directly after the node that split.
//
// In a branch, the entry that becomes the new node's first child loses its key and record
// address: its child becomes the new node's leftmost child.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

int room(const IndexHandle* h) { return ix_file_block_size(h) - kNodeHeaderSize; }

// The split loops keep their sizes, and every sum and difference they compare, as signed
// 16-bit numbers, as the file format's sizes are. In blocks of more than about 16 KiB a sum of
// two large parts passes 32,767 and wraps below zero: it then does not count as room or more,
// and the split point moves on, so that the part taking the new entry may split once more.
// Files with such blocks keep the layout that this arithmetic gives them.
using Size16 = std::int16_t;
Size16 size16(int value) { return static_cast<Size16>(value); }
Size16 distance16(Size16 a, Size16 b) {
  const Size16 difference = size16(a - b);
  return size16(difference < 0 ? -difference : difference);
}

int bytes(const std::uint8_t* node, int s, int e) { return ix_range_bytes(node, s, e); }

bool same_offset(const std::uint8_t* node, int i, int j) {
  return entry_key_offset(node, i) == entry_key_offset(node, j);
}

// Key length of the entry that a branch gains for its old leftmost child when k's child
// takes that place: entry 0 of the leftmost leaf under that child. -1 with (21, 6), (21, 9)
// or step 31.
int leftmost_key_length(IndexHandle* h, const std::uint8_t* branch) {
  std::int32_t leaf_block = 0;
  if (ix_leftmost_leaf(h, node_leftmost(branch), &leaf_block) != 1) return -1;
  std::uint8_t* leaf = ix_get_node(h, leaf_block);
  if (leaf == nullptr) return ix_fail(21, 6);
  const int length = entry_key_length(leaf, 0);
  if (ix_release_clean(h, leaf) != 1) return ix_fail(21, 9);
  return length;
}

// Moves every cursor that stands in `from` at index `kept` or more to `to`.
void follow_tail(const IndexFile* file, std::int32_t from, std::int32_t to, int kept) {
  for (IndexHandle* other = ix_manager.handles; other != nullptr; other = other->link) {
    if (other->file != file || other->cursor_state != IX_ON_ENTRY || other->cursor_block != from ||
        other->cursor_index < kept)
      continue;
    other->cursor_block = to;
    other->cursor_index = static_cast<std::int16_t>(other->cursor_index - kept);
  }
}

// Copies the slots and key bytes of x's entries first..c-1 to the front of empty node y,
// keeping shared key bytes shared.
void copy_tail(const std::uint8_t* x, int first, int c, std::uint8_t* y, int block_size) {
  const int z = node_entry_size(x);
  const int copied = c - first;
  if (copied <= 0) return;
  std::memcpy(entry_at(y, 0), entry_at(x, first), static_cast<std::size_t>(copied * z));
  const int from = entry_key_offset(x, first);
  const int key_bytes = block_size - from;
  std::memcpy(y + block_size - key_bytes, x + from, static_cast<std::size_t>(key_bytes));
  set_node_key_start(y, static_cast<std::uint16_t>(block_size - key_bytes));
  int o = block_size - key_bytes;
  for (int j = 0; j < copied; ++j) {
    set_entry_key_offset(y, j, static_cast<std::uint16_t>(o));
    const bool shares_next = first + j + 1 < c && same_offset(x, first + j, first + j + 1);
    if (!shares_next) o += entry_key_length(x, first + j);
  }
}

// Cuts x down to its first `keep` entries: their key bytes move up to the end of the block,
// the freed key bytes and slots become zeros.
void cut_to(std::uint8_t* x, int keep, int block_size) {
  const int z = node_entry_size(x);
  const int c = node_count(x);
  const int old_start = node_key_start(x);
  const int k = keep - 1;
  const int kept = k < 0 ? 0 : entry_key_offset(x, k) + entry_key_length(x, k) - entry_key_offset(x, 0);
  const int new_start = block_size - kept;
  if (kept > 0) {
    const int first = entry_key_offset(x, 0);
    std::memmove(x + new_start, x + first, static_cast<std::size_t>(kept));
    const int delta = new_start - first;
    for (int j = 0; j <= k; ++j)
      set_entry_key_offset(x, j, static_cast<std::uint16_t>(entry_key_offset(x, j) + delta));
  }
  if (new_start > old_start) std::memset(x + old_start, 0, static_cast<std::size_t>(new_start - old_start));
  set_node_key_start(x, static_cast<std::uint16_t>(new_start));
  std::memset(entry_at(x, keep), 0, static_cast<std::size_t>((c - keep) * z));
  set_node_count(x, static_cast<std::int16_t>(keep));
}

}  // namespace

// Chooses the part that keeps k: the old node when its part, with k, stays the smaller one
// and leaves room, else the new node. A branch whose new entry takes the leftmost child's
// place keeps it. 2, or -1 with the pair of the failing step.
int ix_split(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
             std::int32_t parent, int q) {
  const bool leaf = node_is_leaf(node);
  if (!leaf && p == -1) return ix_split_low(h, k, x, node, p, parent, q);
  const int c = node_count(node);
  const int z = node_entry_size(node);
  const int left = bytes(node, 0, p - 1);
  const int right = leaf ? bytes(node, p, c - 1) : bytes(node, p + 1, c - 1);
  if (left > right) return ix_split_high(h, k, x, node, p, parent, q);
  const bool shares = p > 0 && ix_key_shares(h, k, node, p - 1);
  const int left_with_k = left + z + (shares ? 0 : k.length);
  if (left_with_k < room(h)) return ix_split_low(h, k, x, node, p, parent, q);
  return ix_split_high(h, k, x, node, p, parent, q);
}

// k goes into the new node; entries from the split point n on move there, n starting at p
// and falling while that brings the two sizes closer. 2, or -1 with the pair of the step.
int ix_split_high(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                  std::int32_t parent, int q) {
  assert(p >= 0);
  const bool leaf = node_is_leaf(node);
  const int c = node_count(node);
  int n = p;
  Size16 low = size16(bytes(node, 0, p - 1));
  Size16 high = size16(bytes(node, p, c - 1));
  // In a branch k becomes the new node's first child and stores no key.
  if (leaf) high = size16(high + kLeafEntrySize + (p < c && ix_key_shares(h, k, node, p) ? 0 : k.length));
  const Size16 space = size16(room(h));
  while (low > high && n > 1) {
    const Size16 d = size16(ix_gain_high(h, k, node, p, n));
    if (size16(high + d) >= space) break;
    if (distance16(low, high) <= distance16(size16(low - high), d)) break;
    --n;
    high = size16(high + d);
    low = size16(bytes(node, 0, n - 1));
  }
  if (ix_new_sibling(h, x, node) != 1) return -1;
  const std::int32_t y = node_next(node);
  if (ix_move_tail(h, x, c - n) != 1) return -1;
  if (ix_insert_into_node(h, k, y, parent, q) == -1) return -1;
  return IX_SPLIT;
}

// k stays in the old node; entries from the split point i on move to the new node, i
// starting at p and rising while that brings the sizes closer and the old node keeps room.
// In a branch with p = -1, k's child becomes the leftmost child and the old leftmost child
// gains entry 0; every old entry then lies after k's place and may move. 2, or -1.
int ix_split_low(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                 std::int32_t parent, int q) {
  const bool leaf = node_is_leaf(node);
  const int c = node_count(node);
  const int z = node_entry_size(node);
  int i = p;
  Size16 low = 0;
  if (!leaf && p == -1) {
    const int length = leftmost_key_length(h, node);
    if (length == -1) return -1;
    i = 0;
    low = size16(z + length);
  } else {
    const bool shares = p > 0 && ix_key_shares(h, k, node, p - 1);
    low = size16(bytes(node, 0, p - 1) + z + (shares ? 0 : k.length));
  }
  auto upper = [&](int from) { return size16(leaf ? bytes(node, from, c - 1) : bytes(node, from + 1, c - 1)); };
  Size16 high = upper(i);
  const Size16 space = size16(room(h));
  while (low < high && i < c) {
    const Size16 d = size16(ix_gain_low(h, k, node, p, i));
    if (size16(low + d) >= space) break;
    if (distance16(high, low) <= distance16(size16(high - low), d)) break;
    ++i;
    low = size16(low + d);
    high = upper(i);
  }
  if (ix_new_sibling(h, x, node) != 1) return -1;
  if (ix_move_tail(h, x, c - i) != 1) return -1;
  if (ix_insert_into_node(h, k, x, parent, q) == -1) return -1;
  return IX_SPLIT;
}

// Bytes the new node's part gains when entry n - 1 joins it.
int ix_gain_high(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p, int n) {
  const int c = node_count(node);
  if (node_is_leaf(node)) {
    const bool shares = n == p ? ix_key_shares(h, k, node, n - 1) == 1 : same_offset(node, n - 1, n);
    return kLeafEntrySize + (shares ? 0 : entry_key_length(node, n - 1));
  }
  // Entry n - 1 becomes the first child and stores no key; the part's former first child
  // gets an entry with a key.
  int key = 0;
  if (n == p) {
    key = n < c && ix_key_shares(h, k, node, n) ? 0 : k.length;
  } else if (n + 1 == p) {
    key = ix_key_shares(h, k, node, n) ? 0 : entry_key_length(node, n);
  } else {
    key = same_offset(node, n, n + 1) ? 0 : entry_key_length(node, n);
  }
  return kBranchEntrySize + key;
}

// Bytes the old node's part gains when entry i stays in it.
int ix_gain_low(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p, int i) {
  bool shares = false;
  if (i == p) {
    shares = ix_key_shares(h, k, node, i) == 1;
  } else if (i > 0) {
    shares = same_offset(node, i - 1, i);
  }
  return node_entry_size(node) + (shares ? 0 : entry_key_length(node, i));
}

// Links a new empty node of x's kind into x's level right after x (pinned by the caller, who
// releases it as changed). -1 with (23, c) or (33, 6); a node allocated before the failure
// stays allocated, and x is not linked to it then.
int ix_new_sibling(IndexHandle* h, std::int32_t x, std::uint8_t* node) {
  IndexFile* file = h->file;
  std::int32_t y = 0;
  std::uint8_t* sibling = ix_alloc_node(h, &y);
  if (sibling == nullptr) return -1;
  const std::int32_t next = node_next(node);
  const auto key_start = static_cast<std::uint16_t>(file->block_size);
  if (node_is_leaf(node)) {
    ix_init_leaf(sibling, x, next, key_start);
  } else {
    ix_init_branch(sibling, kFreeMark, x, next, key_start);  // no child until the first move
  }
  if (ix_release_changed(h, sibling) != 1) return ix_fail(23, 8);
  if (next != 0) {
    if (ix_write_prev(h, next, y) != 1) return -1;
  } else if (node_is_leaf(node)) {
    file->last_leaf = y;
  }
  set_node_next(node, y);
  return 1;
}

// Moves x's last m entries into the empty node after it; cursors follow their entries.
// -1 with (34, 6) or (34, 8); when the new node cannot be released, x is still released.
int ix_move_tail(IndexHandle* h, std::int32_t x, int m) {
  if (m == 0) return 1;
  std::uint8_t* node = ix_get_node(h, x);
  if (node == nullptr) return ix_fail(34, 6);
  const std::int32_t y = node_next(node);
  std::uint8_t* sibling = ix_get_node(h, y);
  if (sibling == nullptr) {
    ix_release_clean(h, node);
    return ix_fail(34, 6);
  }
  const int block_size = ix_file_block_size(h);
  const int c = node_count(node);
  assert(m <= c && node_count(sibling) <= 0);
  const bool leaf = node_is_leaf(node);
  if (leaf) {
    copy_tail(node, c - m, c, sibling, block_size);
    set_node_count(sibling, static_cast<std::int16_t>(m));
  } else {
    set_node_leftmost(sibling, entry_child(node, c - m));
    copy_tail(node, c - m + 1, c, sibling, block_size);
    set_node_count(sibling, static_cast<std::int16_t>(m - 1));
  }
  cut_to(node, c - m, block_size);
  if (leaf) follow_tail(h->file, x, y, c - m);
  int result = 1;
  if (ix_release_changed(h, sibling) != 1) result = ix_fail(34, 8);
  if (ix_release_changed(h, node) != 1) result = ix_fail(34, 8);
  return result;
}

}  // namespace vorsa
