// Acceptance: random insertions and deletions against an in-memory model (cursors of every
// handle, full walks, the structural check), and on top of that the bytes of every node on
// disk in their one canonical form: entries in order, key bytes packed from key_start to the
// block end, every run of adjacent equal keys on one copy, and zeros everywhere else (the
// free gap, the slots past entry_count). Every block of the file is a node of the tree or on
// the free chain, and the header on disk matches the working copy after each flush.
#include <random>
#include <set>
#include <string>

#include "engine/testing/tree_model.h"
#include "tests/acceptance/engine_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::KeyKind;
using testing::TreeModel;

// Problems with the file on disk; empty when every block is as described above.
std::vector<std::string> layout_problems(const std::vector<unsigned char>& disk, const IndexFile& file) {
  std::vector<std::string> problems;
  const int bs = file.block_size;
  const DiskHeader hd = parse_header(disk);
  if (hd.root_block != file.root_block || hd.last_block != file.last_block || hd.first_leaf != file.first_leaf ||
      hd.last_leaf != file.last_leaf || hd.free_head != file.free_head || hd.tree_height != file.tree_height)
    problems.push_back("the header on disk differs from the working copy after a flush");
  if (disk.size() != static_cast<std::size_t>(file.last_block + 1) * static_cast<std::size_t>(bs))
    problems.push_back("the file holds " + std::to_string(disk.size()) + " bytes for last_block " +
                       std::to_string(file.last_block));
  std::set<std::int32_t> free_blocks;
  for (std::int32_t b = file.free_head; b != 0;) {
    if (b < 1 || b > file.last_block || !free_blocks.insert(b).second) {
      problems.push_back("the free chain leaves the file or runs in a circle at " + std::to_string(b));
      break;
    }
    const std::uint8_t* n = disk.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(bs);
    if (read_long(n) != 0) problems.push_back("block " + std::to_string(b) + " is on the free chain but not free");
    b = read_long(n + 4);
  }
  for (std::int32_t b = 1; b <= file.last_block && static_cast<std::size_t>(b + 1) * bs <= disk.size(); ++b) {
    const std::uint8_t* n = disk.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(bs);
    const std::int32_t leftmost = read_long(n);
    if (leftmost == 0) {
      if (free_blocks.count(b) == 0) problems.push_back("block " + std::to_string(b) + " is free but not chained");
      continue;
    }
    const bool leaf = leftmost == -1;
    const int z = leaf ? 8 : 12;
    const int count = read_word(n + 12);
    if (count < 0 || 16 + count * z > bs) {
      if (!(count == -1 && !leaf)) problems.push_back("block " + std::to_string(b) + " has entry_count " + std::to_string(count));
      continue;
    }
    std::vector<E> entries;
    bool sane = true;
    for (int i = 0; i < count && sane; ++i) {
      const std::uint8_t* e = n + 16 + i * z;
      const int off = static_cast<std::uint16_t>(read_word(e));
      const int len = static_cast<std::uint16_t>(read_word(e + 2));
      sane = off + len <= bs;
      if (sane)
        entries.push_back({std::string(reinterpret_cast<const char*>(n + off), static_cast<std::size_t>(len)),
                           read_long(e + 4), leaf ? 0 : read_long(e + 8)});
    }
    if (!sane) {
      problems.push_back("block " + std::to_string(b) + " has a key outside the block");
      continue;
    }
    std::vector<testing::NodeEntry> node_entries;
    for (const E& e : entries) node_entries.push_back({bytes_of(e.key), e.address, e.child});
    const std::vector<std::uint8_t> want = testing::layout_node(static_cast<std::int16_t>(bs), leftmost, read_long(n + 4),
                                                                read_long(n + 8), node_entries);
    if (std::memcmp(n, want.data(), want.size()) != 0)
      problems.push_back("block " + std::to_string(b) + " is not in its canonical form:\n got  " + describe_node(n, bs) +
                         "\n want " + describe_node(want.data(), bs));
  }
  return problems;
}

struct RandomRun {
  std::int16_t block_size;
  std::int16_t buffers;
  int operations;
  unsigned seed;
};

class RandomChanges : public ::testing::TestWithParam<RandomRun> {};

TEST_P(RandomChanges, KeepEveryNodeCanonicalAndTheModelsEntriesAndCursors) {
  const RandomRun& run = GetParam();
  testing::TempDir dir;
  TreeModel model(dir, TreeModel::Options{run.block_size, run.buffers, 3});
  std::mt19937 rng(run.seed);
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  const int max_length = run.block_size - 28;
  auto check_disk = [&](const char* when, int op) {
    ASSERT_EQ(ix_flush(model.handle(0)), 1);
    for (const std::string& p : layout_problems(dir.read("model.idx"), model.file()))
      ADD_FAILURE() << when << " " << op << ": " << p;
    model.check_tree();
  };
  // Three phases: mostly insertions, mostly deletions until the tree is empty, insertions again.
  for (int phase = 0; phase < 3 && !model.failed(); ++phase) {
    const int erase_percent = phase == 1 ? 75 : 25;
    for (int op = 0; op < run.operations && !model.failed(); ++op) {
      const int via = std::uniform_int_distribution<int>(0, 2)(rng);
      if (chance(erase_percent) && !model.entries().empty()) {
        const testing::ModelEntry e = model.random_entry(rng);
        model.erase(e.key, e.address, via);
      } else if (chance(3)) {
        model.erase("absent", 5, via);
      } else {
        const auto kind = static_cast<KeyKind>(std::uniform_int_distribution<int>(0, 3)(rng));
        const std::string key = testing::random_key(rng, kind, max_length);
        model.insert(key, std::uniform_int_distribution<RecordAddress>(-20, 20000)(rng), chance(10) ? 0 : 1, via);
      }
      if (chance(50)) model.random_move(std::uniform_int_distribution<int>(0, 2)(rng), rng);
      if (op % 97 == 0) check_disk("operation", op);
      if (phase == 1 && model.entries().empty()) break;
    }
    check_disk("end of phase", phase);
  }
  if (!model.failed()) model.verify();
}

INSTANTIATE_TEST_SUITE_P(Acceptance, RandomChanges,
                         ::testing::Values(RandomRun{64, 4, 1500, 11}, RandomRun{64, 9, 1500, 12}, RandomRun{100, 5, 1500, 13},
                                           RandomRun{128, 4, 2000, 14}, RandomRun{512, 6, 1200, 15},
                                           RandomRun{1024, 4, 700, 16}),
                         [](const ::testing::TestParamInfo<RandomRun>& info) {
                           return "Block" + std::to_string(info.param.block_size) + "Pool" +
                                  std::to_string(info.param.buffers) + "Seed" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace vorsa::acceptance
