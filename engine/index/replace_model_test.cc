// Randomized key replacement against an in-memory model: replacements in all three ways
// (equal pairs, the same leaf, other leaves), mixed with insertions, deletions and cursor
// steps on several handles. After every operation each handle's cursor is compared with its
// expected place: a replacement leaves every cursor that stood on the old entry on the entry
// that followed it (in the equal case only the calling handle's cursor moves). The structure
// is checked every few operations and the whole tree walked at the end of each phase.

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/testing/index_files.h"
#include "engine/testing/tree_model.h"

namespace vorsa::testing {
namespace {

struct ReplaceRun {
  std::int16_t block_size;
  std::int16_t buffers;
  KeyMix keys;
  int target;
  long operations;
  unsigned seed;
};

std::string run_name(const ReplaceRun& run) {
  static const char* const kMix[] = {"Unique", "FewKeys", "CaseMix", "Lengths", "All"};
  return "Block" + std::to_string(run.block_size) + "Pool" + std::to_string(run.buffers) +
         kMix[static_cast<int>(run.keys)] + "Seed" + std::to_string(run.seed);
}

bool same_pair(const ModelEntry& a, const ModelEntry& b) { return !ModelOrder{}(a, b) && !ModelOrder{}(b, a); }

std::string describe(const ModelEntry& e) { return "(\"" + e.key + "\", " + std::to_string(e.address) + ")"; }

class ReplaceDriver {
 public:
  ReplaceDriver(const TempDir& dir, const ReplaceRun& run) : run_(run), rng_(run.seed) {
    const std::string path = dir.file("replace.idx");
    write_empty_index(path, run.block_size);
    EXPECT_EQ(ix_init(run.buffers, run.block_size), 1);
    for (int i = 0; i < 3; ++i) {
      handles_.push_back(ix_open(path.c_str(), nullptr));
      expected_.push_back(Expected{});
    }
  }
  ~ReplaceDriver() { EXPECT_EQ(ix_shutdown(), 1); }

  void run() {
    while (static_cast<int>(entries_.size()) < run_.target && ok()) insert(random_pair());
    for (long op = 0; op < run_.operations && ok(); ++op) {
      const int pick = percent();
      if (pick < 55) {
        replace_random();
      } else if (pick < 70) {
        insert(random_pair());
      } else if (pick < 85) {
        if (!entries_.empty()) erase(random_entry());
      } else {
        step_next(any_handle());
      }
      if (op % 13 == 0) check_tree();
    }
    if (ok()) {
      check_tree();
      walk();
    }
  }

 private:
  struct Expected {
    std::int16_t state = IX_BEFORE_FIRST;
    ModelEntry entry;
  };

  bool ok() const { return !::testing::Test::HasFailure(); }
  int percent() { return std::uniform_int_distribution<int>(0, 99)(rng_); }
  int any_handle() { return std::uniform_int_distribution<int>(0, static_cast<int>(handles_.size()) - 1)(rng_); }
  KeyKind kind() {
    if (run_.keys != KeyMix::kAll) return static_cast<KeyKind>(run_.keys);
    return static_cast<KeyKind>(std::uniform_int_distribution<int>(0, 3)(rng_));
  }
  ModelEntry random_pair() {
    return ModelEntry{random_key(rng_, kind(), run_.block_size - 28),
                      std::uniform_int_distribution<RecordAddress>(-20, 3000)(rng_)};
  }
  const ModelEntry& random_entry() {
    auto it = entries_.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, entries_.size() - 1)(rng_));
    return *it;
  }
  static std::string flip_case(std::string key) {
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }

  Expected after(const ModelEntry& e) const {
    auto it = entries_.upper_bound(e);
    if (it == entries_.end()) return Expected{IX_AFTER_LAST, {}};
    return Expected{IX_ON_ENTRY, *it};
  }

