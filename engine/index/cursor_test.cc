// Cursor movement and the reads at the cursor, on trees laid out by the tree writer.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/index/tree_fixture.h"

namespace vorsa {
namespace {

using testing::Pair;
using testing::TreeShape;
using testing::TreeTest;

bool same_key(const std::string& a, const std::string& b) {
  return ix_compare_default(reinterpret_cast<const std::uint8_t*>(a.data()), static_cast<std::uint16_t>(a.size()),
                            reinterpret_cast<const std::uint8_t*>(b.data()),
                            static_cast<std::uint16_t>(b.size())) == 0;
}

TreeShape shape(std::int16_t block_size, double fill, int max_entries) {
  TreeShape s;
  s.block_size = block_size;
  s.fill = fill;
  s.max_entries = max_entries;
  return s;
}

class CursorWalk : public TreeTest, public ::testing::WithParamInterface<TreeShape> {
 protected:
  void SetUp() override {
    const std::vector<testing::TreeEntry> entries = testing::sample_entries(200);
    model = testing::model_of(entries);
    h = open(entries, GetParam(), 4);
    ASSERT_NE(h, nullptr);
    ASSERT_GT(image.levels.front().size(), 2u);
  }
  void expect_at(std::size_t i) {
    const Pair at = cursor(h);
    EXPECT_TRUE(same_key(at.first, model[i].first)) << "entry " << i << ": " << at.first;
    EXPECT_EQ(at.second, model[i].second) << "entry " << i;
  }

