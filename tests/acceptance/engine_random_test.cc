// Acceptance: random insertions and deletions against an in-memory model (cursors of every
// handle, full walks, the structural check), and on top of that the bytes of every node on
// disk in their one canonical form: entries in order, key bytes packed from key_start to the
// block end, every run of adjacent equal keys on one copy, and zeros everywhere else (the
// free gap, the slots past entry_count). Every block of the file is a node of the tree or on
// the free chain, and the header on disk matches the working copy after each flush.
#include <cctype>
#include <climits>
#include <iterator>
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
                         ::testing::Values(RandomRun{40, 6, 1500, 17}, RandomRun{48, 4, 1500, 18}, RandomRun{64, 4, 1500, 11}, RandomRun{64, 9, 1500, 12}, RandomRun{100, 5, 1500, 13},
                                           RandomRun{128, 4, 2000, 14}, RandomRun{512, 6, 1200, 15},
                                           RandomRun{1024, 4, 700, 16}),
                         [](const ::testing::TestParamInfo<RandomRun>& info) {
                           return "Block" + std::to_string(info.param.block_size) + "Pool" +
                                  std::to_string(info.param.buffers) + "Seed" + std::to_string(info.param.seed);
                         });

// Random replacements in all three ways on a tree of one file: the calling handle's cursor,
// put on the old pair first, ends on the pair that followed it; another handle's cursor stays
// on its pair (or, when that was the old pair and the pairs differ, moves on likewise).
class RandomReplacements : public IndexAcceptance, public ::testing::WithParamInterface<RandomRun> {
 protected:
  using Set = std::set<testing::ModelEntry, testing::ModelOrder>;

  // The pair under handle i's cursor, or "state n" when it is not on one.
  std::string under(int i) {
    RecordAddress a = 0;
    const int r = ix_current(h(i), &a);
    if (r != 1) return "state " + std::to_string(r);
    std::uint16_t length = 0;
    if (ix_current_key_length(h(i), &length) != 1) return "unreadable";
    std::string key(length, '\0');
    ix_current_key(h(i), key.data(), length);
    return pair_name(key, a);
  }
  // Equal keys may be stored in another letter case than the model's (the bytes stored first
  // are kept), so pairs are named with a..z folded.
  static std::string pair_name(std::string key, RecordAddress a) {
    for (char& ch : key)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return key + "@" + std::to_string(a);
  }
  static std::string named(const Set& set, Set::const_iterator it) {
    return it == set.end() ? "state -3" : pair_name(it->key, it->address);
  }
};

// A replacement holds the new pair's leaf pinned across the insertion, so it needs one buffer
// more than an insertion: the pools here have 6 or more on the smallest blocks.
TEST_P(RandomReplacements, LeaveTheCursorOnTheFollowingPairAndEveryNodeCanonical) {
  const RandomRun& run = GetParam();
  start(run.block_size, run.buffers, 2);
  std::mt19937 rng(run.seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const int max_length = run.block_size - 28;
  Set model;
  auto random_pair = [&]() {
    const auto kind = static_cast<KeyKind>(pick(4));
    return testing::ModelEntry{testing::random_key(rng, kind, max_length), std::uniform_int_distribution<RecordAddress>(-20, 3000)(rng)};
  };
  while (static_cast<int>(model.size()) < run.operations / 4) {
    const testing::ModelEntry e = random_pair();
    if (model.count(e) == 0 && insert(e.key, e.address) == 1) model.insert(e);
  }
  for (int op = 0; op < run.operations && !HasFailure(); ++op) {
    auto old_it = std::next(model.begin(), pick(static_cast<int>(model.size())));
    const testing::ModelEntry old_pair = *old_it;
    testing::ModelEntry new_pair = random_pair();
    switch (pick(4)) {
      case 0: new_pair.key = old_pair.key; break;  // the address alone changes
      case 1: new_pair = old_pair; break;          // equal pairs
      case 2:                                      // equal under the default compare
        new_pair = old_pair;
        for (char& ch : new_pair.key) ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch));
        break;
      default: break;
    }
    const std::int16_t flag = pick(10) == 0 ? 0 : 1;
    place(0, old_pair.key, old_pair.address);
    const testing::ModelEntry other = *std::next(model.begin(), pick(static_cast<int>(model.size())));
    place(1, other.key, other.address);
    const std::string follower = named(model, std::next(old_it));
    const int r = ix_replace(h(), old_pair.key.data(), static_cast<std::uint16_t>(old_pair.key.size()), old_pair.address,
                             new_pair.key.data(), static_cast<std::uint16_t>(new_pair.key.size()), new_pair.address, flag);
    const std::string what = "op " + std::to_string(op) + ": " + old_pair.key + "@" + std::to_string(old_pair.address) +
                             " -> " + new_pair.key + "@" + std::to_string(new_pair.address) + " flag " + std::to_string(flag);
    EXPECT_EQ(ix_last_op, 16) << what;
    const bool equal = !testing::ModelOrder{}(old_pair, new_pair) && !testing::ModelOrder{}(new_pair, old_pair);
    if (equal) {
      ASSERT_EQ(r, 1) << what;
      EXPECT_EQ(under(0), follower) << what;
      EXPECT_EQ(under(1), pair_name(other.key, other.address)) << what;
      continue;
    }
    if (model.count(new_pair) != 0) {
      ASSERT_EQ(r, -1) << what;
      EXPECT_EQ(ix_error, 21) << what;
      EXPECT_EQ(ix_cause, 18) << what;
      continue;
    }
    if (r == -1 && flag == 0 && ix_error == 21 && ix_cause == 17) {
      auto equal_key = model.lower_bound(testing::ModelEntry{new_pair.key, INT32_MIN});
      EXPECT_TRUE(equal_key != model.end() && testing::model_compare_keys(equal_key->key, new_pair.key) == 0) << what;
      // Refused either before anything changed, or by the insertion after the old pair was
      // deleted from another leaf (whose merges can put an equal key next to the new place):
      // then the old pair is gone and the new one is not in the tree.
      RecordAddress a = old_pair.address;
      if (ix_find_exact(h(1), old_pair.key.data(), static_cast<std::uint16_t>(old_pair.key.size()), &a) != IX_FOUND)
        model.erase(old_it);
      continue;
    }
    ASSERT_EQ(r, 1) << what << " (" << ix_error << ", " << ix_cause << ")";
    model.erase(old_it);
    model.insert(new_pair);
    EXPECT_EQ(under(0), follower) << what;
    const bool other_was_old = !testing::ModelOrder{}(other, old_pair) && !testing::ModelOrder{}(old_pair, other);
    EXPECT_EQ(under(1), other_was_old ? follower : pair_name(other.key, other.address)) << what;
    if (op % 53 == 0) {
      const std::vector<unsigned char> disk = flushed();
      for (const std::string& p : layout_problems(disk, file())) ADD_FAILURE() << what << ": " << p;
      expect_sound();
      // A forward walk gives the model's pairs in order.
      RecordAddress a = 0;
      ASSERT_NE(ix_find(h(1), "", 0, &a), -1);
      std::vector<RecordAddress> walked;
      for (int s = ix_current(h(1), &a); s == 1; s = ix_next(h(1), &a)) walked.push_back(a);
      std::vector<RecordAddress> want;
      for (const testing::ModelEntry& e : model) want.push_back(e.address);
      EXPECT_EQ(walked, want) << what;
    }
  }
  const std::vector<unsigned char> disk = flushed();
  for (const std::string& p : layout_problems(disk, file())) ADD_FAILURE() << "at the end: " << p;
  expect_sound();
}

