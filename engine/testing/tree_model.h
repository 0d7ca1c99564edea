// Test support: an index file driven side by side with an in-memory model of its entries.
//
// TreeModel opens one real index file (in a TempDir) through several handles and keeps a
// std::set of (key, record address) pairs in the order of the default compare (a..z folded
// to A..Z, unsigned bytes, a shorter key before a longer one that begins with it, then the
// signed record address). Every change goes to both; every handle's cursor has an expected
// place in the model, and the cursors are compared with it after every operation. verify()
// adds the structural check of the whole tree (ix_check) and full walks both ways.
//
// Failures are reported through GoogleTest (ADD_FAILURE); a test asks failed() to stop a
// long loop early. The model owns the index manager for its lifetime: it calls ix_init in
// its constructor and ix_shutdown in its destructor.
//
// Adding an operation: change the tree, check the result, change `entries_`, then move each
// expected cursor the way the tree promises (see erase()), and call check_cursors().
//
// Invariants:
//   1. entries_ holds exactly the pairs the tree holds. Reason: every change that succeeded
//      on the tree is applied to the model and nothing else is. Enforced by: the operations
//      check the tree's result before they touch the model.
//   2. An expected cursor on an entry names a pair in entries_. Reason: cursors of an index
//      stand on entries; an operation that removes a pair moves the cursors on it first.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/testing/temp_dir.h"

namespace vorsa::testing {

struct ModelEntry {
  std::string key;
  RecordAddress address = 0;
};

// Full order of the default compare: key folded over a..z, then signed record address.
int model_compare_keys(const std::string& a, const std::string& b);
struct ModelOrder {
  bool operator()(const ModelEntry& a, const ModelEntry& b) const;
};

class TreeModel {
 public:
  struct Options {
    std::int16_t block_size = 512;
    std::int16_t buffers = 8;
    int handles = 2;
  };

  TreeModel(const TempDir& dir, Options options);
  ~TreeModel();
  TreeModel(const TreeModel&) = delete;
  TreeModel& operator=(const TreeModel&) = delete;

  // Inserts on the tree through handle `via` and checks the result against the model: an
  // exact pair already present is refused with (21, 18); with the flag 0 a key equal to one
  // in the model may be refused with (21, 17); anything else must succeed. Returns the
  // tree's result.
  int insert(const std::string& key, RecordAddress address, std::int16_t duplicates_allowed, int via = 0);
  // Deletes on the tree; a pair not in the model must fail with (27, 21). Cursors on the
  // deleted pair are expected on the pair that followed it.
  int erase(const std::string& key, RecordAddress address, int via = 0);

  // Cursor moves on handle i, each checked against the model.
  void next(int i);
  void prev(int i);
  void last(int i);
  void find_exact(int i, const ModelEntry& e);
  // One of the moves above, chosen by rng.
  void random_move(int i, std::mt19937& rng);

  // Every handle's cursor against its expected place.
  void check_cursors();
  // ix_check on the tree (reported problems become failures).
  void check_tree();
  // ix_next from a fresh position over the whole tree, then ix_prev back: both must give the
  // model's pairs in order.
  void walk();
  // ix_flush, close every handle and open them again (cursors before the first entry).
  void reopen();
  // check_tree, walk, reopen, walk again.
  void verify();

  const std::set<ModelEntry, ModelOrder>& entries() const { return entries_; }
  IndexHandle* handle(int i) const { return handles_[static_cast<std::size_t>(i)]; }
  int handle_count() const { return static_cast<int>(handles_.size()); }
  const IndexFile& file() const { return *handles_[0]->file; }
  bool failed() const;
  // A random pair from the model (REQUIRES: the model is not empty).
  const ModelEntry& random_entry(std::mt19937& rng) const;

 private:
  struct Expected {
    std::int16_t state = IX_BEFORE_FIRST;
    ModelEntry entry;
  };
  void open_handles();
  void close_handles();
  // The cursor's expected place after a step from `from` in either direction.
  Expected after_next(const Expected& from) const;
  Expected after_prev(const Expected& from) const;
  void expect_delivered(int i, int result, RecordAddress address, const char* what);

  std::string path_;
  Options options_;
  std::vector<IndexHandle*> handles_;
  std::vector<Expected> expected_;
  std::set<ModelEntry, ModelOrder> entries_;
  // Pairs to draw random entries from in constant time: every pair of entries_, and maybe
  // some that have left it since (dropped when drawn).
  mutable std::vector<ModelEntry> draw_;
};

// Key generators for randomized tests; every key is 1 to max_length bytes long.
enum class KeyKind {
  kUnique,      // random bytes, rarely equal to another
  kFewKeys,     // one of a few keys, so many entries share a key with different addresses
  kCaseMix,     // a few words in random letter case: keys equal under the default compare
  kLengths,     // very short or close to max_length
  kHalves,      // a fifth to three fifths of max_length: in the largest blocks the parts of a
                // split then add up past the 32,767 bytes a 16-bit size holds
};
std::string random_key(std::mt19937& rng, KeyKind kind, int max_length);

// One randomized insertion run: mostly insertions (some with the flag 0, some of pairs
// already present), optionally deletions, cursor moves on random handles, the tree checked
// every few operations and verified in full at the end.
enum class KeyMix { kUnique, kFewKeys, kCaseMix, kLengths, kAll, kHalves };  // kAll: the first four
struct ModelRun {
  std::int16_t block_size;
  std::int16_t buffers;
  int handles;
  KeyMix keys;
  long operations;
  unsigned seed;
  // Share of operations that delete a random pair. Deletions leave separators that are
  // smaller than the first entry under them, and only then can a new first entry of a
  // branch's leftmost child be longer than the separator it replaces.
  int erase_percent = 0;
};
void run_insert_model(const TempDir& dir, const ModelRun& run);
std::string model_run_name(const ModelRun& run);

}  // namespace vorsa::testing