  std::vector<Pair> model;
  IndexHandle* h = nullptr;
};

// From a fresh handle ix_next visits every entry once, in full order and across every leaf
// boundary, then stays after the last; ix_prev from there comes back the same way.
TEST_P(CursorWalk, ForwardAndBackAcrossEveryLeaf) {
  RecordAddress address = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(ix_next(h, &address), 1) << "entry " << i;
    ASSERT_EQ(address, model[i].second) << "entry " << i;
    expect_at(i);
  }
  EXPECT_EQ(ix_next(h, &address), IX_AFTER_LAST);
  EXPECT_EQ(ix_next(h, &address), IX_AFTER_LAST);
  EXPECT_EQ(ix_current(h, &address), IX_AFTER_LAST);
  for (std::size_t i = model.size(); i-- > 0;) {
    ASSERT_EQ(ix_prev(h, &address), 1) << "entry " << i;
    ASSERT_EQ(address, model[i].second) << "entry " << i;
  }
  EXPECT_EQ(ix_prev(h, &address), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_prev(h, &address), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_current(h, &address), IX_BEFORE_FIRST);
  ASSERT_EQ(ix_next(h, &address), 1);
  EXPECT_EQ(address, model.front().second);
}

// Random moves against a position in the model.
TEST_P(CursorWalk, RandomMovesFollowTheModel) {
  std::mt19937 rng(7);
  // -1 before the first, model.size() after the last.
  long position = -1;
  RecordAddress address = 0;
  for (int step = 0; step < 600; ++step) {
    const auto n = static_cast<long>(model.size());
    switch (rng() % 5) {
      case 0:
      case 1: {
        const int r = ix_next(h, &address);
        if (position < n) ++position;
        ASSERT_EQ(r, position == n ? IX_AFTER_LAST : 1) << "step " << step;
        break;
      }
      case 2:
      case 3: {
        const int r = ix_prev(h, &address);
        if (position == n) {
          position = n - 1;
        } else if (position >= 0) {
          --position;
        }
        ASSERT_EQ(r, position == -1 ? IX_BEFORE_FIRST : 1) << "step " << step;
        break;
      }
      default: {
        ASSERT_EQ(ix_last(h, &address), 1);
        position = n - 1;
      }
    }
    if (position >= 0 && position < n) {
      ASSERT_EQ(address, model[position].second) << "step " << step;
      expect_at(static_cast<std::size_t>(position));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CursorWalk,
                         ::testing::Values(shape(64, 1, 0), shape(100, 0.6, 0), shape(512, 1, 3), shape(1024, 0.3, 0)));

TEST_F(TreeTest, CursorOnAnEmptyTree) {
  IndexHandle* h = open(build_tree({}, TreeShape{}));
  RecordAddress address = 0;
  EXPECT_EQ(ix_current(h, &address), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_prev(h, &address), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_last(h, &address), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_next(h, &address), IX_AFTER_LAST);
  EXPECT_EQ(ix_next(h, &address), IX_AFTER_LAST);
  EXPECT_EQ(ix_prev(h, &address), IX_BEFORE_FIRST);
}

// Running off either end is no failure: -2 and -3 leave the status pair as it was, and the
// cursor then names no leaf (block and index -1). Leaves [a b] [c]: the step back from a and
// the step on from c leave through a leaf's end link.
TEST_F(TreeTest, RunningOffAnEndLeavesTheStatusPairAlone) {
  IndexHandle* h = open(testing::tree_entries({{"a", 1}, {"b", 2}, {"c", 3}}), TreeShape{64, 1, 2, 0, nullptr});
  ASSERT_EQ(image.levels.front().size(), 2u);
  struct Step {
    const char* name;
    int (*call)(IndexHandle*);
    int result;
  };
  static RecordAddress address;
  static char buffer[4];
  static std::uint16_t length;
  const Step steps[] = {
      {"prev on a fresh handle", [](IndexHandle* x) { return ix_prev(x, &address); }, IX_BEFORE_FIRST},
      {"next to a", [](IndexHandle* x) { return ix_next(x, &address); }, 1},
      {"prev from a", [](IndexHandle* x) { return ix_prev(x, &address); }, IX_BEFORE_FIRST},
      {"current before the first", [](IndexHandle* x) { return ix_current(x, &address); }, IX_BEFORE_FIRST},
      {"key before the first", [](IndexHandle* x) { return ix_current_key(x, buffer, 4); }, IX_BEFORE_FIRST},
      {"length before the first", [](IndexHandle* x) { return ix_current_key_length(x, &length); }, IX_BEFORE_FIRST},
      {"last", [](IndexHandle* x) { return ix_last(x, &address); }, 1},
      {"next from c", [](IndexHandle* x) { return ix_next(x, &address); }, IX_AFTER_LAST},
      {"next after the last", [](IndexHandle* x) { return ix_next(x, &address); }, IX_AFTER_LAST},
      {"current after the last", [](IndexHandle* x) { return ix_current(x, &address); }, IX_AFTER_LAST},
      {"key after the last", [](IndexHandle* x) { return ix_current_key(x, buffer, 4); }, IX_AFTER_LAST},
      {"length after the last", [](IndexHandle* x) { return ix_current_key_length(x, &length); }, IX_AFTER_LAST},
      {"find above every key", [](IndexHandle* x) { return ix_find(x, "d", 1, &address); }, IX_AFTER_LAST},
  };
  for (const Step& s : steps) {
    ix_error = 77;
    ix_cause = 66;
    EXPECT_EQ(s.call(h), s.result) << s.name;
    EXPECT_EQ(ix_error, 77) << s.name;
    EXPECT_EQ(ix_cause, 66) << s.name;
    if (s.result < 0) {
      EXPECT_EQ(h->cursor_state, s.result) << s.name;
      EXPECT_EQ(h->cursor_block, -1) << s.name;
      EXPECT_EQ(h->cursor_index, -1) << s.name;
    }
  }
}

TEST_F(TreeTest, StatusCodesOfTheCursorOperations) {
  IndexHandle* h = open(testing::tree_entries({{"a", 1}, {"b", 2}}), TreeShape{});
  RecordAddress address = 0;
  std::uint16_t length = 0;
  char buffer[8];
  struct Case {
    const char* name;
    int code;
    int (*call)(IndexHandle*, RecordAddress*, std::uint16_t*, char*);
  };
  const Case cases[] = {
      {"ix_next", 9, [](IndexHandle* x, RecordAddress* a, std::uint16_t*, char*) { return ix_next(x, a); }},
      {"ix_current", 11, [](IndexHandle* x, RecordAddress* a, std::uint16_t*, char*) { return ix_current(x, a); }},
      {"ix_current_key", 12,
       [](IndexHandle* x, RecordAddress*, std::uint16_t*, char* b) { return ix_current_key(x, b, 8); }},
      {"ix_current_key_length", 13,
       [](IndexHandle* x, RecordAddress*, std::uint16_t* l, char*) { return ix_current_key_length(x, l); }},
      {"ix_last", 8, [](IndexHandle* x, RecordAddress* a, std::uint16_t*, char*) { return ix_last(x, a); }},
      {"ix_prev", 10, [](IndexHandle* x, RecordAddress* a, std::uint16_t*, char*) { return ix_prev(x, a); }},
  };
  IndexHandle* closed = another_handle();
  ASSERT_EQ(ix_close(closed), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(h, &address, &length, buffer), 1) << c.name;
    EXPECT_EQ(ix_last_op, c.code) << c.name;
    ix_error = ix_cause = 0;
    EXPECT_EQ(c.call(closed, &address, &length, buffer), -1) << c.name;
    EXPECT_EQ(ix_last_op, c.code) << c.name;
    EXPECT_EQ(ix_error, 10) << c.name;
    EXPECT_EQ(ix_cause, 15) << c.name;
  }
}

// The key and a terminating zero when there is room; a key as long as the buffer is cut to
// it and not terminated.
TEST_F(TreeTest, CurrentKeyFillsTheBufferAndTerminatesOnlyWhenThereIsRoom) {
  IndexHandle* h = open(testing::tree_entries({{"abcd", 1}, {"abcdefghij", 2}, {"abcdefghijkl", 3}}), TreeShape{});
  struct Case {
    RecordAddress address;
    const char* stored;  // what the 10-byte buffer holds afterwards ('#' untouched)
    std::uint16_t length;
  };
  const Case cases[] = {{1, "abcd\0#####", 4}, {2, "abcdefghij", 10}, {3, "abcdefghij", 12}};
  RecordAddress address = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(ix_next(h, &address), 1);
    ASSERT_EQ(address, c.address);
    char buffer[11];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(ix_current_key(h, buffer, 10), 1);
    EXPECT_EQ(std::string(buffer, 10), std::string(c.stored, 10)) << c.address;
    EXPECT_EQ(buffer[10], '#');
    std::uint16_t length = 0;
    ASSERT_EQ(ix_current_key_length(h, &length), 1);
    EXPECT_EQ(length, c.length);
  }
  char buffer[4];
  EXPECT_EQ(ix_next(h, &address), IX_AFTER_LAST);
  EXPECT_EQ(ix_current_key(h, buffer, 4), IX_AFTER_LAST);
  std::uint16_t length = 0;
  EXPECT_EQ(ix_current_key_length(h, &length), IX_AFTER_LAST);
}

TEST_F(TreeTest, CursorOutsideItsLeafIsAFailure) {
  IndexHandle* h = open(testing::tree_entries({{"a", 1}, {"b", 2}}), TreeShape{});
  RecordAddress address = 0;
  ASSERT_EQ(ix_next(h, &address), 1);
  h->cursor_index = 2;
  char buffer[4];
  std::uint16_t length = 0;
  EXPECT_EQ(ix_current(h, &address), -1);
  EXPECT_EQ(ix_error, 13);
  EXPECT_EQ(ix_cause, 16);
  EXPECT_EQ(ix_current_key(h, buffer, 4), -1);
  EXPECT_EQ(ix_error, 15);
  EXPECT_EQ(ix_cause, 16);
  ix_error = ix_cause = 0;
  EXPECT_EQ(ix_current_key_length(h, &length), -1);
  EXPECT_EQ(ix_error, 15);
  EXPECT_EQ(ix_cause, 16);
}

class CursorFailures : public TreeTest {
 protected:
  void SetUp() override {
    h = open(testing::sample_entries(120), TreeShape{100, 1, 3, 0, nullptr}, 4);
    ASSERT_NE(h, nullptr);
    leaves = image.levels.front();
    ASSERT_GT(leaves.size(), 6u);
  }
  // Puts the cursor on entry 0 of leaf j with a search, reading only the path down to it.
  void land_on_leaf(std::size_t j) {
    const std::uint8_t* leaf = image.block(leaves[j]);
    std::string key(reinterpret_cast<const char*>(entry_key(leaf, 0)), entry_key_length(leaf, 0));
    RecordAddress address = entry_address(leaf, 0);
    ASSERT_EQ(ix_find_exact(h, key.data(), static_cast<std::uint16_t>(key.size()), &address), IX_FOUND);
    ASSERT_EQ(h->cursor_block, leaves[j]);
    ASSERT_EQ(h->cursor_index, 0);
  }

