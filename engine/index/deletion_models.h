// Randomized runs of the index against an in-memory model, for deletion and replacement:
// the drivers behind delete_model_test.cc, replace_model_test.cc and the long runs in
// long/deletion_long_test.cc (test-only, header-only: engine/index/*.cc is the engine).
//
// Deletion runs: insertions and deletions mixed (pairs present and absent, pairs under other
// handles' cursors), runs that empty the tree and fill it again, the structure checked every
// few operations, and the file watched for growth: while the free chain holds a block, an
// insertion must not make the file longer.
//
// Replacement runs: replacements in all three ways (equal pairs, the same leaf, other leaves)
// mixed with insertions, deletions and cursor steps on several handles. After every operation
// each handle's cursor is compared with its expected place: a replacement leaves every cursor
// that stood on the old entry on the entry that followed it (in the equal case only the
// calling handle's cursor moves).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/testing/index_files.h"
#include "engine/testing/tree_model.h"

namespace vorsa::testing {

struct DeleteRun {
  std::int16_t block_size;
  std::int16_t buffers;
  KeyMix keys;
  int target;   // entries the tree grows to before it is emptied again
  int cycles;   // fill, steady mix, empty
  unsigned seed;
};

inline std::string run_name(const DeleteRun& run) {
  static const char* const kMix[] = {"Unique", "FewKeys", "CaseMix", "Lengths", "All"};
  return "Block" + std::to_string(run.block_size) + "Pool" + std::to_string(run.buffers) +
         kMix[static_cast<int>(run.keys)] + "Target" + std::to_string(run.target) + "Seed" + std::to_string(run.seed);
}

inline KeyKind kind_for(KeyMix mix, std::mt19937& rng) {
  if (mix != KeyMix::kAll) return static_cast<KeyKind>(mix);
  return static_cast<KeyKind>(std::uniform_int_distribution<int>(0, 3)(rng));
}

// The pair under handle i's cursor, if it stands on one.
inline bool pair_under_cursor(IndexHandle* h, ModelEntry* e) {
  RecordAddress address = 0;
  std::uint16_t length = 0;
  if (ix_current(h, &address) != 1 || ix_current_key_length(h, &length) != 1) return false;
  std::string key(length, '\0');
  if (ix_current_key(h, key.data(), length) != 1) return false;
  *e = ModelEntry{key, address};
  return true;
}

class DeleteDriver {
 public:
  DeleteDriver(const TempDir& dir, const DeleteRun& run)
      : run_(run), model_(dir, TreeModel::Options{run.block_size, run.buffers, 3}), rng_(run.seed) {}

  // Each cycle fills the tree, runs a steady mix of insertions and deletions, and empties it:
  // first with insertions among the deletions, then, in a pool cut down to the smallest size
  // of 4 buffers, with deletions alone, which must need no more.
  void run() {
    for (int cycle = 0; cycle < run_.cycles && !model_.failed(); ++cycle) {
      while (static_cast<int>(model_.entries().size()) < run_.target && !model_.failed()) step(70);
      for (int i = 0; i < 2 * run_.target && !model_.failed(); ++i) step(50);
      while (static_cast<int>(model_.entries().size()) > run_.target / 2 && !model_.failed()) step(15);
      const std::int16_t spare = static_cast<std::int16_t>(ix_buffer_count() - 4);
      EXPECT_EQ(ix_remove_buffers(spare), spare);
      while (!model_.entries().empty() && !model_.failed()) step(0);
      ix_add_buffers(spare);
      if (model_.failed()) break;
      model_.check_tree();
      const IndexFile& f = model_.file();
      EXPECT_EQ(f.root_block, 0);
      EXPECT_EQ(f.tree_height, 0);
      EXPECT_EQ(f.first_leaf, 0);
      EXPECT_EQ(f.last_leaf, 0);
      // Every block of the emptied tree is on the free chain (the check's rule 10), so the
      // next fill reuses them; insert() checks that the file grows only once they are used up.
      EXPECT_NE(f.free_head, 0);
    }
    if (!model_.failed()) model_.verify();
  }

 private:
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  int any_handle() { return std::uniform_int_distribution<int>(0, model_.handle_count() - 1)(rng_); }

  // One operation: an insertion with the given chance, else a deletion.
  void step(int insert_percent) {
    const int via = any_handle();
    if (chance(insert_percent) || model_.entries().empty()) {
      insert(via);
    } else if (chance(10)) {
      erase_absent(via);
    } else if (chance(25)) {
      erase_under_cursor(via);
    } else {
      const ModelEntry e = model_.random_entry(rng_);
      model_.erase(e.key, e.address, via);
    }
    if (chance(40)) model_.random_move(any_handle(), rng_);
    // The check reads the whole tree; bigger trees are checked less often.
    if (++operations_ % std::max(11, run_.target / 40) == 0) model_.check_tree();
  }

