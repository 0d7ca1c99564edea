// Searches that place the cursor, against the ordered model of a tree laid out by the tree
// writer; the child and subtree queries that read branch blocks.
#include <string>
#include <vector>

#include "engine/index/tree_fixture.h"

namespace vorsa {
namespace {

using testing::Pair;
using testing::TreeShape;
using testing::TreeTest;

int compare_pairs(const Pair& a, const std::string& key, RecordAddress address) {
  const int c = ix_compare_default(reinterpret_cast<const std::uint8_t*>(a.first.data()),
                                   static_cast<std::uint16_t>(a.first.size()),
                                   reinterpret_cast<const std::uint8_t*>(key.data()),
                                   static_cast<std::uint16_t>(key.size()));
  if (c != 0) return c;
  return a.second < address ? -1 : (a.second > address ? 1 : 0);
}

bool same_key(const std::string& a, const std::string& b) { return compare_pairs({a, 0}, b, 0) == 0; }

// Index of the first model pair at or above (key, address), or model.size().
std::size_t lower_bound(const std::vector<Pair>& model, const std::string& key, RecordAddress address) {
  std::size_t i = 0;
  while (i < model.size() && compare_pairs(model[i], key, address) < 0) ++i;
  return i;
}

TreeShape shape(std::int16_t block_size, int max_entries) {
  TreeShape s;
  s.block_size = block_size;
  s.max_entries = max_entries;
  return s;
}

class SearchModel : public TreeTest, public ::testing::WithParamInterface<TreeShape> {
 protected:
  void SetUp() override {
    entries = testing::sample_entries(150);
    model = testing::model_of(entries);
    h = open(entries, GetParam());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(problems(h), std::vector<std::string>{});
  }
  std::vector<std::string> probes() const {
    std::vector<std::string> out = {"", "a", "KEY", "key0", "zzz", "key049z", "key050"};
    for (const Pair& p : model) {
      out.push_back(p.first);
      out.push_back(p.first + "!");
      std::string upper = p.first;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.push_back(upper);
    }
    return out;
  }

