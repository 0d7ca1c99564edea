// Index files and handles: the header block of an index file, and how an IndexFile record
// mirrors it.
//
// An index file is a sequence of blocks of block_size bytes; block n lies at byte
// n * block_size. Block 0 is the header block; blocks 1 to last_block are nodes or free
// blocks (engine/index/node_format.h). An empty index is block 0 alone: block_size set, every
// other field 0, the check word equal to block_size, the rest of the block zero.
//
// Header block (block 0), all numbers little-endian, a long is 32-bit signed:
//   offset | width | field        | meaning
//   0      | 2     | block_size   | bytes per block; at most the configured block size, and
//          |       |              | at least the 26 bytes of this header
//   2      | 4     | root_block   | block of the root node; 0 = the tree is empty
//   6      | 4     | last_block   | highest block allocated; the file holds blocks 0..last_block
//   10     | 4     | first_leaf   | leftmost leaf; 0 when empty
//   14     | 4     | last_leaf    | rightmost leaf; 0 when empty
//   18     | 4     | free_head    | first block of the free chain; 0 = no free block
//   22     | 2     | tree_height  | levels: 0 empty, 1 when the root is a leaf
//   24     | 2     | header_check | XOR of the twelve 16-bit words at offsets 0, 2, ..., 22
//   26     | rest  | (unused)     | left as it is on disk
//
// Ownership: the IndexFile's header fields are the working copy. Insertion and deletion change
// them in memory only; ix_flush writes them to block 0 after the file's dirty node blocks, so
// the header on disk never names a node that is not yet written.
//
// Invariants:
//   1. One IndexFile per distinct name among open files. Reason: two working copies of one
//      header would overwrite each other. Enforced by: ix_open looks the name up (exact,
//      case-sensitive) before it makes a record.
//   2. An IndexFile on the registry with a reference count above 0 has its CachedFile.
//      Reason: every handle reads blocks through it. Enforced by: ix_open registers the file
//      before it counts the first handle, and takes everything apart when that fails.
//   3. A header is accepted only when its check word matches and its block size holds the
//      header. Reason: a bad header would send the tree code to arbitrary blocks. Enforced
//      by: ix_read_header.
#pragma once

#include <cstdint>

namespace vorsa {

constexpr int kHeaderBlockSize = 0;
constexpr int kHeaderRootBlock = 2;
constexpr int kHeaderLastBlock = 6;
constexpr int kHeaderFirstLeaf = 10;
constexpr int kHeaderLastLeaf = 14;
constexpr int kHeaderFreeHead = 18;
constexpr int kHeaderTreeHeight = 22;
constexpr int kHeaderCheck = 24;
constexpr int kHeaderCheckedWords = kHeaderCheck / 2;  // the twelve words the check covers
constexpr int kIndexHeaderSize = 2 + 4 + 4 + 4 + 4 + 4 + 2 + 2;

static_assert(kIndexHeaderSize == kHeaderCheck + 2);

// XOR of the n little-endian 16-bit words at `words`; the check word of a header is that of its
// first kHeaderCheckedWords words.
std::int16_t ix_header_xor(const std::uint8_t* words, int n);

}  // namespace vorsa