INSTANTIATE_TEST_SUITE_P(Acceptance, RandomReplacements,
                         ::testing::Values(RandomRun{64, 6, 1500, 21}, RandomRun{100, 6, 1500, 22}, RandomRun{256, 5, 1500, 23},
                                           RandomRun{512, 8, 1000, 24}),
                         [](const ::testing::TestParamInfo<RandomRun>& info) {
                           return "Block" + std::to_string(info.param.block_size) + "Pool" +
                                  std::to_string(info.param.buffers) + "Seed" + std::to_string(info.param.seed);
                         });

// Two index files of different block sizes share one small pool: random insertions and
// deletions on both, interleaved, with one file closed and opened again now and then while
// the other keeps its dirty blocks in the cache. Each file must hold exactly its own model's
// pairs, in canonical nodes.
TEST(TwoFilesInOnePool, KeepTheirBlocksApart) {
  testing::TempDir dir;
  ASSERT_EQ(ix_init(5, 128), 1);
  struct ShutDown {
    ~ShutDown() { ix_shutdown(); }  // also when an assertion ends the test early
  } shut_down;
  const std::int16_t sizes[2] = {64, 128};
  std::string paths[2];
  IndexHandle* handles[2] = {};
  std::set<testing::ModelEntry, testing::ModelOrder> models[2];
  for (int f = 0; f < 2; ++f) {
    paths[f] = dir.file("f" + std::to_string(f) + ".idx");
    testing::write_empty_index(paths[f], sizes[f]);
    handles[f] = ix_open(paths[f].c_str(), nullptr);
    ASSERT_NE(handles[f], nullptr);
  }
  std::mt19937 rng(31);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto check = [&](int f, int op) {
    ASSERT_EQ(ix_flush(handles[f]), 1);
    for (const std::string& p : layout_problems(dir.read("f" + std::to_string(f) + ".idx"), *handles[f]->file))
      ADD_FAILURE() << "file " << f << ", op " << op << ": " << p;
    for (const std::string& p : ix_check(handles[f])) ADD_FAILURE() << "file " << f << ", op " << op << ": " << p;
    std::vector<RecordAddress> walked, want;
    RecordAddress a = 0;
    ix_find(handles[f], "", 0, &a);
    for (int r = ix_current(handles[f], &a); r == 1; r = ix_next(handles[f], &a)) walked.push_back(a);
    for (const testing::ModelEntry& e : models[f]) want.push_back(e.address);
    EXPECT_EQ(walked, want) << "file " << f << ", op " << op;
  };
  for (int op = 0; op < 3000 && !::testing::Test::HasFailure(); ++op) {
    const int f = pick(2);
    IndexHandle* h = handles[f];
    auto& model = models[f];
    if (!model.empty() && pick(100) < 40) {
      const testing::ModelEntry e = *std::next(model.begin(), pick(static_cast<int>(model.size())));
      ASSERT_EQ(ix_delete(h, e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.address), 1) << op;
      model.erase(e);
    } else {
      const testing::ModelEntry e{testing::random_key(rng, static_cast<KeyKind>(pick(4)), sizes[f] - 28),
                                  static_cast<RecordAddress>(op)};
      ASSERT_EQ(ix_insert(h, e.key.data(), static_cast<std::uint16_t>(e.key.size()), e.address, 1), 1)
          << op << " (" << ix_error << ", " << ix_cause << ")";
      model.insert(e);
    }
    if (pick(100) == 0) {
      ASSERT_EQ(ix_close(handles[f]), 1);
      handles[f] = ix_open(paths[f].c_str(), nullptr);
      ASSERT_NE(handles[f], nullptr);
    }
    if (op % 151 == 0) check(f, op);
  }
  check(0, -1);
  check(1, -1);
  EXPECT_EQ(ix_shutdown(), 1);
}

}  // namespace
}  // namespace vorsa::acceptance