  std::vector<testing::TreeEntry> entries;
  std::vector<Pair> model;
  IndexHandle* h = nullptr;
};

// ix_find lands on the first entry at or above (key, 0): 2 when its key is equal, 3 when not,
// -3 with the cursor after the last entry when there is none.
TEST_P(SearchModel, FindLandsOnTheFirstEntryAtOrAboveKeyWithAddressZero) {
  for (const std::string& probe : probes()) {
    SCOPED_TRACE(probe);
    RecordAddress address = 12345;
    const int r = ix_find(h, probe.data(), static_cast<std::uint16_t>(probe.size()), &address);
    EXPECT_EQ(ix_last_op, 17);
    const std::size_t i = lower_bound(model, probe, 0);
    if (i == model.size()) {
      ASSERT_EQ(r, IX_AFTER_LAST);
      EXPECT_EQ(cursor(h), Pair("<state>", IX_AFTER_LAST));
      continue;
    }
    ASSERT_EQ(r, same_key(model[i].first, probe) ? IX_FOUND : IX_NOT_FOUND);
    EXPECT_EQ(address, model[i].second);
    const Pair at = cursor(h);
    EXPECT_TRUE(same_key(at.first, model[i].first)) << at.first;
    EXPECT_EQ(at.second, model[i].second);
  }
}

// ix_find_exact finds every stored pair; for an address that is not stored it answers 3 and
// hands back the address of the entry it landed on.
TEST_P(SearchModel, FindExactNeedsKeyAndAddress) {
  for (const Pair& p : model) {
    for (RecordAddress delta : {0, 1, -1}) {
      SCOPED_TRACE(p.first + "/" + std::to_string(p.second + delta));
      RecordAddress address = p.second + delta;
      const int r = ix_find_exact(h, p.first.data(), static_cast<std::uint16_t>(p.first.size()), &address);
      EXPECT_EQ(ix_last_op, 18);
      const std::size_t i = lower_bound(model, p.first, p.second + delta);
      if (i == model.size()) {
        EXPECT_EQ(r, IX_AFTER_LAST);
        continue;
      }
      const bool stored = compare_pairs(model[i], p.first, p.second + delta) == 0;
      EXPECT_EQ(r, stored ? IX_FOUND : IX_NOT_FOUND);
      EXPECT_EQ(address, model[i].second);
    }
  }
}

TEST_P(SearchModel, FindAboveEveryEntryLetsPrevDeliverTheLast) {
  RecordAddress address = 0;
  ASSERT_EQ(ix_find(h, "\xFF", 1, &address), IX_AFTER_LAST);
  ASSERT_EQ(ix_prev(h, &address), 1);
  EXPECT_EQ(address, model.back().second);
  EXPECT_TRUE(same_key(current_key(h), model.back().first));
}

INSTANTIATE_TEST_SUITE_P(Shapes, SearchModel,
                         ::testing::Values(shape(64, 0), shape(100, 3), shape(512, 0), shape(512, 2)));

TEST_F(TreeTest, SearchesOnAnEmptyTree) {
  IndexHandle* h = open(build_tree({}, TreeShape{}));
  RecordAddress address = 7;
  EXPECT_EQ(ix_find(h, "a", 1, &address), IX_AFTER_LAST);
  EXPECT_EQ(ix_find_exact(h, "a", 1, &address), IX_AFTER_LAST);
  EXPECT_EQ(address, 7);
  EXPECT_EQ(cursor(h), Pair("<state>", IX_AFTER_LAST));
}

TEST_F(TreeTest, DefaultCompareFindsAKeyStoredInAnotherCase) {
  IndexHandle* h = open(testing::tree_entries({{"abc", 4}, {"abd", 5}}), TreeShape{});
  RecordAddress address = 0;
  EXPECT_EQ(ix_find(h, "ABC", 3, &address), IX_FOUND);
  EXPECT_EQ(address, 4);
  EXPECT_EQ(ix_find(h, "ABCD", 4, &address), IX_NOT_FOUND);
  EXPECT_EQ(address, 5);
}

TEST_F(TreeTest, SearchFailuresReportTheirStep) {
  IndexHandle* h = open(testing::sample_entries(60), TreeShape{100, 1, 3, 0, nullptr});
  RecordAddress address = 0;
  // The root is not yet in the cache: its read fails.
  host_fail_io_at(1);
  EXPECT_EQ(ix_find(h, "key010", 6, &address), -1);
  EXPECT_EQ(ix_error, 20);
  EXPECT_EQ(ix_cause, 6);
  EXPECT_EQ(cursor(h), Pair("<state>", IX_BEFORE_FIRST));

  IndexHandle* closed = another_handle();
  ASSERT_EQ(ix_close(closed), 1);
  EXPECT_EQ(ix_find(closed, "key010", 6, &address), -1);
  EXPECT_EQ(ix_last_op, 17);
  EXPECT_EQ(ix_error, 10);
  EXPECT_EQ(ix_cause, 15);
  EXPECT_EQ(ix_find_exact(closed, "key010", 6, &address), -1);
  EXPECT_EQ(ix_last_op, 18);
}

// A key above every entry of its leaf sends the cursor to entry 0 of the next leaf, which the
// descent does not read. When reading the record address there fails, ix_find answers 3 (not
// -1) with the pair of the read, the cursor on that entry.
TEST_F(TreeTest, FindThatCannotReadTheAddressAtTheCursorAnswersNotFound) {
  IndexHandle* h = open(testing::tree_entries({{"b", 1}, {"c", 2}, {"d", 3}, {"e", 4}, {"f", 5}, {"g", 6}}),
                        TreeShape{64, 1, 2, 0, nullptr});
  // Leaves [b c] [d e] [f g] under one root.
  ASSERT_EQ(image.levels.size(), 2u);
  const std::int32_t second_leaf = image.levels.front()[1];
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "ix_find_exact" : "ix_find");
    ASSERT_EQ(ix_shutdown(), 1);
    h = open(image);
    host_fail_io_at(3);  // the root, the first leaf, then the second leaf
    RecordAddress address = 0;
    const int r = exact ? ix_find_exact(h, "cc", 2, &address) : ix_find(h, "cc", 2, &address);
    host_fail_io_at(0);
    EXPECT_EQ(r, IX_NOT_FOUND);
    EXPECT_EQ(ix_error, 13);
    EXPECT_EQ(ix_cause, 6);
    EXPECT_EQ(address, 0);
    EXPECT_EQ(h->cursor_state, IX_ON_ENTRY);
    EXPECT_EQ(h->cursor_block, second_leaf);
    EXPECT_EQ(h->cursor_index, 0);
  }
}

// A root branch whose only child is its leftmost child (entry_count 0).
testing::TreeImage branch_with_only_its_leftmost_child() {
  testing::TreeImage image;
  image.header.block_size = 64;
  image.blocks.emplace_back(64, 0);
  image.blocks.push_back(testing::layout_node(64, kLeafMark, 0, 0, {{{'m'}, 3, 0}, {{'n'}, 4, 0}}));
  image.blocks.push_back(testing::layout_node(64, 1, 0, 0, {}));
  image.header.root_block = 2;
  image.header.last_block = 2;
  image.header.first_leaf = image.header.last_leaf = 1;
  image.header.tree_height = 2;
  image.seal();
  return image;
}