  // The old pair is mostly one in the tree, often the one under the calling handle's cursor;
  // the new pair is a fresh one, the same key with another address, the same pair with its
  // letters' case changed (equal), or a pair already present.
  void replace_random() {
    const int via = any_handle();
    ModelEntry from = random_pair();
    const int which = percent();
    if (!entries_.empty() && which < 35 && expected_[static_cast<std::size_t>(via)].state == IX_ON_ENTRY) {
      from = expected_[static_cast<std::size_t>(via)].entry;
    } else if (!entries_.empty() && which < 95) {
      from = random_entry();
    }
    ModelEntry to = random_pair();
    const int how = percent();
    if (how < 20) {
      to = ModelEntry{from.key, to.address};
    } else if (how < 30) {
      to = ModelEntry{flip_case(from.key), from.address};
    } else if (how < 35 && !entries_.empty()) {
      to = random_entry();
    }
    replace(from, to, percent() < 15 ? 0 : 1, via);
  }

  void replace(const ModelEntry& from, const ModelEntry& to, std::int16_t flag, int via) {
    const int r = ix_replace(handles_[static_cast<std::size_t>(via)], from.key.data(),
                             static_cast<std::uint16_t>(from.key.size()), from.address, to.key.data(),
                             static_cast<std::uint16_t>(to.key.size()), to.address, flag);
    EXPECT_EQ(ix_last_op, 16);
    const std::string what = "replace " + describe(from) + " by " + describe(to);
    const bool old_present = entries_.count(from) != 0;
    Expected& mine = expected_[static_cast<std::size_t>(via)];
    if (same_pair(from, to)) {
      if (mine.state != IX_ON_ENTRY) {
        EXPECT_EQ(r, 1) << what;
      } else if (!old_present) {
        EXPECT_EQ(r, -1) << what;
        EXPECT_EQ(ix_error, 20);
        EXPECT_EQ(ix_cause, 21);
      } else {
        EXPECT_EQ(r, 1) << what << " failed with pair (" << ix_error << ", " << ix_cause << ")";
        if (same_pair(mine.entry, from)) mine = after(from);
      }
    } else if (entries_.count(to) != 0) {
      EXPECT_EQ(r, -1) << what;
      EXPECT_EQ(ix_error, 21);
      EXPECT_EQ(ix_cause, 18);
    } else if (r == -1 && flag == 0 && ix_error == 21 && ix_cause == 17 && has_equal_key(to.key)) {
      // Refused next to an equal key, which may be the old entry itself.
    } else if (!old_present) {
      EXPECT_EQ(r, -1) << what;
      EXPECT_EQ(ix_error, 20);
      EXPECT_EQ(ix_cause, 21);
    } else {
      EXPECT_EQ(r, 1) << what << " failed with pair (" << ix_error << ", " << ix_cause << ")";
      if (r == 1) {
        const Expected follower = after(from);
        for (Expected& x : expected_)
          if (x.state == IX_ON_ENTRY && same_pair(x.entry, from)) x = follower;
        entries_.erase(from);
        entries_.insert(to);
      }
    }
    check_cursors(what);
  }

  bool has_equal_key(const std::string& key) const {
    auto it = entries_.lower_bound(ModelEntry{key, INT32_MIN});
    return it != entries_.end() && model_compare_keys(it->key, key) == 0;
  }

  void insert(const ModelEntry& e) {
    const int r = ix_insert(handles_[0], e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.address, 1);
    if (entries_.count(e) != 0) {
      EXPECT_EQ(r, -1);
    } else {
      EXPECT_EQ(r, 1) << "insert " << describe(e) << " failed with pair (" << ix_error << ", " << ix_cause << ")";
      if (r == 1) entries_.insert(e);
    }
    check_cursors("insert " + describe(e));
  }

  void erase(const ModelEntry e) {
    const int r = ix_delete(handles_[0], e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.address);
    EXPECT_EQ(r, 1) << "delete " << describe(e) << " failed with pair (" << ix_error << ", " << ix_cause << ")";
    if (r == 1) {
      const Expected follower = after(e);
      for (Expected& x : expected_)
        if (x.state == IX_ON_ENTRY && same_pair(x.entry, e)) x = follower;
      entries_.erase(e);
    }
    check_cursors("delete " + describe(e));
  }

