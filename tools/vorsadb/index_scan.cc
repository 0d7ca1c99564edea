/*
 * Loads an index file whole and measures its tree and free chain from the raw bytes.
 * read_index_shape checks the header, walks the tree down from the root, each level along its next
 * links, and then follows the free chain. The levels share one set of nodes met, which the free
 * chain walk also consults, so a block in two places is noticed. Damage found in these walks goes
 * into shape->problems, while an unreadable file or header returns false.
 */
#include "tools/vorsadb/index_scan.h"

#include <algorithm>
#include <cassert>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/index/index_file.h"
#include "engine/index/node_format.h"

namespace vorsa::vorsadb {
namespace {

// Keeps references, so the bytes and the shape must outlive it, and block() uses block_size and
// last_block as they are at the call.
class BlockReader {
 public:
  BlockReader(const std::vector<std::uint8_t>& bytes, const IndexShape& shape) : bytes_(bytes), shape_(shape) {}

  // The block's bytes, or none when its number lies outside 1..last_block or the file.
  const std::uint8_t* block(std::int32_t n) const {
    if (n < 1 || n > shape_.last_block) return nullptr;
    // Block 0 is the header, so block n starts at n times the block size: with 2048, block 3
    // covers bytes 6144 to 8191.
    std::size_t start = static_cast<std::size_t>(n) * static_cast<std::size_t>(shape_.block_size);
    if (start + static_cast<std::size_t>(shape_.block_size) > bytes_.size()) return nullptr;
    return bytes_.data() + start;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  const IndexShape& shape_;
};

// Walks one level from its leftmost node; returns the leftmost node of the level below (0 at
// the leaf level or when the walk broke).
std::int32_t walk_level(const BlockReader& reader, std::int32_t first, bool leaf_expected, std::set<std::int32_t>* seen,
                        IndexShape* shape) {
  IndexLevel level;
  std::int32_t below = 0;
  const int depth = static_cast<int>(shape->levels.size()) + 1;
  for (std::int32_t n = first; n != 0;) {
    const std::uint8_t* node = reader.block(n);
    std::string where = "node " + std::to_string(n) + " on level " + std::to_string(depth);
    if (node == nullptr) {
      shape->problems.push_back(where + " lies outside the file");
      break;
    }
    // Insertion fails for a node already met on this or an upper level, which also ends a loop of
    // next links.
    if (!seen->insert(n).second) {
      shape->problems.push_back(where + " is met a second time");
      break;
    }
    if (node_is_leaf(node) != leaf_expected) {
      shape->problems.push_back(where + (leaf_expected ? " is not a leaf" : " is a leaf above the leaf level"));
      break;
    }
    int count = node_count(node);
    int entry_size = node_entry_size(node);
    int key_bytes = shape->block_size - node_key_start(node);
    // Entries follow the node header, and keys run from the key start to the block's end: a key
    // start of 1900 in a block of 2048 means 148 key bytes. Together they must not exceed the
    // block. A count of -1 is accepted and taken as no entries.
    if (count < -1 || key_bytes < 0 || kNodeHeaderSize + std::max(count, 0) * entry_size + key_bytes > shape->block_size) {
      shape->problems.push_back(where + " has an entry count or key start that does not fit its block");
      break;
    }
    // Taken from the level's first node alone; a problem in a later node ends this level but keeps
    // the way down.
    if (level.nodes == 0 && !leaf_expected) below = node_leftmost(node);
    level.nodes += 1;
    level.entries += std::max(count, 0);
    level.used_bytes += kNodeHeaderSize + std::max(count, 0) * entry_size + key_bytes;
    n = node_next(node);
  }
  shape->levels.push_back(level);
  return below;
}

void walk_free_chain(const BlockReader& reader, const std::set<std::int32_t>& nodes, IndexShape* shape) {
  std::set<std::int32_t> seen;
  for (std::int32_t n = shape->free_head; n != 0;) {
    const std::uint8_t* block = reader.block(n);
    std::string where = "free block " + std::to_string(n);
    if (block == nullptr) {
      shape->problems.push_back(where + " lies outside the file");
      return;
    }
    // The local set catches a chain that loops, the tree's set a block that is in use as a node.
    if (!seen.insert(n).second || nodes.count(n) != 0) {
      shape->problems.push_back(where + (nodes.count(n) ? " is also a node of the tree" : " is met a second time"));
      return;
    }
    shape->free_blocks += 1;
    n = get_i32(block + kNodePrevNode);  // a free block keeps the next block of the chain there
  }
}

}  // namespace

// Adds to the shape's levels, problems and free block count without clearing them, so it needs a
// fresh shape.
bool read_index_shape(const std::string& host_path, IndexShape* shape, std::string* error) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + host_path;
    return false;
  }
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < kIndexHeaderSize) {
    *error = "the index file is shorter than its 26-byte header";
    return false;
  }
  const std::uint8_t* h = bytes.data();
  if (ix_header_xor(h, kHeaderCheckedWords) != get_i16(h + kHeaderCheck)) {
    *error = "the index header's check word does not match the header";
    return false;
  }
  shape->block_size = get_i16(h + kHeaderBlockSize);
  shape->root_block = get_i32(h + kHeaderRootBlock);
  shape->last_block = get_i32(h + kHeaderLastBlock);
  shape->free_head = get_i32(h + kHeaderFreeHead);
  shape->tree_height = get_i16(h + kHeaderTreeHeight);
  if (shape->block_size < kIndexHeaderSize) {
    *error = "the index header gives a block size of " + std::to_string(shape->block_size);
    return false;
  }
  BlockReader reader(bytes, *shape);
  std::set<std::int32_t> seen;
  std::int32_t first = shape->root_block;
  // With a height of 3, depths 1 and 2 must hold inner nodes and depth 3 leaves. The height also
  // bounds the descent, and a first of 0 ends it early.
  for (int depth = 1; first != 0 && depth <= shape->tree_height; ++depth)
    first = walk_level(reader, first, depth == shape->tree_height, &seen, shape);
  if (shape->root_block != 0 && static_cast<int>(shape->levels.size()) != shape->tree_height)
    shape->problems.push_back("the tree has " + std::to_string(shape->levels.size()) +
                              " readable levels, the header says " + std::to_string(shape->tree_height));
  walk_free_chain(reader, seen, shape);
  return true;
}

// Makes a single block, zero but for the block size and the check word, so root, free head and
// height read as 0. The check word goes in last, because it is computed from the header words.
std::vector<std::uint8_t> empty_index_file(std::int16_t block_size) {
  assert(block_size >= kIndexHeaderSize);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block_size), 0);
  put_i16(bytes.data() + kHeaderBlockSize, block_size);
  put_i16(bytes.data() + kHeaderCheck, ix_header_xor(bytes.data(), kHeaderCheckedWords));
  return bytes;
}

}  // namespace vorsa::vorsadb
