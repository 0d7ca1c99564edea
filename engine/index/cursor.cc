// Cursor movement and the reads at the cursor. The cursor lives in the handle (state, leaf
// block, entry index) and holds no pinned block between calls: every step gets the leaf and
// releases it before returning.
#include <algorithm>
#include <cstring>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

bool index_inside(const IndexHandle* h, const std::uint8_t* leaf) {
  return h->cursor_index >= 0 && h->cursor_index < node_count(leaf);
}

enum class Link { kHolds, kBroken, kUnread };

// A step along the leaf level from leaf `from` to leaf `to` (0 for either: the level's end).
// In a sound tree the level links run both ways and the level ends at the header's first_leaf
// and last_leaf; a step that finds otherwise has met damage, and following it would pass over
// entries or run in a circle. kUnread when `to` cannot be read: the step then goes on as it
// would have, and the read at the cursor reports the failure.
Link leaf_link(IndexHandle* h, std::int32_t from, std::int32_t to, bool forward) {
  const IndexFile* f = h->file;
  if (to == 0) return from == (forward ? f->last_leaf : f->first_leaf) ? Link::kHolds : Link::kBroken;
  std::uint8_t* leaf = ix_get_node(h, to);
  if (leaf == nullptr) return Link::kUnread;
  const std::int32_t back = forward ? node_prev(leaf) : node_next(leaf);
  const bool holds = node_is_leaf(leaf) && back == from;
  ix_release_clean(h, leaf);
  return holds ? Link::kHolds : Link::kBroken;
}

// Puts the cursor on entry 0 of a leaf that could not be read and fails as the read of its
// address fails: the step reached the leaf, as it does when it reads nothing on its way.
int reached_unread_leaf(IndexHandle* h, std::int32_t block) {
  ix_cursor_put(h, block, 0);
  return ix_fail(13, 6);
}

}  // namespace

void ix_cursor_reset(IndexHandle* h, std::int16_t state) {
  h->cursor_state = state;
  h->cursor_block = -1;
  h->cursor_index = -1;
}

// The state when not on an entry; otherwise 1 with the entry's record address, or -1 with
// (13, 6), (13, 16) or (13, 9). address may be null when only the check is wanted.
int ix_read_address(IndexHandle* h, RecordAddress* address) {
  if (h->cursor_state != IX_ON_ENTRY) return h->cursor_state;
  std::uint8_t* leaf = ix_get_node(h, h->cursor_block);
  if (leaf == nullptr) return ix_fail(13, 6);
  if (!index_inside(h, leaf)) {
    ix_release_clean(h, leaf);
    return ix_fail(13, 16);
  }
  if (address != nullptr) *address = entry_address(leaf, h->cursor_index);
  if (ix_release_clean(h, leaf) != 1) return ix_fail(13, 9);
  return 1;
}

int ix_go_first(IndexHandle* h) {
  if (h->file->root_block == 0) {
    ix_cursor_reset(h, IX_AFTER_LAST);
    return IX_AFTER_LAST;
  }
  const std::int32_t first = h->file->first_leaf;
  switch (leaf_link(h, 0, first, true)) {
    case Link::kBroken: return ix_fail(16, kCauseNodeDamaged);
    case Link::kUnread: return reached_unread_leaf(h, first);
    case Link::kHolds: break;
  }
  ix_cursor_put(h, first, 0);
  return 1;
}

// -2 on an empty tree; otherwise the last entry of last_leaf, or (14, 6) with the cursor
// unchanged.
int ix_go_last(IndexHandle* h) {
  if (h->file->root_block == 0) {
    ix_cursor_reset(h, IX_BEFORE_FIRST);
    return IX_BEFORE_FIRST;
  }
  const std::int32_t block = h->file->last_leaf;
  std::uint8_t* leaf = ix_get_node(h, block);
  if (leaf == nullptr) return ix_fail(14, 6);
  const bool ends_level = node_is_leaf(leaf) && node_next(leaf) == 0;
  const int count = node_count(leaf);
  ix_release_clean(h, leaf);
  if (!ends_level) return ix_fail(14, kCauseNodeDamaged);
  ix_cursor_put(h, block, count - 1);
  return 1;
}

// 1 on the next entry, -3 past the last; (16, 6) leaves the cursor where it was, and so does
// (16, 22) for a leaf level whose links do not run both ways or that ends before last_leaf.
int ix_step_next(IndexHandle* h) {
  if (h->cursor_state == IX_AFTER_LAST) return IX_AFTER_LAST;
  if (h->cursor_state == IX_BEFORE_FIRST) return ix_go_first(h);
  std::uint8_t* leaf = ix_get_node(h, h->cursor_block);
  if (leaf == nullptr) return ix_fail(16, 6);
  std::int32_t block = h->cursor_block;
  int index = h->cursor_index;
  const bool leaves_leaf = index == node_count(leaf) - 1;
  if (leaves_leaf) {
    block = node_next(leaf);
    index = 0;
  } else {
    ++index;
  }
  ix_release_clean(h, leaf);
  if (leaves_leaf) {
    switch (leaf_link(h, h->cursor_block, block, true)) {
      case Link::kBroken: return ix_fail(16, kCauseNodeDamaged);
      case Link::kUnread: return reached_unread_leaf(h, block);
      case Link::kHolds: break;
    }
  }
  if (block == 0) {
    ix_cursor_reset(h, IX_AFTER_LAST);
    return IX_AFTER_LAST;
  }
  ix_cursor_put(h, block, index);
  return 1;
}