  IndexHandle* h = nullptr;
  std::vector<std::int32_t> leaves;
};

TEST_F(CursorFailures, FirstEntryCannotBeRead) {
  RecordAddress address = 0;
  host_fail_io_at(1);
  EXPECT_EQ(ix_next(h, &address), -1);
  EXPECT_EQ(ix_error, 13);
  EXPECT_EQ(ix_cause, 6);
}

TEST_F(CursorFailures, LastLeafCannotBeRead) {
  RecordAddress address = 0;
  host_fail_io_at(1);
  EXPECT_EQ(ix_last(h, &address), -1);
  EXPECT_EQ(ix_error, 14);
  EXPECT_EQ(ix_cause, 6);
  EXPECT_EQ(cursor(h), Pair("<state>", IX_BEFORE_FIRST));
}

// The step back leaves entry 0 for a previous leaf not in the cache; when that read fails the
// cursor stays on entry 0 of its own leaf.
TEST_F(CursorFailures, PreviousLeafCannotBeRead) {
  land_on_leaf(4);
  RecordAddress address = 0;
  host_fail_io_at(1);
  EXPECT_EQ(ix_prev(h, &address), -1);
  EXPECT_EQ(ix_error, 17);
  EXPECT_EQ(ix_cause, 6);
  EXPECT_EQ(h->cursor_state, IX_ON_ENTRY);
  EXPECT_EQ(h->cursor_block, leaves[4]);
  EXPECT_EQ(h->cursor_index, 0);
  host_fail_io_at(0);
  ASSERT_EQ(ix_prev(h, &address), 1);
  EXPECT_EQ(h->cursor_block, leaves[3]);
}

// With the cursor's own leaf pushed out of the pool of 4 buffers, a step forward that cannot
// read it fails and leaves the cursor where it was.
TEST_F(CursorFailures, CursorsLeafCannotBeRead) {
  land_on_leaf(0);
  // Another handle reads the last leaves, which pushes leaf 0 out of the pool.
  IndexHandle* other = another_handle();
  RecordAddress address = 0;
  ASSERT_EQ(ix_last(other, &address), 1);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(ix_prev(other, &address), 1);
  host_fail_io_at(1);
  EXPECT_EQ(ix_next(h, &address), -1);
  EXPECT_EQ(ix_error, 16);
  EXPECT_EQ(ix_cause, 6);
  EXPECT_EQ(h->cursor_block, leaves[0]);
  EXPECT_EQ(h->cursor_index, 0);
}

}  // namespace
}  // namespace vorsa
