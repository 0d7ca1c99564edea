// Acceptance support for the index manager: one real index file, opened through the public
// operations, whose blocks are read back from the disk after ix_flush and compared byte for
// byte with node images laid out independently (engine/testing/tree_writer.h).
//
// The fixture owns the index manager for its lifetime (ix_init in SetUp, ix_shutdown in
// TearDown). Expected node images share the bytes of equal adjacent keys and leave every byte
// between the entry array and key_start zero, as a node the engine edits must.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/testing/index_files.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/tree_writer.h"

namespace vorsa::acceptance {

inline std::int32_t read_long(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int16_t read_word(const std::uint8_t* p) {
  return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

// The header block as it stands on disk.
struct DiskHeader {
  std::int16_t block_size, tree_height, check;
  std::int32_t root_block, last_block, first_leaf, last_leaf, free_head;
};

inline DiskHeader parse_header(const std::vector<unsigned char>& file) {
  const std::uint8_t* b = file.data();
  return {read_word(b), read_word(b + 22), read_word(b + 24), read_long(b + 2),
          read_long(b + 6), read_long(b + 10), read_long(b + 14), read_long(b + 18)};
}

// One expected entry: key text, record address, and the child block in a branch.
struct E {
  std::string key;
  RecordAddress address = 0;
  std::int32_t child = 0;
};

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A readable form of a node block for failure messages.
inline std::string describe_node(const std::uint8_t* n, int block_size) {
  std::ostringstream out;
  const std::int32_t leftmost = read_long(n);
  const int count = read_word(n + 12);
  const int key_start = static_cast<std::uint16_t>(read_word(n + 14));
  const bool leaf = leftmost == -1;
  const int size = leaf ? 8 : 12;
  out << (leaf ? "leaf" : "branch") << " leftmost=" << leftmost << " prev=" << read_long(n + 4)
      << " next=" << read_long(n + 8) << " count=" << count << " key_start=" << key_start << " [";
  for (int i = 0; i < count && 16 + (i + 1) * size <= block_size; ++i) {
    const std::uint8_t* e = n + 16 + i * size;
    const int off = static_cast<std::uint16_t>(read_word(e));
    const int len = static_cast<std::uint16_t>(read_word(e + 2));
    out << " ";
    if (off + len <= block_size) out << std::string(reinterpret_cast<const char*>(n + off), static_cast<std::size_t>(len));
    out << "@" << read_long(e + 4) << "(off " << off << ")";
    if (!leaf) out << "->" << read_long(e + 8);
  }
  out << " ]";
  return out.str();
}

class IndexAcceptance : public ::testing::Test {
 protected:
  // Called by tests before anything else when they need other settings than the defaults.
  void start(std::int16_t block_size, std::int16_t buffers = 8, int handles = 1) {
    block_size_ = block_size;
    ASSERT_EQ(ix_init(buffers, block_size), 1);
    path_ = dir_.file("t.idx");
    testing::write_empty_index(path_, block_size);
    for (int i = 0; i < handles; ++i) {
      IndexHandle* h = ix_open(path_.c_str(), nullptr);
      ASSERT_NE(h, nullptr);
      handles_.push_back(h);
    }
  }
  // As start, on a file laid out by the tree writer from `entries` (sorted here).
  void start_tree(std::vector<testing::TreeEntry> entries, const testing::TreeShape& shape, std::int16_t buffers = 8,
                  int handles = 1) {
    block_size_ = shape.block_size;
    ASSERT_EQ(ix_init(buffers, shape.block_size), 1);
    path_ = dir_.file("t.idx");
    testing::sort_entries(entries);
    testing::write_tree(path_, entries, shape);
    for (int i = 0; i < handles; ++i) {
      IndexHandle* h = ix_open(path_.c_str(), nullptr);
      ASSERT_NE(h, nullptr);
      handles_.push_back(h);
    }
  }
  // As start, on a file whose blocks 1, 2, ... are `nodes` (see node()), with the header
  // fields given and no free block.
  void start_nodes(std::int16_t block_size, const std::vector<std::vector<std::uint8_t>>& nodes, std::int32_t root,
                   std::int32_t first_leaf, std::int32_t last_leaf, std::int16_t height, int handles = 1) {
    block_size_ = block_size;
    ASSERT_EQ(ix_init(8, block_size), 1);
    path_ = dir_.file("t.idx");
    testing::TreeImage image;
    image.blocks.emplace_back(static_cast<std::size_t>(block_size), 0);
    for (const auto& n : nodes) image.blocks.push_back(n);
    image.header = IndexHeader{block_size, root, static_cast<std::int32_t>(nodes.size()), first_leaf, last_leaf, 0, height, 0};
    image.seal();
    image.write(path_);
    for (int i = 0; i < handles; ++i) {
      IndexHandle* h = ix_open(path_.c_str(), nullptr);
      ASSERT_NE(h, nullptr);
      handles_.push_back(h);
    }
  }
  // One node image at the fixture's block size (leftmost -1: a leaf).
  std::vector<std::uint8_t> node(std::int32_t leftmost, std::int32_t prev, std::int32_t next, const std::vector<E>& entries) const {
    std::vector<testing::NodeEntry> node_entries;
    for (const E& e : entries) node_entries.push_back({bytes_of(e.key), e.address, e.child});
    return testing::layout_node(block_size_, leftmost, prev, next, node_entries);
  }
  void TearDown() override { ix_shutdown(); }

  IndexHandle* h(int i = 0) { return handles_.at(static_cast<std::size_t>(i)); }
  const IndexFile& file() { return *h()->file; }

  int insert(const std::string& key, RecordAddress address, std::int16_t flag = 1, int via = 0) {
    return ix_insert(h(via), key.data(), static_cast<std::uint16_t>(key.size()), address, flag);
  }
  void insert_all(const std::vector<E>& entries) {
    for (const E& e : entries) ASSERT_EQ(insert(e.key, e.address), 1) << e.key << " ix_error " << ix_error << " ix_cause " << ix_cause;
  }
  int erase(const std::string& key, RecordAddress address, int via = 0) {
    return ix_delete(h(via), key.data(), static_cast<std::uint16_t>(key.size()), address);
  }

  // Flushes through handle 0 and reads the whole file from the disk.
  std::vector<unsigned char> flushed() {
    EXPECT_EQ(ix_flush(h()), 1);
    return dir_.read("t.idx");
  }
  DiskHeader header() { return parse_header(flushed()); }

  // Block n of the file on disk (after a flush) against the expected node image.
  void expect_node(const std::vector<unsigned char>& disk, std::int32_t n, std::int32_t leftmost, std::int32_t prev,
                   std::int32_t next, const std::vector<E>& entries) {
    SCOPED_TRACE("block " + std::to_string(n));
    const std::size_t at = static_cast<std::size_t>(n) * static_cast<std::size_t>(block_size_);
    ASSERT_GE(disk.size(), at + static_cast<std::size_t>(block_size_)) << "the file has no block " << n;
    std::vector<testing::NodeEntry> node_entries;
    for (const E& e : entries) node_entries.push_back({bytes_of(e.key), e.address, e.child});
    const std::vector<std::uint8_t> want = testing::layout_node(block_size_, leftmost, prev, next, node_entries);
    const std::uint8_t* got = disk.data() + at;
    EXPECT_TRUE(std::memcmp(got, want.data(), want.size()) == 0)
        << "got  " << describe_node(got, block_size_) << "\nwant " << describe_node(want.data(), block_size_);
  }
  void expect_leaf(const std::vector<unsigned char>& disk, std::int32_t n, std::int32_t prev, std::int32_t next,
                   const std::vector<E>& entries) {
    expect_node(disk, n, -1, prev, next, entries);
  }
  // A block on the free chain: leftmost_child 0 and the next free block at offset 4.
  void expect_free(const std::vector<unsigned char>& disk, std::int32_t n, std::int32_t next_free) {
    const std::uint8_t* b = disk.data() + static_cast<std::size_t>(n) * static_cast<std::size_t>(block_size_);
    EXPECT_EQ(read_long(b), 0) << "block " << n << " is not free: " << describe_node(b, block_size_);
    EXPECT_EQ(read_long(b + 4), next_free) << "block " << n;
  }
  void expect_header(const DiskHeader& got, std::int32_t root, std::int32_t last_block, std::int32_t first_leaf,
                     std::int32_t last_leaf, std::int32_t free_head, std::int16_t height) {
    EXPECT_EQ(got.root_block, root);
    EXPECT_EQ(got.last_block, last_block);
    EXPECT_EQ(got.first_leaf, first_leaf);
    EXPECT_EQ(got.last_leaf, last_leaf);
    EXPECT_EQ(got.free_head, free_head);
    EXPECT_EQ(got.tree_height, height);
  }
  void expect_sound() {
    for (const std::string& problem : ix_check(h())) ADD_FAILURE() << problem;
  }
  // The cursor of handle i: state, leaf block and index.
  void expect_cursor(int i, std::int16_t state, std::int32_t block, std::int16_t index) {
    EXPECT_EQ(h(i)->cursor_state, state) << "handle " << i;
    EXPECT_EQ(h(i)->cursor_block, block) << "handle " << i;
    EXPECT_EQ(h(i)->cursor_index, index) << "handle " << i;
  }
  // Puts handle i on the pair with ix_find_exact.
  void place(int i, const std::string& key, RecordAddress address) {
    RecordAddress a = address;
    ASSERT_EQ(ix_find_exact(h(i), key.data(), static_cast<std::uint16_t>(key.size()), &a), IX_FOUND) << key;
  }
  // The key under handle i's cursor, and its record address.
  std::string current_key(int i) {
    char buffer[600] = {};
    if (ix_current_key(h(i), buffer, sizeof buffer) != 1) return "<none>";
    return buffer;
  }

  testing::TempDir dir_;
  std::string path_;
  std::int16_t block_size_ = 512;
  std::vector<IndexHandle*> handles_;
};

}  // namespace vorsa::acceptance
