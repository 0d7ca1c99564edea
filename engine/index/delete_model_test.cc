// Randomized deletion against the in-memory model: insertions and deletions mixed (pairs
// present and absent, pairs under other handles' cursors), runs that empty the tree and fill
// it again, the structure checked every few operations, and the file watched for growth:
// while the free chain holds a block, an insertion must not make the file longer.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/testing/tree_model.h"

namespace vorsa::testing {
namespace {

struct DeleteRun {
  std::int16_t block_size;
  std::int16_t buffers;
  KeyMix keys;
  int target;   // entries the tree grows to before it is emptied again
  int cycles;   // fill, steady mix, empty
  unsigned seed;
};

std::string run_name(const DeleteRun& run) {
  static const char* const kMix[] = {"Unique", "FewKeys", "CaseMix", "Lengths", "All"};
  return "Block" + std::to_string(run.block_size) + "Pool" + std::to_string(run.buffers) +
         kMix[static_cast<int>(run.keys)] + "Target" + std::to_string(run.target) + "Seed" + std::to_string(run.seed);
}

KeyKind kind_for(KeyMix mix, std::mt19937& rng) {
  if (mix != KeyMix::kAll) return static_cast<KeyKind>(mix);
  return static_cast<KeyKind>(std::uniform_int_distribution<int>(0, 3)(rng));
}

// The pair under handle i's cursor, if it stands on one.
bool pair_under_cursor(IndexHandle* h, ModelEntry* e) {
  RecordAddress address = 0;
  std::uint16_t length = 0;
  if (ix_current(h, &address) != 1 || ix_current_key_length(h, &length) != 1) return false;
  std::string key(length, '\0');
  if (ix_current_key(h, key.data(), length) != 1) return false;
  *e = ModelEntry{key, address};
  return true;
}

class Driver {
 public:
  Driver(const TempDir& dir, const DeleteRun& run)
      : run_(run), model_(dir, TreeModel::Options{run.block_size, run.buffers, 3}), rng_(run.seed) {}

  void run() {
    for (int cycle = 0; cycle < run_.cycles && !model_.failed(); ++cycle) {
      while (static_cast<int>(model_.entries().size()) < run_.target && !model_.failed()) step(70);
      for (int i = 0; i < 2 * run_.target && !model_.failed(); ++i) step(50);
      while (!model_.entries().empty() && !model_.failed()) step(15);
      if (model_.failed()) break;
      model_.check_tree();
      const IndexFile& f = model_.file();
      EXPECT_EQ(f.root_block, 0);
      EXPECT_EQ(f.tree_height, 0);
      EXPECT_EQ(f.first_leaf, 0);
      EXPECT_EQ(f.last_leaf, 0);
      // Every block of the emptied tree is on the free chain, so the next fill reuses them.
      EXPECT_NE(f.free_head, 0);
      if (cycle == 0) first_cycle_blocks_ = f.last_block;
    }
    // Filling again takes the freed blocks first: later cycles stay within the first's file.
    if (run_.cycles > 1) {
      EXPECT_LE(model_.file().last_block, first_cycle_blocks_ + first_cycle_blocks_ / 4 + 2);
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
    if (++operations_ % 11 == 0) model_.check_tree();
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
  std::int32_t first_cycle_blocks_ = 0;
};

class DeleteModel : public ::testing::TestWithParam<DeleteRun> {};

TEST_P(DeleteModel, TreeMatchesModelUnderInsertionsAndDeletions) {
  TempDir dir;
  Driver(dir, GetParam()).run();
}

// Small blocks with near-limit keys build chains of single-child branches; 512 and larger
// blocks exercise merges of fuller nodes. Each pool is the smallest these runs need or more.
INSTANTIATE_TEST_SUITE_P(
    Seeds, DeleteModel,
    ::testing::Values(DeleteRun{64, 6, KeyMix::kLengths, 150, 2, 1}, DeleteRun{64, 6, KeyMix::kAll, 200, 2, 2},
                      DeleteRun{96, 6, KeyMix::kFewKeys, 250, 2, 3}, DeleteRun{128, 6, KeyMix::kAll, 300, 2, 4},
                      DeleteRun{128, 12, KeyMix::kCaseMix, 300, 2, 5}, DeleteRun{256, 6, KeyMix::kLengths, 300, 2, 6},
                      DeleteRun{512, 6, KeyMix::kAll, 500, 2, 7}, DeleteRun{512, 6, KeyMix::kFewKeys, 400, 2, 8},
                      DeleteRun{1024, 6, KeyMix::kAll, 600, 2, 9}, DeleteRun{2048, 8, KeyMix::kLengths, 300, 2, 10}),
    [](const ::testing::TestParamInfo<DeleteRun>& info) { return run_name(info.param); });

}  // namespace
}  // namespace vorsa::testing