// 1 on the previous entry, -2 before the first. (17, 6) when the cursor's leaf cannot be read
// (cursor unchanged) or the previous leaf cannot be read (cursor on entry 0 of its old leaf);
// (17, 22), the cursor on entry 0 of its old leaf, for a leaf level whose links do not run both
// ways or that ends before first_leaf.
int ix_step_prev(IndexHandle* h) {
  if (h->cursor_state == IX_BEFORE_FIRST) return IX_BEFORE_FIRST;
  if (h->cursor_state == IX_AFTER_LAST) return ix_go_last(h);
  const std::int32_t old_block = h->cursor_block;
  std::uint8_t* leaf = ix_get_node(h, old_block);
  if (leaf == nullptr) return ix_fail(17, 6);
  if (h->cursor_index > 0) {
    const int index = h->cursor_index - 1;
    ix_release_clean(h, leaf);
    ix_cursor_put(h, old_block, index);
    return 1;
  }
  const std::int32_t block = node_prev(leaf);
  ix_release_clean(h, leaf);
  if (block == 0) {
    if (old_block != h->file->first_leaf) return ix_fail(17, kCauseNodeDamaged);
    ix_cursor_reset(h, IX_BEFORE_FIRST);
    return IX_BEFORE_FIRST;
  }
  std::uint8_t* prev = ix_get_node(h, block);
  if (prev == nullptr) {
    ix_cursor_put(h, old_block, 0);
    return ix_fail(17, 6);
  }
  const bool links_back = node_is_leaf(prev) && node_next(prev) == old_block;
  const int count = node_count(prev);
  ix_release_clean(h, prev);
  if (!links_back) return ix_fail(17, kCauseNodeDamaged);
  ix_cursor_put(h, block, count - 1);
  return 1;
}

namespace {

// Makes a cursor step and, when it lands on an entry, delivers its record address.
int step_and_read(IndexHandle* h, int (*step)(IndexHandle*), RecordAddress* address) {
  if (!ix_check_handle(h)) return -1;
  const int r = step(h);
  if (r != 1) return r;
  return ix_read_address(h, address);
}

// Gets the cursor's leaf for a read of its key (step 15): the leaf, or null with the pair set
// (and nothing pinned).
std::uint8_t* cursor_leaf_for_key(IndexHandle* h) {
  std::uint8_t* leaf = ix_get_node(h, h->cursor_block);
  if (leaf == nullptr) {
    ix_fail(15, 6);
    return nullptr;
  }
  if (!index_inside(h, leaf)) {
    ix_release_clean(h, leaf);
    ix_fail(15, 16);
    return nullptr;
  }
  return leaf;
}

}  // namespace

int ix_next(IndexHandle* h, RecordAddress* address) {
  ix_last_op = 9;
  return step_and_read(h, ix_step_next, address);
}

int ix_prev(IndexHandle* h, RecordAddress* address) {
  ix_last_op = 10;
  return step_and_read(h, ix_step_prev, address);
}

int ix_last(IndexHandle* h, RecordAddress* address) {
  ix_last_op = 8;
  return step_and_read(h, ix_go_last, address);
}

int ix_current(IndexHandle* h, RecordAddress* address) {
  ix_last_op = 11;
  if (!ix_check_handle(h)) return -1;
  if (h->cursor_state != IX_ON_ENTRY) return h->cursor_state;
  return ix_read_address(h, address);
}

// Copies min(key length, size) bytes and a terminating zero when there is room for it: a key
// at least as long as the buffer is cut to the buffer size and not terminated.
int ix_current_key(IndexHandle* h, void* buffer, std::uint16_t size) {
  ix_last_op = 12;
  if (!ix_check_handle(h)) return -1;
  if (h->cursor_state != IX_ON_ENTRY) return h->cursor_state;
  std::uint8_t* leaf = cursor_leaf_for_key(h);
  if (leaf == nullptr) return -1;
  const int i = h->cursor_index;
  const std::uint16_t length = entry_key_length(leaf, i);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::memcpy(out, entry_key(leaf, i), std::min(length, size));
  if (length < size) out[length] = 0;
  if (ix_release_clean(h, leaf) != 1) return ix_fail(15, 9);
  return 1;
}

// As ix_current_key, delivering the key length; a failing release is not reported.
int ix_current_key_length(IndexHandle* h, std::uint16_t* length) {
  ix_last_op = 13;
  if (!ix_check_handle(h)) return -1;
  if (h->cursor_state != IX_ON_ENTRY) return h->cursor_state;
  std::uint8_t* leaf = cursor_leaf_for_key(h);
  if (leaf == nullptr) return -1;
  *length = entry_key_length(leaf, h->cursor_index);
  ix_release_clean(h, leaf);
  return 1;
}

}  // namespace vorsa
