// Test support for the deletion, merge and replacement tests: an index manager started per
// test on a real index file in a temporary directory, hand-built trees whose every node the
// test lays out itself, and readers of the resulting tree (walks, node copies, free chain).
//
// The fixture owns the manager: SetUp leaves it uninitialised, open() starts it, TearDown
// shuts it down (closing every handle left). Hand-built trees are TreeImages whose blocks the
// test appends one by one; block numbers follow the order of the appends, from 1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/index_internal.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/tree_writer.h"

namespace vorsa::testing {

using Pair = std::pair<std::string, RecordAddress>;

inline std::vector<std::uint8_t> key_bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline NodeEntry node_entry(const std::string& key, RecordAddress address, std::int32_t child = 0) {
  return NodeEntry{key_bytes(key), address, child};
}

// A tree laid out node by node. REQUIRES: block_size >= 32.
struct HandTree {
  explicit HandTree(std::int16_t block_size) {
    image.header.block_size = block_size;
    image.blocks.emplace_back(static_cast<std::size_t>(block_size), 0);
  }
  std::int32_t add(std::vector<std::uint8_t> node) {
    image.blocks.push_back(std::move(node));
    return static_cast<std::int32_t>(image.blocks.size()) - 1;
  }
  std::int32_t leaf(std::int32_t prev, std::int32_t next, const std::vector<NodeEntry>& entries) {
    return add(layout_node(image.header.block_size, kLeafMark, prev, next, entries));
  }
  // A branch; entry_count 0 when `entries` is empty (only the leftmost child).
  std::int32_t branch(std::int32_t leftmost, std::int32_t prev, std::int32_t next,
                      const std::vector<NodeEntry>& entries) {
    return add(layout_node(image.header.block_size, leftmost, prev, next, entries));
  }
  void finish(std::int32_t root, std::int32_t first_leaf, std::int32_t last_leaf, std::int16_t height) {
    image.header.root_block = root;
    image.header.first_leaf = first_leaf;
    image.header.last_leaf = last_leaf;
    image.header.tree_height = height;
    image.header.last_block = static_cast<std::int32_t>(image.blocks.size()) - 1;
    image.seal();
  }
  TreeImage image;
};

class IndexTest : public ::testing::Test {
 public:
  void TearDown() override {
    if (ix_manager.pool != nullptr) ix_shutdown();
  }

  // Starts the manager and opens a handle on the image written to "t.idx".
  IndexHandle* open(const TreeImage& image, int buffers = 8) {
    image.write(dir.file("t.idx"));
    EXPECT_EQ(ix_init(static_cast<std::int16_t>(buffers), image.header.block_size), 1);
    return another_handle();
  }
  // Starts the manager on an empty index file.
  IndexHandle* open_empty(std::int16_t block_size, int buffers = 8) {
    HandTree t(block_size);
    t.finish(0, 0, 0, 0);
    return open(t.image, buffers);
  }
  IndexHandle* another_handle() {
    IndexHandle* h = ix_open(dir.file("t.idx").c_str(), nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }

  static std::vector<Pair> walk_forward(IndexHandle* h) {
    IndexHandle* w = ix_open(h->file->name, h->compare);
    std::vector<Pair> out;
    RecordAddress a = 0;
    while (ix_next(w, &a) == 1) out.emplace_back(current_key(w), a);
    ix_close(w);
    return out;
  }
  static std::vector<Pair> walk_backward(IndexHandle* h) {
    IndexHandle* w = ix_open(h->file->name, h->compare);
    std::vector<Pair> out;
    RecordAddress a = 0;
    for (int r = ix_last(w, &a); r == 1; r = ix_prev(w, &a)) out.emplace_back(current_key(w), a);
    ix_close(w);
    return {out.rbegin(), out.rend()};
  }
  static std::string current_key(IndexHandle* h) {
    std::uint16_t length = 0;
    if (ix_current_key_length(h, &length) != 1) return "<none>";
    std::string key(length, '\0');
    ix_current_key(h, key.data(), length);
    return key;
  }
  // The pair under the cursor, or ("<state>", state) when the cursor is on no entry.
  static Pair cursor(IndexHandle* h) {
    RecordAddress a = 0;
    const int r = ix_current(h, &a);
    if (r != 1) return {"<state>", r};
    return {current_key(h), a};
  }
  // A copy of block b as the cache holds it.
  static std::vector<std::uint8_t> node(IndexHandle* h, std::int32_t b) {
    std::uint8_t* data = ix_get(h, b);
    EXPECT_NE(data, nullptr);
    if (data == nullptr) return {};
    std::vector<std::uint8_t> copy(data, data + ix_file_block_size(h));
    ix_release_clean(h, data);
    return copy;
  }
  static std::vector<std::int32_t> free_chain(IndexHandle* h) {
    std::vector<std::int32_t> out;
    for (std::int32_t b = h->file->free_head; b != 0 && out.size() <= static_cast<std::size_t>(h->file->last_block);
         b = node_prev(node(h, b).data()))
      out.push_back(b);
    return out;
  }
  static void expect_sound(IndexHandle* h) {
    for (const std::string& problem : ix_check(h)) ADD_FAILURE() << problem;
  }

  TempDir dir;
};

}  // namespace vorsa::testing
