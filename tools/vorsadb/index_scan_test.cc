/*
 * Builds index files with the engine's own test helpers, reads them back with read_index_shape and
 * compares the two, so the expected numbers do not come from the reader itself. Two of the tests
 * damage a file on purpose, because the reader answers the two kinds of damage differently. A
 * broken link in the tree is listed in problems while the call still succeeds, but a header that
 * fails its check word makes the whole call fail with a reason.
 */
#include "tools/vorsadb/index_scan.h"

#include <gtest/gtest.h>

#include "engine/index/node_format.h"
#include "engine/testing/index_files.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/tree_writer.h"

namespace vorsa::vorsadb {
namespace {

using vorsa::testing::TreeEntry;

// Zero padding makes text order equal to number order for n up to 100000: key00009 sorts before
// key00010, while key9 would sort after key10. The second value starts at 1, not 0.
std::vector<TreeEntry> numbered_entries(int n) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "key%05d", i);
    entries.push_back(vorsa::testing::tree_entry(key, i + 1));
  }
  return entries;
}

TEST(IndexScan, EmptyIndexFileIsTheHeaderBlockAlone) {
  for (std::int16_t size : {128, 512, 2048}) {
    std::vector<std::uint8_t> bytes = empty_index_file(size);
    std::vector<unsigned char> expected = vorsa::testing::empty_index_bytes(size);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), expected);
  }
}

TEST(IndexScan, CountsNodesEntriesAndFreeBlocksPerLevel) {
  vorsa::testing::TempDir dir;
  vorsa::testing::TreeShape shape;
  shape.block_size = 256;
  shape.max_entries = 4;
  shape.free_blocks = 3;
  vorsa::testing::TreeImage image = vorsa::testing::write_tree(dir.file("T.IDX"), numbered_entries(40), shape);
  IndexShape read;
  std::string error;
  ASSERT_TRUE(read_index_shape(dir.file("T.IDX"), &read, &error)) << error;
  EXPECT_TRUE(read.problems.empty());
  ASSERT_EQ(read.levels.size(), image.levels.size());
  EXPECT_EQ(read.tree_height, static_cast<std::int16_t>(image.levels.size()));
  // With three levels, read.levels[0] is compared with image.levels[2].
  for (std::size_t i = 0; i < read.levels.size(); ++i)  // ours root first, the writer's leaves first
    EXPECT_EQ(read.levels[i].nodes, static_cast<long>(image.levels[image.levels.size() - 1 - i].size()));
  EXPECT_EQ(read.levels.back().entries, 40);
  EXPECT_EQ(read.free_blocks, 3);
}

TEST(IndexScan, LevelChainThatLoopsIsAProblemNotAHang) {
  vorsa::testing::TempDir dir;
  vorsa::testing::TreeShape shape;
  shape.block_size = 256;
  shape.max_entries = 4;
  vorsa::testing::TreeImage image = vorsa::testing::build_tree(numbered_entries(20), shape);
  std::int32_t last_leaf = image.levels[0].back();
  // The last leaf normally ends the chain. Linking it to the first leaf gives a circle, which is
  // broken in memory before the image is written out.
  set_node_next(image.block(last_leaf), image.levels[0].front());
  image.write(dir.file("T.IDX"));
  IndexShape read;
  std::string error;
  ASSERT_TRUE(read_index_shape(dir.file("T.IDX"), &read, &error)) << error;
  // Exactly one problem is expected, so the walk has to stop at the first repeated node.
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_NE(read.problems[0].find("is met a second time"), std::string::npos) << read.problems[0];
}

TEST(IndexScan, HeaderWithWrongCheckWordIsRefused) {
  vorsa::testing::TempDir dir;
  std::vector<unsigned char> bytes = vorsa::testing::empty_index_bytes(512);
  bytes[3] = 1;  // root_block changed without a new check word
  dir.write("T.IDX", bytes);
  IndexShape read;
  std::string error;
  EXPECT_FALSE(read_index_shape(dir.file("T.IDX"), &read, &error));
  EXPECT_NE(error.find("check word"), std::string::npos);
}

}  // namespace
}  // namespace vorsa::vorsadb
