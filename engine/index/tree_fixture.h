// Test support for the search, cursor and checker tests: a tree written by the tree writer
// into a real index file in a temporary directory and opened through the index manager, with
// the ordered list of its pairs as the model the tests compare against.
//
// The fixture owns the manager: open() starts it, TearDown shuts it down (closing every handle
// left) and turns the I/O failure switch off.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/index_internal.h"
#include "engine/platform/file_io.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/tree_writer.h"

namespace vorsa::testing {

using Pair = std::pair<std::string, RecordAddress>;

inline std::vector<TreeEntry> tree_entries(const std::vector<Pair>& pairs) {
  std::vector<TreeEntry> out;
  for (const Pair& p : pairs) out.push_back(tree_entry(p.first, p.second));
  sort_entries(out);
  return out;
}

inline std::vector<Pair> model_of(const std::vector<TreeEntry>& entries) {
  std::vector<Pair> out;
  for (const TreeEntry& e : entries) out.emplace_back(std::string(e.key.begin(), e.key.end()), e.address);
  return out;
}

// `count` pairs over keys "key000".."key<n>" with several record addresses per key, some of
// them negative, and keys differing only in case.
inline std::vector<TreeEntry> sample_entries(int count) {
  std::vector<Pair> pairs;
  for (int i = 0; i < count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, i % 7 == 3 ? "KEY%03d" : "key%03d", i / 3);
    pairs.emplace_back(key, (i % 3) * 10 - (i % 5 == 0 ? 15 : 0));
  }
  return tree_entries(pairs);
}

class TreeTest : public ::testing::Test {
 public:
  void TearDown() override {
    host_fail_io_at(0);
    if (ix_manager.pool != nullptr) ix_shutdown();
  }

  // Starts the manager with the image's block size and opens a handle on it.
  IndexHandle* open(const TreeImage& image, int buffers = 8) {
    image.write(path());
    EXPECT_EQ(ix_init(static_cast<std::int16_t>(buffers), image.header.block_size), 1);
    return another_handle();
  }
  IndexHandle* open(const std::vector<TreeEntry>& entries, const TreeShape& shape, int buffers = 8) {
    image = build_tree(entries, shape);
    return open(image, buffers);
  }
  IndexHandle* another_handle() {
    IndexHandle* h = ix_open(path().c_str(), nullptr);
    EXPECT_NE(h, nullptr);
    return h;
  }
  std::string path() const { return dir.file("t.idx"); }

  static std::string current_key(IndexHandle* h) {
    std::uint16_t length = 0;
    if (ix_current_key_length(h, &length) != 1) return "<none>";
    std::string key(length, '\0');
    if (ix_current_key(h, key.data(), length) != 1) return "<failed>";
    return key;
  }
  // The pair under the cursor, or ("<state>", state) when the cursor is on no entry.
  static Pair cursor(IndexHandle* h) {
    RecordAddress a = 0;
    const int r = ix_current(h, &a);
    if (r != 1) return {"<state>", r};
    return {current_key(h), a};
  }
  static std::vector<std::string> problems(IndexHandle* h, IxSeparators mode = IxSeparators::exact) {
    return ix_check(h, mode);
  }

  TempDir dir;
  TreeImage image;
};

}  // namespace vorsa::testing