TEST_F(TreeTest, BranchWithOnlyItsLeftmostChildLeadsThere) {
  IndexHandle* h = open(branch_with_only_its_leftmost_child());
  ASSERT_EQ(problems(h), std::vector<std::string>{});
  const std::uint8_t z[] = {'z'};
  std::int32_t child = 0;
  std::int16_t position = 5;
  ASSERT_EQ(ix_child_for(h, KeyRef{z, 1, 0, 0, 0}, 2, &child, &position), 1);
  EXPECT_EQ(child, 1);
  EXPECT_EQ(position, -1);
  RecordAddress address = 0;
  EXPECT_EQ(ix_find(h, "N", 1, &address), IX_FOUND);
  EXPECT_EQ(address, 4);
}

// Child positions: an exact match takes the entry's own child, anything else the child before
// the first entry above the key (-1: leftmost_child).
TEST_F(TreeTest, ChildForFollowsTheSeparators) {
  IndexHandle* h = open(testing::tree_entries({{"b", 1}, {"d", 1}, {"d", 5}, {"f", 1}, {"h", 1}, {"j", 1}}),
                        TreeShape{64, 1, 2, 0, nullptr});
  // Leaves: [b/1 d/1] [d/5 f/1] [h/1 j/1]; the root's entries (d/5 -> leaf 2), (h/1 -> leaf 3).
  ASSERT_EQ(image.levels.size(), 2u);
  const std::int32_t root = image.header.root_block;
  struct Case {
    const char* key;
    RecordAddress address;
    std::int32_t child;
    std::int16_t position;
  };
  const Case cases[] = {{"a", 0, 1, -1}, {"d", 1, 1, -1}, {"d", 5, 2, 0}, {"d", 6, 2, 0},
                        {"g", 0, 2, 0},  {"h", 1, 3, 1},  {"h", 0, 2, 0}, {"z", 0, 3, 1}};
  for (const Case& c : cases) {
    std::int32_t child = 0;
    std::int16_t position = 0;
    ASSERT_EQ(ix_child_for(h, KeyRef{reinterpret_cast<const std::uint8_t*>(c.key), 1, c.address, 0, 0}, root, &child,
                           &position),
              1);
    EXPECT_EQ(child, c.child) << c.key << "/" << c.address;
    EXPECT_EQ(position, c.position) << c.key << "/" << c.address;
  }
  std::int32_t leaf = 0;
  ASSERT_EQ(ix_leftmost_leaf(h, root, &leaf), 1);
  EXPECT_EQ(leaf, 1);
  ASSERT_EQ(ix_leftmost_leaf(h, 3, &leaf), 1);
  EXPECT_EQ(leaf, 3);

  // The first entry under the root's leftmost child is b/1.
  std::uint8_t* node = ix_get(h, root);
  ASSERT_NE(node, nullptr);
  int comparison = 9;
  const std::uint8_t b[] = {'B'};
  ASSERT_EQ(ix_compare_subtree_first(h, KeyRef{b, 1, 0, 0, 0}, node, &comparison), 1);
  EXPECT_EQ(comparison, -1);
  ASSERT_EQ(ix_compare_subtree_first(h, KeyRef{b, 1, 1, 0, 0}, node, &comparison), 1);
  EXPECT_EQ(comparison, 0);
  ASSERT_EQ(ix_release_clean(h, node), 1);

  std::vector<std::uint8_t> childless(64, 0);
  ix_init_branch(childless.data(), 0, 0, 0, 64);
  ASSERT_EQ(ix_compare_subtree_first(h, KeyRef{b, 1, 1, 0, 0}, childless.data(), &comparison), 1);
  EXPECT_EQ(comparison, -1);
}

TEST_F(TreeTest, ChildAndLeafQueriesReportUnreadableBlocks) {
  IndexHandle* h = open(testing::sample_entries(60), TreeShape{100, 1, 3, 0, nullptr});
  const std::uint8_t k[] = {'k'};
  std::int32_t out = 0;
  std::int16_t position = 0;
  host_fail_io_at(1);
  EXPECT_EQ(ix_child_for(h, KeyRef{k, 1, 0, 0, 0}, image.header.root_block, &out, &position), -1);
  EXPECT_EQ(ix_error, 30);
  EXPECT_EQ(ix_cause, 6);
  host_fail_io_at(1);
  EXPECT_EQ(ix_leftmost_leaf(h, image.header.root_block, &out), -1);
  EXPECT_EQ(ix_error, 31);
  EXPECT_EQ(ix_cause, 6);
}

}  // namespace
}  // namespace vorsa
