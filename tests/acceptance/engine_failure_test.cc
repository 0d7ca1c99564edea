// Acceptance: every public index operation with each of its I/O calls failing in turn. A
// failing operation returns -1 with a pair from its own table, holds no block pinned
// afterwards, and leaves a manager that still shuts down cleanly; an operation whose failed
// call was only a write-back that another buffer made up for succeeds.
#include <functional>
#include <set>
#include <string>

#include "engine/platform/file_io.h"
#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using Pairs = std::set<std::pair<int, int>>;

Pairs pairs_of(std::initializer_list<int> steps, std::initializer_list<int> causes) {
  Pairs out;
  for (int s : steps)
    for (int c : causes) out.insert({s, c});
  return out;
}

const Pairs kInsert = pairs_of({21, 22, 23, 24, 28, 29, 30, 31, 33, 34, 38, 39, 42}, {6, 7, 8, 9});
const Pairs kDelete = pairs_of({24, 27, 30, 31, 32, 33, 35, 39, 40, 41, 45, 46, 47, 48}, {6, 8, 9});
const Pairs kCursor = pairs_of({13, 14, 15, 16, 17, 19, 20}, {6, 9});

Pairs operator+(Pairs a, const Pairs& b) {
  a.insert(b.begin(), b.end());
  return a;
}

struct FailureCase {
  const char* name;
  int last_op;  // 0: a sequence of different operations, whichever ran last
  Pairs allowed;
  std::function<int(IndexHandle*)> run;
};

std::string key(int i) { return "k" + std::to_string(100 + i); }

class EveryIoCallFailing : public IndexAcceptance, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EveryIoCallFailing, FailsCleanlyWithAPairOfItsOwn) {
  const FailureCase& c = GetParam();
  // A tree of four levels at 128-byte blocks, two entries a node, with odd keys left out so
  // that insertions land between them; a pool of 6.
  std::vector<testing::TreeEntry> entries;
  for (int i = 0; i < 40; i += 2) entries.push_back(testing::tree_entry(key(i), i));
  testing::TreeShape shape;
  shape.block_size = 128;
  shape.max_entries = 2;
  start_tree(entries, shape, 6);
  ASSERT_EQ(ix_shutdown(), 1);
  handles_.clear();
  const std::vector<unsigned char> original = dir_.read("t.idx");
  long k = 1;
  for (;; ++k) {
    SCOPED_TRACE("I/O call " + std::to_string(k));
    dir_.write("t.idx", original);
    ASSERT_EQ(ix_init(6, 128), 1);
    IndexHandle* handle = ix_open(path_.c_str(), nullptr);
    ASSERT_NE(handle, nullptr);
    handles_.push_back(handle);
    host_fail_io_at(k);
    ix_error = ix_cause = 0;
    const int r = c.run(handle);
    const long calls = host_io_calls();
    host_fail_io_at(0);
    if (c.last_op != 0) {
      EXPECT_EQ(ix_last_op, c.last_op);
    }
    EXPECT_EQ(bc_pinned_now(), 0) << "blocks left pinned";
    if (r == -1) {
      EXPECT_EQ(c.allowed.count({ix_error, ix_cause}), 1u) << "pair (" << ix_error << ", " << ix_cause << ")";
    } else {
      EXPECT_GE(r, 1);
      expect_sound();
    }
    // Whatever the failure left, the manager closes the file and destroys the pool.
    EXPECT_EQ(ix_shutdown(), 1);
    handles_.clear();
    if (calls < k) break;  // the k-th call never came: every call has failed once
  }
  EXPECT_GT(k, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, EveryIoCallFailing,
    ::testing::Values(
        FailureCase{"InsertWithSplits", 14, kInsert,
                    [](IndexHandle* h) {
                      for (int i = 1; i < 40; i += 4) {
                        const std::string k = key(i) + std::string(30, 'x');
                        if (ix_insert(h, k.data(), static_cast<std::uint16_t>(k.size()), i, 1) != 1) return -1;
                      }
                      return 1;
                    }},
        FailureCase{"DeleteWithMerges", 15, kDelete,
                    [](IndexHandle* h) {
                      for (int i = 0; i < 40; i += 6) {
                        const std::string k = key(i);
                        if (ix_delete(h, k.data(), static_cast<std::uint16_t>(k.size()), i) != 1) return -1;
                      }
                      return 1;
                    }},
        FailureCase{"ReplaceAcrossLeaves", 16, kInsert + kDelete + pairs_of({20}, {6, 9}) + pairs_of({21}, {18}),
                    [](IndexHandle* h) {
                      for (int i = 0; i < 40; i += 8) {
                        const std::string from = key(i), to = key(39 - i) + "z";
                        if (ix_replace(h, from.data(), static_cast<std::uint16_t>(from.size()), i, to.data(),
                                       static_cast<std::uint16_t>(to.size()), i, 1) != 1)
                          return -1;
                      }
                      return 1;
                    }},
        FailureCase{"WalkBothWays", 0, kCursor,
                    [](IndexHandle* h) {
                      RecordAddress a = 0;
                      int r = 0;
                      while ((r = ix_next(h, &a)) == 1) {
                      }
                      if (r == -1) return -1;
                      while ((r = ix_prev(h, &a)) == 1) {
                      }
                      return r == -1 ? -1 : 1;
                    }},
        FailureCase{"FindAndReadKeys", 0, kCursor,
                    [](IndexHandle* h) {
                      RecordAddress a = 0;
                      char buffer[16];
                      for (int i = 0; i < 40; i += 3) {
                        const std::string k = key(i);
                        const int r = ix_find(h, k.data(), static_cast<std::uint16_t>(k.size()), &a);
                        if (r == -1 || (r == IX_NOT_FOUND && ix_error != 0)) return -1;
                        if (r != IX_AFTER_LAST && ix_current_key(h, buffer, sizeof buffer) == -1) return -1;
                      }
                      return 1;
                    }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorsa::acceptance
