// Checking a node block as it is got from the cache, before any step reads it. A block that
// breaks a rule of the node layout (engine/index/node_format.h) is never handed on: the get
// releases it and fails, and the failing step reports cause kCauseNodeDamaged instead of the
// cause of an unreadable block.
#include <cstdint>
#include <new>
#include <unordered_set>

#include "engine/index/index_internal.h"

namespace vorsa {

bool ix_last_get_damaged = false;

namespace {

// Set when a note could not be kept: from then on every get is checked.
bool check_every_get = false;

bool block_in_file(const IndexFile* file, std::int32_t block) { return block >= 1 && block <= file->last_block; }

bool link_in_file(const IndexFile* file, std::int32_t block) { return block == 0 || block_in_file(file, block); }

// Blocks that ix_get read from the file and found breaking the node layout (free blocks,
// damage), by (descriptor, block): a later ix_get_node that finds one of them in the pool
// checks it again instead of trusting it. An entry outlives its block's stay in the pool
// only to cost one more check; a check that passes removes it.
std::unordered_set<std::uint64_t> broken_when_read;

std::uint64_t identity(const IndexHandle* h, std::int32_t block) {
  return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(h->file->cached->descriptor)) << 32) |
         static_cast<std::uint32_t>(block);
}

// True when the node in the pool needs its check: just read, or read broken by ix_get.
bool needs_check(const IndexHandle* h, std::int32_t block) {
  return bc_last_get_loaded || (!broken_when_read.empty() && broken_when_read.count(identity(h, block)) != 0);
}

void note_broken(const IndexHandle* h, std::int32_t block, bool broken) {
  try {
    if (broken) {
      broken_when_read.insert(identity(h, block));
    } else if (!broken_when_read.empty()) {
      broken_when_read.erase(identity(h, block));
    }
  } catch (const std::bad_alloc&) {
    // Without the note ix_get_node could trust a broken block: keep every block checked.
    check_every_get = true;
  }
}

}  // namespace

bool ix_node_sound(const IndexFile* file, const std::uint8_t* node) {
  const int block_size = file->block_size;
  const std::int32_t leftmost = node_leftmost(node);
  const bool leaf = leftmost == kLeafMark;
  // A branch names its leftmost child; a free block (or a branch left without a child) has 0.
  if (!leaf && !link_in_file(file, leftmost)) return false;
  if (!link_in_file(file, node_prev(node)) || !link_in_file(file, node_next(node))) return false;
  const int entry_size = leaf ? kLeafEntrySize : kBranchEntrySize;
  const int count = node_count(node);
  // A leaf holds 0 entries or more; a branch also -1 (no child at all).
  if (count < (leaf ? 0 : -1)) return false;
  const int entries = count > 0 ? count : 0;
  const int key_start = node_key_start(node);
  if (kNodeHeaderSize + entries * entry_size > key_start || key_start > block_size) return false;
  // The keys lie packed in entry order from key_start to the block's end; an entry whose key
  // equals its neighbour's shares that copy (same offset, same length).
  const bool has_children = !leaf && leftmost != kFreeMark;
  int key_end = key_start;
  int previous_offset = -1;  // no entry before the first
  int previous_length = -1;
  const std::uint8_t* entry = node + kNodeHeaderSize;
  for (int i = 0; i < entries; ++i, entry += entry_size) {
    const int offset = get_u16(entry + kEntryKeyOffset);
    const int length = get_u16(entry + kEntryKeyLength);
    if (offset != previous_offset || length != previous_length) {
      if (offset != key_end || offset + length > block_size) return false;
      key_end = offset + length;
    }
    // A branch entry leads to a block of the file (a free block has no children to follow).
    if (has_children && !block_in_file(file, get_i32(entry + kEntryChildBlock))) return false;
    previous_offset = offset;
    previous_length = length;
  }
  return key_end == block_size;
}

std::uint8_t* ix_get(IndexHandle* h, std::int32_t block) {
  std::uint8_t* node = ix_lend_block(h, block);
  if (node != nullptr && bc_last_get_loaded) note_broken(h, block, !ix_node_sound(h->file, node));
  return node;
}

std::uint8_t* ix_get_node(IndexHandle* h, std::int32_t block) {
  IndexFile* file = h->file;
  ix_last_get_damaged = false;
  // Blocks 1..last_block hold the nodes; any other number is a damaged link.
  if (!block_in_file(file, block)) {
    ix_last_get_damaged = true;
    return nullptr;
  }
  std::uint8_t* node = ix_lend_block(h, block);
  if (node == nullptr || (!check_every_get && !needs_check(h, block))) return node;
  const bool sound = ix_node_sound(file, node);
  note_broken(h, block, !sound);
  if (sound) return node;
  bc_release_unchanged(file->cached, node);
  ix_last_get_damaged = true;
  return nullptr;
}

}  // namespace vorsa