  void insert(int via) {
    const std::string key = random_key(rng_, kind_for(run_.keys, rng_), run_.block_size - 28);
    const RecordAddress address = std::uniform_int_distribution<RecordAddress>(-20, 5000)(rng_);
    const std::int32_t blocks = model_.file().last_block;
    model_.insert(key, address, 1, via);
    // New nodes come from the free chain while it holds a block: the file grows only once
    // the chain is used up.
    if (model_.file().last_block > blocks) {
      EXPECT_EQ(model_.file().free_head, 0) << "file grew past a free block";
    }
  }

  void erase_absent(int via) {
    // A key already present with an address no entry has, or a fresh key.
    std::string key = random_key(rng_, kind_for(run_.keys, rng_), run_.block_size - 28);
    if (!model_.entries().empty() && chance(50)) key = model_.random_entry(rng_).key;
    RecordAddress address = std::uniform_int_distribution<RecordAddress>(-20, 5000)(rng_);
    while (model_.entries().count(ModelEntry{key, address}) != 0) ++address;
    model_.erase(key, address, via);
  }

  // Deletes the pair under some handle's cursor, through another handle.
  void erase_under_cursor(int via) {
    const int owner = any_handle();
    ModelEntry e;
    if (!pair_under_cursor(model_.handle(owner), &e)) {
      model_.next(owner);
      if (!pair_under_cursor(model_.handle(owner), &e)) return;
    }
    model_.erase(e.key, e.address, owner == via ? (via + 1) % model_.handle_count() : via);
  }

  DeleteRun run_;
  TreeModel model_;
  std::mt19937 rng_;
  long operations_ = 0;
};



struct ReplaceRun {
  std::int16_t block_size;
  std::int16_t buffers;
  KeyMix keys;
  int target;
  long operations;
  unsigned seed;
};

inline std::string run_name(const ReplaceRun& run) {
  static const char* const kMix[] = {"Unique", "FewKeys", "CaseMix", "Lengths", "All"};
  return "Block" + std::to_string(run.block_size) + "Pool" + std::to_string(run.buffers) +
         kMix[static_cast<int>(run.keys)] + "Seed" + std::to_string(run.seed);
}

inline bool same_pair(const ModelEntry& a, const ModelEntry& b) { return !ModelOrder{}(a, b) && !ModelOrder{}(b, a); }

inline std::string describe_pair(const ModelEntry& e) { return "(\"" + e.key + "\", " + std::to_string(e.address) + ")"; }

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
      if (op % std::max(13, run_.target / 40) == 0) check_tree();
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
    const std::string what = "replace " + describe_pair(from) + " by " + describe_pair(to);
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
      EXPECT_EQ(r, 1) << "insert " << describe_pair(e) << " failed with pair (" << ix_error << ", " << ix_cause << ")";
      if (r == 1) entries_.insert(e);
    }
    check_cursors("insert " + describe_pair(e));
  }

  void erase(const ModelEntry e) {
    const int r = ix_delete(handles_[0], e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.address);
    EXPECT_EQ(r, 1) << "delete " << describe_pair(e) << " failed with pair (" << ix_error << ", " << ix_cause << ")";
    if (r == 1) {
      const Expected follower = after(e);
      for (Expected& x : expected_)
        if (x.state == IX_ON_ENTRY && same_pair(x.entry, e)) x = follower;
      entries_.erase(e);
    }
    check_cursors("delete " + describe_pair(e));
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
      ASSERT_EQ(r, 1) << "handle " << i << " after " << after_what << ", expected on " << describe_pair(x.entry);
      ASSERT_EQ(ix_current_key_length(handles_[i], &length), 1);
      std::string key(length, '\0');
      ix_current_key(handles_[i], key.data(), length);
      // Equal keys share the bytes stored first, so the key reads back in any letter case.
      EXPECT_TRUE(address == x.entry.address && model_compare_keys(key, x.entry.key) == 0)
          << "handle " << i << " after " << after_what << " is on " << describe_pair(ModelEntry{key, address})
          << ", expected " << describe_pair(x.entry);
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


inline void run_delete_model(const TempDir& dir, const DeleteRun& run) { DeleteDriver(dir, run).run(); }
inline void run_replace_model(const TempDir& dir, const ReplaceRun& run) { ReplaceDriver(dir, run).run(); }

}  // namespace vorsa::testing
