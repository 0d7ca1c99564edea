// Node editing: putting one entry into a node and taking one out, keeping the key area packed
// in entry order with equal neighbours sharing one copy; reading and setting single header
// fields of a node by block number; filling the header of a new node.
//
// The entry operations change a node the caller holds pinned and check no free space: the
// caller has asked ix_range_fits or ix_node_free first. The field operations get and release
// their block themselves.
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Lowers (delta < 0) or raises the key_offset of entries 0 to i - 1.
void shift_key_offsets_before(std::uint8_t* node, int i, int delta) {
  for (int j = 0; j < i; ++j)
    set_entry_key_offset(node, j, static_cast<std::uint16_t>(entry_key_offset(node, j) + delta));
}

// Gives the entries before p that share entry p's copy of the key bytes a copy of their own,
// placed right below it; the key bytes of every entry before p move down to make room.
void part_shared_copy(std::uint8_t* node, int p) {
  const int key_start = node_key_start(node);
  const int copy = entry_key_offset(node, p);
  const int length = entry_key_length(node, p);
  assert(key_start - length >= kNodeHeaderSize + node_count(node) * node_entry_size(node));
  std::memmove(node + key_start - length, node + key_start, static_cast<std::size_t>(copy - key_start));
  std::memmove(node + copy - length, node + copy, static_cast<std::size_t>(length));
  set_node_key_start(node, static_cast<std::uint16_t>(key_start - length));
  shift_key_offsets_before(node, p, -length);
}

}  // namespace

void ix_insert_slot(const KeyRef& k, std::uint8_t* node, int p, std::uint16_t key_offset) {
  const int count = node_count(node);
  const int size = node_entry_size(node);
  assert(p >= 0 && p <= count);
  std::memmove(entry_at(node, p + 1), entry_at(node, p), static_cast<std::size_t>(count - p) * size);
  set_entry_key_offset(node, p, key_offset);
  set_entry_key_length(node, p, k.length);
  set_entry_address(node, p, k.address);
  if (!node_is_leaf(node)) set_entry_child(node, p, k.child_block);
  set_node_count(node, static_cast<std::int16_t>(count + 1));
}

// Called right after ix_insert_slot for the same p. The key bytes of the entries before p move
// down by the key length to open the gap that ends where entry p + 1's key begins.
void ix_insert_key_bytes(IndexHandle* h, const KeyRef& k, std::uint8_t* node, int p, std::uint16_t key_offset) {
  const int block_size = ix_file_block_size(h);
  const int key_start = node_key_start(node);
  const int end = p == node_count(node) - 1 ? block_size : entry_key_offset(node, p + 1);
  const int length = k.length;
  assert(key_start - length >= kNodeHeaderSize + node_count(node) * node_entry_size(node));
  // The key may lie in the bytes about to move; take a copy first.
  std::vector<std::uint8_t> copy(k.key, k.key + length);
  std::memmove(node + key_start - length, node + key_start, static_cast<std::size_t>(end - key_start));
  std::memcpy(node + key_offset, copy.data(), copy.size());
  set_node_key_start(node, static_cast<std::uint16_t>(key_start - length));
  shift_key_offsets_before(node, p, -length);
}

// Fails only when a new leftmost_child pushes the old one into entry 0 and the leaf that gives
// its key cannot be read or released: (31, x) from ix_leftmost_leaf, (21, 6) or (21, 9). The
// leftmost child may already be changed then.
int ix_insert_entry(IndexHandle* h, const KeyRef& k, std::uint8_t* node, int p) {
  KeyRef entry = k;
  std::uint8_t* leaf = nullptr;
  if (!node_is_leaf(node) && p == -1) {
    if (node_count(node) == -1) {
      set_node_leftmost(node, k.child_block);
      set_node_count(node, 0);
      return 1;
    }
    // The old leftmost child becomes entry 0, keyed by the first entry under it.
    const std::int32_t old_leftmost = node_leftmost(node);
    std::int32_t leaf_block = 0;
    if (ix_leftmost_leaf(h, old_leftmost, &leaf_block) != 1) return -1;
    leaf = ix_get_node(h, leaf_block);
    if (leaf == nullptr) return ix_fail(21, 6);
    entry = KeyRef{entry_key(leaf, 0), entry_key_length(leaf, 0), entry_address(leaf, 0),
                   k.duplicates_allowed, old_leftmost};
    set_node_leftmost(node, k.child_block);
    p = 0;
  }
  std::uint16_t shared_offset = 0;
  if (ix_same_key_near(h, entry, node, p, &shared_offset)) {
    ix_insert_slot(entry, node, p, shared_offset);
  } else {
    // Only a key of another length than the two equal entries it lands between gets here
    // with those two on one copy; it must not come to lie inside their shared bytes.
    if (p > 0 && p < node_count(node) && entry_key_offset(node, p - 1) == entry_key_offset(node, p))
      part_shared_copy(node, p);
    const int end = p == node_count(node) ? ix_file_block_size(h) : entry_key_offset(node, p);
    const auto offset = static_cast<std::uint16_t>(end - entry.length);
    ix_insert_slot(entry, node, p, offset);
    ix_insert_key_bytes(h, entry, node, p, offset);
  }
  if (leaf != nullptr && ix_release_clean(h, leaf) != 1) return ix_fail(21, 9);
  return 1;
}