  void step_next(int i) {
    RecordAddress address = 0;
    const int r = ix_next(handles_[static_cast<std::size_t>(i)], &address);
    Expected& x = expected_[static_cast<std::size_t>(i)];
    if (x.state == IX_BEFORE_FIRST) {
      x = entries_.empty() ? Expected{IX_AFTER_LAST, {}} : Expected{IX_ON_ENTRY, *entries_.begin()};
    } else if (x.state == IX_ON_ENTRY) {
      x = after(x.entry);
    }
    EXPECT_EQ(r, x.state == IX_ON_ENTRY ? 1 : x.state);
    check_cursors("next");
  }

  void check_cursors(const std::string& after_what) {
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      const Expected& x = expected_[i];
      RecordAddress address = 0;
      const int r = ix_current(handles_[i], &address);
      if (x.state != IX_ON_ENTRY) {
        EXPECT_EQ(r, x.state) << "handle " << i << " after " << after_what;
        continue;
      }
      std::uint16_t length = 0;
      ASSERT_EQ(r, 1) << "handle " << i << " after " << after_what << ", expected on " << describe(x.entry);
      ASSERT_EQ(ix_current_key_length(handles_[i], &length), 1);
      std::string key(length, '\0');
      ix_current_key(handles_[i], key.data(), length);
      // Equal keys share the bytes stored first, so the key reads back in any letter case.
      EXPECT_TRUE(address == x.entry.address && model_compare_keys(key, x.entry.key) == 0)
          << "handle " << i << " after " << after_what << " is on " << describe(ModelEntry{key, address})
          << ", expected " << describe(x.entry);
    }
  }

  void check_tree() {
    for (const std::string& problem : ix_check(handles_[0])) ADD_FAILURE() << problem;
  }

  void walk() {
    IndexHandle* w = ix_open(handles_[0]->file->name, nullptr);
    RecordAddress address = 0;
    auto it = entries_.begin();
    while (ix_next(w, &address) == 1) {
      ASSERT_NE(it, entries_.end()) << "the tree holds more entries than the model";
      EXPECT_EQ(address, it->address);
      ++it;
    }
    EXPECT_EQ(it, entries_.end()) << "the tree holds fewer entries than the model";
    ix_close(w);
  }

  ReplaceRun run_;
  std::mt19937 rng_;
  std::vector<IndexHandle*> handles_;
  std::vector<Expected> expected_;
  std::set<ModelEntry, ModelOrder> entries_;
};

class ReplaceModel : public ::testing::TestWithParam<ReplaceRun> {};

TEST_P(ReplaceModel, TreeMatchesModelUnderReplacements) {
  TempDir dir;
  ReplaceDriver(dir, GetParam()).run();
}

// The replacement holds the new pair's leaf pinned across the inner deletion and insertion,
// so these runs use a pool of 8 buffers or more.
INSTANTIATE_TEST_SUITE_P(
    Seeds, ReplaceModel,
    ::testing::Values(ReplaceRun{64, 8, KeyMix::kAll, 100, 2000, 1}, ReplaceRun{128, 8, KeyMix::kCaseMix, 200, 2000, 2},
                      ReplaceRun{256, 8, KeyMix::kFewKeys, 200, 2000, 3}, ReplaceRun{512, 8, KeyMix::kAll, 400, 3000, 4},
                      ReplaceRun{512, 8, KeyMix::kCaseMix, 300, 3000, 5}, ReplaceRun{1024, 8, KeyMix::kLengths, 200, 2000, 6},
                      ReplaceRun{2048, 8, KeyMix::kAll, 300, 2000, 7}),
    [](const ::testing::TestParamInfo<ReplaceRun>& info) { return run_name(info.param); });

}  // namespace
}  // namespace vorsa::testing
