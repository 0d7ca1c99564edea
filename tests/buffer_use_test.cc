// How many cache buffers the public index operations hold pinned at once, by the height of the
// tree they work on. A randomized run grows a tree of small blocks to several levels and
// shrinks it again; every operation's peak is measured with the cache's pin count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

#include "engine/cache/block_cache.h"
#include "engine/index/index.h"
#include "engine/index/index_internal.h"
#include "engine/testing/index_files.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

enum class Op { insert, remove, replace, find, next, prev };
const char* name_of(Op op) {
  switch (op) {
    case Op::insert: return "ix_insert";
    case Op::remove: return "ix_delete";
    case Op::replace: return "ix_replace";
    case Op::find: return "ix_find";
    case Op::next: return "ix_next";
    case Op::prev: return "ix_prev";
  }
  return "?";
}

// Peak pinned buffers per operation and tree height, from a run of `steps` random operations
// with a pool of `buffers`, on a tree of blocks of `block_size` bytes whose keys are 1 to
// longest bytes long.
struct Measure {
  std::map<std::pair<Op, int>, int> peak;
  int failures = 0;         // operations that failed (the run stops at the first)
  std::string failure;      // which, with its status pair
};

Measure run(std::int16_t buffers, int steps, unsigned seed, std::int16_t block_size = 128, int longest = 36) {
  testing::TempDir dir;
  std::string path = dir.file("T.IDX");
  testing::write_empty_index(path, block_size);
  Measure m;
  EXPECT_EQ(ix_init(buffers, block_size), 1);
  IndexHandle* h = ix_open(path.c_str(), nullptr);
  IndexHandle* other = ix_open(path.c_str(), nullptr);  // a second cursor kept in step
  EXPECT_NE(h, nullptr);
  std::mt19937 random(seed);
  std::set<std::pair<std::string, RecordAddress>> present;
  auto random_key = [&] {
    std::string key(1 + random() % static_cast<unsigned>(longest), ' ');
    for (char& c : key) c = static_cast<char>('a' + random() % 26);
    return key;
  };
  auto pick = [&] {
    auto it = present.begin();
    std::advance(it, static_cast<long>(random() % present.size()));
    return *it;
  };
  for (int step = 0; step < steps; ++step) {
    // Grow for the first third, churn with as many insertions as deletions in the second,
    // shrink in the last (with replacements all the way), so that every height is met on the
    // way up and on the way down, and insertions meet separators that deletions left behind.
    const int phase = step * 3 / steps;
    int roll = static_cast<int>(random() % 10);
    const bool growing = phase == 0 || (phase == 1 && roll % 2 == 0);
    Op op = roll < 5 ? (growing ? Op::insert : Op::remove)
            : roll < 7 ? Op::replace
            : roll < 8 ? Op::find
            : roll < 9 ? Op::next
                       : Op::prev;
    if (present.empty() && op != Op::insert) op = Op::insert;
    int height = h->file->tree_height;
    RecordAddress address = 0;
    bc_reset_pin_peak();
    int r = 1;
    switch (op) {
      case Op::insert: {
        std::string key = random_key();
        RecordAddress a = static_cast<RecordAddress>(random() % 1000);
        if (present.count({key, a}) != 0) break;  // a pair already there is refused
        r = ix_insert(h, key.data(), static_cast<std::uint16_t>(key.size()), a, 1);
        if (r == 1) present.insert({key, a});
        break;
      }
      case Op::remove: {
        auto [key, a] = pick();
        r = ix_delete(h, key.data(), static_cast<std::uint16_t>(key.size()), a);
        if (r == 1) present.erase({key, a});
        break;
      }
      case Op::replace: {
        auto [key, a] = pick();
        std::string key2 = random() % 2 ? random_key() : key + "z";
        if (static_cast<int>(key2.size()) > block_size - 28) key2 = random_key();
        RecordAddress a2 = static_cast<RecordAddress>(random() % 1000);
        if (present.count({key2, a2}) != 0) break;
        r = ix_replace(h, key.data(), static_cast<std::uint16_t>(key.size()), a, key2.data(),
                       static_cast<std::uint16_t>(key2.size()), a2, 1);
        if (r == 1) {
          present.erase({key, a});
          present.insert({key2, a2});
        }
        break;
      }
      case Op::find: {
        auto [key, a] = pick();
        r = ix_find(other, key.data(), static_cast<std::uint16_t>(key.size()), &address) == -1 ? -1 : 1;
        break;
      }
      case Op::next: r = ix_next(other, &address) == -1 ? -1 : 1; break;
      case Op::prev: r = ix_prev(other, &address) == -1 ? -1 : 1; break;
    }
    int& peak = m.peak[{op, height}];
    peak = std::max(peak, bc_pin_peak());
    if (r == -1) {
      ++m.failures;
      m.failure = std::string(name_of(op)) + " at height " + std::to_string(height) + ": (" +
                  std::to_string(ix_error) + ", " + std::to_string(ix_cause) + ") holding up to " +
                  std::to_string(bc_pin_peak()) + " buffers";
      break;  // the tree may be damaged now: stop this run
    }
    EXPECT_EQ(bc_pinned_now(), 0) << name_of(op) << " left a buffer pinned";
  }
  ix_close(other);
  ix_close(h);
  ix_shutdown();
  return m;
}