KeySpan ix_remove_slot(std::uint8_t* node, int i) {
  const int count = node_count(node);
  const int size = node_entry_size(node);
  assert(i >= 0 && i < count);
  const KeySpan removed{entry_key_offset(node, i), entry_key_length(node, i)};
  std::memmove(entry_at(node, i), entry_at(node, i + 1), static_cast<std::size_t>(count - 1 - i) * size);
  std::memset(entry_at(node, count - 1), 0, static_cast<std::size_t>(size));
  set_node_count(node, static_cast<std::int16_t>(count - 1));
  return removed;
}

// The key bytes below the removed key move up over it; the freed bytes at the old key_start
// become zeros.
void ix_remove_key_bytes(std::uint8_t* node, int i, std::uint16_t offset, std::uint16_t length) {
  if (!node_is_leaf(node) && node_count(node) == -1) return;
  const int key_start = node_key_start(node);
  assert(key_start <= offset);
  std::memmove(node + key_start + length, node + key_start, static_cast<std::size_t>(offset - key_start));
  std::memset(node + key_start, 0, length);
  set_node_key_start(node, static_cast<std::uint16_t>(key_start + length));
  shift_key_offsets_before(node, i, length);
}

void ix_remove_entry(std::uint8_t* node, int i) {
  if (!node_is_leaf(node) && i == -1) {
    if (node_count(node) == 0) {
      set_node_count(node, -1);
      return;
    }
    set_node_leftmost(node, entry_child(node, 0));
    i = 0;
  }
  if (node_count(node) <= 0) return;
  const bool shared = ix_key_shared(node, i) == 1;
  const KeySpan removed = ix_remove_slot(node, i);
  if (!shared) ix_remove_key_bytes(node, i, removed.offset, removed.length);
}

// ---- Field operations ---------------------------------------------------------------------

namespace {

// Reads one header field of a block: get, read, release unchanged.
template <class T, class Read>
int read_field(IndexHandle* h, std::int32_t block, T* value, Read read, std::int16_t step) {
  std::uint8_t* node = ix_get(h, block);
  if (node == nullptr) return ix_fail(step, 6);
  *value = read(node);
  if (ix_release_clean(h, node) != 1) return ix_fail(step, 9);
  return 1;
}

// Sets one header field of a block: get, write, release as changed (not written at once).
template <class Write>
int write_field(IndexHandle* h, std::int32_t block, Write write, std::int16_t step,
                std::int16_t release_cause) {
  std::uint8_t* node = ix_get(h, block);
  if (node == nullptr) return ix_fail(step, 6);
  write(node);
  if (ix_release_changed(h, node) != 1) return ix_fail(step, release_cause);
  return 1;
}

}  // namespace

int ix_read_leftmost(IndexHandle* h, std::int32_t block, std::int32_t* value) {
  return read_field(h, block, value, node_leftmost, 24);
}

int ix_read_next(IndexHandle* h, std::int32_t block, std::int32_t* value) {
  return read_field(h, block, value, node_next, 39);
}

int ix_read_prev(IndexHandle* h, std::int32_t block, std::int32_t* value) {
  return read_field(h, block, value, node_prev, 40);
}

int ix_read_count(IndexHandle* h, std::int32_t block, std::int16_t* value) {
  return read_field(h, block, value, node_count, 41);
}

int ix_write_next(IndexHandle* h, std::int32_t block, std::int32_t value) {
  return write_field(h, block, [value](std::uint8_t* n) { set_node_next(n, value); }, 32, 8);
}

// A failed release reports cause 6 here, as the index manager's callers have always seen it.
int ix_write_prev(IndexHandle* h, std::int32_t block, std::int32_t value) {
  return write_field(h, block, [value](std::uint8_t* n) { set_node_prev(n, value); }, 33, 6);
}

void ix_init_leaf(std::uint8_t* node, std::int32_t prev, std::int32_t next, std::uint16_t key_start) {
  set_node_leftmost(node, kLeafMark);
  set_node_prev(node, prev);
  set_node_next(node, next);
  set_node_count(node, 0);
  set_node_key_start(node, key_start);
}

void ix_init_branch(std::uint8_t* node, std::int32_t leftmost, std::int32_t prev, std::int32_t next,
                    std::uint16_t key_start) {
  set_node_leftmost(node, leftmost);
  set_node_prev(node, prev);
  set_node_next(node, next);
  set_node_count(node, -1);
  set_node_key_start(node, key_start);
}

}  // namespace vorsa
