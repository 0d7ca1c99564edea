// Test support: valid B-trees laid out directly as node bytes and written as index files, for
// tests of search, cursors, the checker and the database layer that must not depend on the
// engine's own insertion code.
//
// build_tree packs a sorted list of (key, record address) pairs into leaves from left to
// right, then builds each branch level over the one below until a single root remains. The
// result is an in-memory image of the whole file (TreeImage) that a test may corrupt byte by
// byte before writing it. Block numbers: leaves first (1, 2, ... from left to right), then
// each branch level, the root last, then the free blocks.
//
// Invariants of every image build_tree returns (the index checker accepts it):
//   1. Every node's keys lie packed from key_start to the block end in entry order; two
//      adjacent entries of one node whose keys compare equal share one copy (the bytes of the
//      first of them).
//   2. All leaves lie at depth tree_height; each level is doubly linked in key order, and
//      first_leaf / last_leaf are the ends of the leaf level.
//   3. Each branch entry is a copy of entry 0 of the leftmost leaf under its child.
//   4. The free blocks form one chain from free_head, in ascending block order.
//   5. The header check word matches (call seal() again after editing header fields).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index/index.h"

namespace vorsa::testing {

struct TreeEntry {
  std::vector<std::uint8_t> key;
  RecordAddress address = 0;
};

// A TreeEntry from text bytes.
TreeEntry tree_entry(std::string_view key, RecordAddress address);

// Sorts entries in full order: by the compare function (null: ix_compare_default), then by
// signed record address.
void sort_entries(std::vector<TreeEntry>& entries, CompareFunction compare = nullptr);

struct TreeShape {
  std::int16_t block_size = 512;
  // Fraction of a node's space (block_size - 16) the writer fills before it starts the next
  // node; every node takes at least one entry (a branch: its leftmost child and one entry).
  double fill = 1.0;
  // Most entries per node (a branch's leftmost child not counted); 0 = no limit.
  int max_entries = 0;
  // Free blocks appended after the tree and chained from free_head.
  int free_blocks = 0;
  // Decides which adjacent keys share bytes; null: ix_compare_default.
  CompareFunction compare = nullptr;
};

// The whole index file in memory: blocks[0] is the header block.
struct TreeImage {
  IndexHeader header{};
  std::vector<std::vector<std::uint8_t>> blocks;
  // Block numbers of each level from left to right, leaves first, the root's level last.
  std::vector<std::vector<std::int32_t>> levels;

  std::uint8_t* block(std::int32_t n) { return blocks.at(static_cast<std::size_t>(n)).data(); }
  const std::uint8_t* block(std::int32_t n) const { return blocks.at(static_cast<std::size_t>(n)).data(); }
  // Writes the header fields into block 0 and recomputes the check word.
  void seal();
  std::vector<unsigned char> bytes() const;
  // Writes the file (created or truncated). Throws std::runtime_error when it cannot.
  void write(const std::string& path) const;
};

// REQUIRES: entries sorted in full order (sort_entries); every key fits a branch entry
// (12 + key length <= block_size - 16); block_size >= 32.
TreeImage build_tree(const std::vector<TreeEntry>& entries, const TreeShape& shape = {});

// build_tree, then write.
TreeImage write_tree(const std::string& path, const std::vector<TreeEntry>& entries, const TreeShape& shape = {});

// One node's bytes: entries (with child blocks for a branch) laid out with shared equal keys.
// leftmost is kLeafMark (-1) for a leaf. REQUIRES: the entries fit the block.
struct NodeEntry {
  std::vector<std::uint8_t> key;
  RecordAddress address = 0;
  std::int32_t child = 0;
};
std::vector<std::uint8_t> layout_node(std::int16_t block_size, std::int32_t leftmost, std::int32_t prev,
                                      std::int32_t next, const std::vector<NodeEntry>& entries,
                                      CompareFunction compare = nullptr);

// A handle that no index manager knows of, for node functions that use only its compare
// function and its file's block_size on bytes the test holds (no block is read through it).
struct DetachedHandle {
  explicit DetachedHandle(std::int16_t block_size, CompareFunction compare = nullptr);
  DetachedHandle(const DetachedHandle&) = delete;
  DetachedHandle& operator=(const DetachedHandle&) = delete;
  IndexHandle* get() { return &handle; }

  IndexFile file{};
  IndexHandle handle{};
};

}  // namespace vorsa::testing
