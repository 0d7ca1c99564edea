// Reading an index file (".IDX") directly, block by block, for the shape of its B-tree.
//
// The header block and the node format are documented with the engine's index code
// (engine/index/index_file.h for block 0, engine/index/node_format.h for nodes and free
// blocks). This reader only looks: it follows each level of the tree from its leftmost node
// along next_node, and the free chain from free_head, and stops wherever a block number or a
// length read from the file breaks a rule (out of range, a node met twice, a wrong kind).
// Such breaks are listed in plain words; the engine's own ix_check is the full judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorsa::vorsadb {

struct IndexLevel {
  long nodes = 0;
  long entries = 0;
  long used_bytes = 0;  // header, entry array and key area of every node of the level
};

struct IndexShape {
  std::int16_t block_size = 0;
  std::int32_t root_block = 0;
  std::int32_t last_block = 0;
  std::int32_t free_head = 0;
  std::int16_t tree_height = 0;
  std::vector<IndexLevel> levels;  // root level first
  long free_blocks = 0;
  std::vector<std::string> problems;
};

// Reads the index file at host_path. Fails with a reason when the file cannot be read or its
// header block is short or its check word does not match.
bool read_index_shape(const std::string& host_path, IndexShape* shape, std::string* error);

// The bytes of an empty index file of that block size: block 0 holding block_size, every
// other header field 0 and the check word (equal to block_size), padded with zeros.
// REQUIRES: block_size >= 26.
std::vector<std::uint8_t> empty_index_file(std::int16_t block_size);

}  // namespace vorsa::vorsadb
