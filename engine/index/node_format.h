// Node blocks of an index file: the byte layout, and accessors that read and write its fields.
//
// Every block after block 0 is a node of the B-tree or a free block. All numbers are
// little-endian; a long is 32-bit signed.
//
// Node header (16 bytes):
//   offset | width | field            | leaf                       | branch
//   0      | 4     | leftmost_child   | -1 (marks the leaf)        | child below entry 0's key
//   4      | 4     | prev_node        | previous node on the level, 0 = none
//   8      | 4     | next_node        | next node on the level, 0 = none
//   12     | 2     | entry_count      | entries (signed)           | entries; 0 = only
//          |       |                  |                            | leftmost_child; -1 = no child
//   14     | 2     | key_start        | offset of the lowest key byte; block_size when none
//
// Entries follow the header: entry i at 16 + i * entry size.
//   Leaf entry (8 bytes):   key_offset (2) | key_length (2) | record_address (4)
//   Branch entry (12 bytes): the same, then child_block (4): the child that holds the keys
//                            from this entry up to the next entry.
//
// Key area: the key bytes lie packed in [key_start, block_size) in entry order, entry 0's key
// lowest and the last entry's key ending at block_size. Two adjacent entries whose keys
// compare equal share one copy: the same key_offset, each its own key_length. Free space is
// the gap from the end of the entry array to key_start.
//
// Free block: leftmost_child 0, and the long at offset 4 holds the next block of the free
// chain (0 ends it). The rest of a free block is left as it was.
//
// Child positions in a branch node: -1 is leftmost_child, i >= 0 is entry i's child_block.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/index/index.h"

namespace vorsa {

constexpr int kNodeLeftmostChild = 0;
constexpr int kNodePrevNode = 4;
constexpr int kNodeNextNode = 8;
constexpr int kNodeEntryCount = 12;
constexpr int kNodeKeyStart = 14;
constexpr int kNodeHeaderSize = 4 + 4 + 4 + 2 + 2;

constexpr int kEntryKeyOffset = 0;
constexpr int kEntryKeyLength = 2;
constexpr int kEntryRecordAddress = 4;
constexpr int kEntryChildBlock = 8;
constexpr int kLeafEntrySize = 2 + 2 + 4;
constexpr int kBranchEntrySize = kLeafEntrySize + 4;

constexpr std::int32_t kLeafMark = -1;   // leftmost_child of a leaf
constexpr std::int32_t kFreeMark = 0;    // leftmost_child of a free block

// Little-endian helpers.
inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t get_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(get_u16(p)); }
inline std::int32_t get_i32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_i16(std::uint8_t* p, std::int16_t v) { put_u16(p, static_cast<std::uint16_t>(v)); }
inline void put_i32(std::uint8_t* p, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

// Header fields.
inline std::int32_t node_leftmost(const std::uint8_t* n) { return get_i32(n + kNodeLeftmostChild); }
inline std::int32_t node_prev(const std::uint8_t* n) { return get_i32(n + kNodePrevNode); }
inline std::int32_t node_next(const std::uint8_t* n) { return get_i32(n + kNodeNextNode); }
inline std::int16_t node_count(const std::uint8_t* n) { return get_i16(n + kNodeEntryCount); }
inline std::uint16_t node_key_start(const std::uint8_t* n) { return get_u16(n + kNodeKeyStart); }
inline void set_node_leftmost(std::uint8_t* n, std::int32_t v) { put_i32(n + kNodeLeftmostChild, v); }
inline void set_node_prev(std::uint8_t* n, std::int32_t v) { put_i32(n + kNodePrevNode, v); }
inline void set_node_next(std::uint8_t* n, std::int32_t v) { put_i32(n + kNodeNextNode, v); }
inline void set_node_count(std::uint8_t* n, std::int16_t v) { put_i16(n + kNodeEntryCount, v); }
inline void set_node_key_start(std::uint8_t* n, std::uint16_t v) { put_u16(n + kNodeKeyStart, v); }

inline bool node_is_leaf(const std::uint8_t* n) { return node_leftmost(n) == kLeafMark; }
inline int node_entry_size(const std::uint8_t* n) { return node_is_leaf(n) ? kLeafEntrySize : kBranchEntrySize; }

// Entry fields; i must lie inside the entry array.
inline std::uint8_t* entry_at(std::uint8_t* n, int i) { return n + kNodeHeaderSize + i * node_entry_size(n); }
inline const std::uint8_t* entry_at(const std::uint8_t* n, int i) {
  return n + kNodeHeaderSize + i * node_entry_size(n);
}
inline std::uint16_t entry_key_offset(const std::uint8_t* n, int i) { return get_u16(entry_at(n, i) + kEntryKeyOffset); }
inline std::uint16_t entry_key_length(const std::uint8_t* n, int i) { return get_u16(entry_at(n, i) + kEntryKeyLength); }
inline RecordAddress entry_address(const std::uint8_t* n, int i) { return get_i32(entry_at(n, i) + kEntryRecordAddress); }
inline std::int32_t entry_child(const std::uint8_t* n, int i) { return get_i32(entry_at(n, i) + kEntryChildBlock); }
inline const std::uint8_t* entry_key(const std::uint8_t* n, int i) { return n + entry_key_offset(n, i); }
inline void set_entry_key_offset(std::uint8_t* n, int i, std::uint16_t v) { put_u16(entry_at(n, i) + kEntryKeyOffset, v); }
inline void set_entry_key_length(std::uint8_t* n, int i, std::uint16_t v) { put_u16(entry_at(n, i) + kEntryKeyLength, v); }
inline void set_entry_address(std::uint8_t* n, int i, RecordAddress v) { put_i32(entry_at(n, i) + kEntryRecordAddress, v); }
inline void set_entry_child(std::uint8_t* n, int i, std::int32_t v) { put_i32(entry_at(n, i) + kEntryChildBlock, v); }

// The child at position p of a branch node: leftmost_child for -1, else entry p's child.
inline std::int32_t node_child_at(const std::uint8_t* n, int p) {
  return p < 0 ? node_leftmost(n) : entry_child(n, p);
}

// A KeyRef for entry i of a node (its key bytes stay in the node).
inline KeyRef entry_keyref(const std::uint8_t* n, int i, std::int16_t duplicates_allowed) {
  KeyRef k{entry_key(n, i), entry_key_length(n, i), entry_address(n, i), duplicates_allowed, 0};
  if (!node_is_leaf(n)) k.child_block = entry_child(n, i);
  return k;
}

}  // namespace vorsa