TEST(BufferUse, PeakPinnedBuffersByOperationAndTreeHeight) {
  Measure m;
  struct Shape {
    std::int16_t block_size;
    int longest;  // key length
  };
  for (Shape shape : {Shape{64, 36}, Shape{96, 60}, Shape{128, 40}, Shape{128, 100}, Shape{512, 400}}) {
    for (unsigned seed = 1; seed <= 20; seed += shape.block_size == 64 ? 1 : 4) {
      Measure one = run(64, 3000, seed, shape.block_size, shape.longest);
      EXPECT_EQ(one.failures, 0) << one.failure;
      for (const auto& [key, peak] : one.peak) m.peak[key] = std::max(m.peak[key], peak);
    }
  }
  std::map<Op, int> worst;
  for (const auto& [key, peak] : m.peak) {
    std::printf("%-10s height %d: %d buffers\n", name_of(key.first), key.second, peak);
    worst[key.first] = std::max(worst[key.first], peak);
  }
  int tallest = 0;
  for (const auto& [key, peak] : m.peak) tallest = std::max(tallest, key.second);
  EXPECT_GE(tallest, 4) << "the run should reach a tree of four levels";
  // Searches and cursor steps hold one node at a time.
  EXPECT_LE(worst[Op::find], 1);
  EXPECT_LE(worst[Op::next], 1);
  EXPECT_LE(worst[Op::prev], 1);
  // Changes hold a few nodes of neighbouring levels at once, however high the tree: at most
  // five (a move into a neighbour holds the node, the neighbour, the leaf that gives the
  // separator and one more leftmost leaf it looks up). A replacement holds no node of its own
  // while it deletes and inserts, so it needs no more than they do.
  EXPECT_LE(worst[Op::insert], 5);
  EXPECT_LE(worst[Op::remove], 5);
  EXPECT_LE(worst[Op::replace], std::max(worst[Op::insert], worst[Op::remove]));
}

// With the smallest pool the manager allows (fewer buffers than a change may hold), and with
// the pool a database gets without db_init, no operation runs out of buffers part way, which
// would leave a damaged tree: the pool gains a buffer when every one is pinned.
TEST(BufferUse, SmallestPoolsNeverRunDry) {
  for (std::int16_t buffers : {4, 5}) {
    for (unsigned seed = 11; seed <= 20; ++seed) {
      SCOPED_TRACE(std::to_string(buffers) + " buffers, seed " + std::to_string(seed));
      for (Measure m : {run(buffers, 1500, seed), run(buffers, 800, seed, 512, 400), run(buffers, 3000, seed, 64, 36)})
        EXPECT_EQ(m.failures, 0) << m.failure;
    }
  }
}

// When the index file stops taking writes (a device that fails them), every buffer soon holds a
// change that cannot be written back and the cache has none to lend: the step fails with the
// read's cause instead of the pool gaining a buffer for every change the file cannot take.
TEST(BufferUse, PoolDoesNotGrowForChangesTheFileCannotTake) {
  testing::TempDir dir;
  const std::string path = dir.file("t.idx");
  testing::write_empty_index(path, 512);
  ASSERT_EQ(ix_init(4, 512), 1);
  IndexHandle* h = ix_open(path.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  auto key_of = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "key%05d", i);
    return std::string(text);
  };
  for (int j = 0; j < 3000; ++j) {  // even keys in scattered order: many leaves with room left
    const int i = (j * 1237) % 3000;
    const std::string k = key_of(2 * i);
    ASSERT_EQ(ix_insert(h, k.data(), static_cast<std::uint16_t>(k.size()), i, 1), 1);
  }
  ASSERT_EQ(ix_flush(h), 1);
  auto pool_buffers = [] {
    int n = 0;
    for (const BlockBuffer* b = ix_manager.pool->lru; b != nullptr; b = b->next) ++n;
    return n;
  };
  const int before = pool_buffers();

  // From here every write to the file fails; reads still work.
  const int descriptor = h->file->cached->descriptor;
  const int saved = dup(descriptor);
  const int read_only = open(path.c_str(), O_RDONLY);
  ASSERT_GE(saved, 0);
  ASSERT_GE(read_only, 0);
  ASSERT_EQ(dup2(read_only, descriptor), descriptor);
  int failed = 0;
  for (int i = 1; i < 6000; i += 60) {  // odd keys into leaves all over the tree
    const std::string k = key_of(i);
    if (ix_insert(h, k.data(), static_cast<std::uint16_t>(k.size()), i, 1) != 1) {
      ++failed;
      EXPECT_EQ(ix_cause, 6) << "key " << k;
    }
  }
  EXPECT_EQ(pool_buffers(), before);
  EXPECT_GT(failed, 90);
  EXPECT_EQ(bc_pinned_now(), 0);

  ASSERT_EQ(dup2(saved, descriptor), descriptor);
  close(saved);
  close(read_only);
  EXPECT_EQ(ix_shutdown(), 1);  // the changes the pool still holds reach the file now
}

}  // namespace
}  // namespace vorsa
