// Compares the engine's ix_delete with the reference deletion byte for byte.
//
// Random trees are built with the engine (insertions, and deletions the harness also checks),
// flushed, and copied; then one deletion (of a pair in the tree, or of one that is not) runs
// in the engine (then a flush) and in the reference on the copy, and the two files must be
// equal to the last byte, header included.
//
// Usage: delete_diffcheck [rounds] [seed] [directory] [block sizes, e.g. 128,512,2048]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "tests/diffcheck/delete_reference.h"

using namespace vorsa;

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An empty tree is a single header block. Bytes 24 and 25 hold the XOR of the twelve 16-bit words
// before them, and here the block size is the one word that is not zero, so the check equals the
// size. For 512, bytes 0 and 24 are 0, and bytes 1 and 25 are 2.
void write_empty(const std::string& path, int block_size) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(block_size), 0);
  b[0] = static_cast<std::uint8_t>(block_size);
  b[1] = static_cast<std::uint8_t>(block_size >> 8);
  b[24] = b[0];
  b[25] = b[1];
  write_file(path, b);
}

struct Pair {
  std::vector<std::uint8_t> key;
  std::int32_t address;
};

// Key profiles: how the keys of one tree are drawn.
enum Profile { kShort, kMixed, kLong, kFewKeys, kCase, kMedium, kProfiles };
const char* kProfileNames[] = {"short", "mixed", "long", "few-keys", "case", "medium"};

// Takes the random choices of one tree from a single rng, so the same seed, block size and profile
// repeat the same tree. Adding or reordering a draw changes what a known seed reproduces.
struct Generator {
  std::mt19937_64 rng;
  int block_size;
  Profile profile;
  std::vector<std::vector<std::uint8_t>> prefixes;
  std::vector<std::vector<std::uint8_t>> pool;  // for kFewKeys

  // The prefixes must be filled before the pool, because make() picks one of them and would
  // otherwise take a remainder by zero. With blocks of 128 bytes max_key() is 100, so prefixes
  // have 0 to 50 bytes and pool keys 1 to 103, a little past the limit.
  Generator(std::uint64_t seed, int bs, Profile p) : rng(seed), block_size(bs), profile(p) {
    int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) prefixes.push_back(random_bytes(static_cast<int>(rng() % (max_key() / 2 + 1))));
    int kinds = 2 + static_cast<int>(rng() % 12);
    for (int i = 0; i < kinds; ++i) pool.push_back(make(1 + static_cast<int>(rng() % (max_key() + 3))));
  }
  int max_key() const { return block_size - 28; }
  int uniform(int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<std::uint64_t>(hi - lo + 1)); }
  std::uint8_t letter() {
    // Both cases of a, b and c allow keys that are equal under folding yet differ in bytes, and
    // 0xE1 lies above 0x7F, where signed and unsigned byte order disagree. The z also ends the hex
    // escape: a letter from a to f in its place would be read as part of the number.
    static const char kAlphabet[] = "abcABC0\xE1z";
    return static_cast<std::uint8_t>(kAlphabet[rng() % (sizeof kAlphabet - 1)]);
  }
  std::vector<std::uint8_t> random_bytes(int n) {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(letter());
    return v;
  }
  // A key of length n that begins with one of the tree's prefixes (cut to n).
  std::vector<std::uint8_t> make(int n) {
    std::vector<std::uint8_t> v = prefixes[rng() % prefixes.size()];
    if (static_cast<int>(v.size()) > n) v.resize(static_cast<std::size_t>(n));
    while (static_cast<int>(v.size()) < n) v.push_back(letter());
    return v;
  }
  // With blocks of 128 bytes, kShort gives 1 to 12 bytes, kMixed 1 to 104, kLong 40 to 102 and
  // kMedium 1 to 20. Lengths above max_key() = 100 are intended, so callers must cope with a
  // refused key. kFewKeys repeats its pool keys, which builds runs of one key told apart by
  // address.
  std::vector<std::uint8_t> key() {
    int mk = max_key();
    switch (profile) {
      case kShort: return make(uniform(1, std::min(12, mk)));
      case kMixed: return make(uniform(1, mk + 4));
      case kLong: return make(uniform(std::max(1, mk * 2 / 5), mk + 2));
      case kMedium: return make(uniform(1, std::max(1, mk / 5)));
      case kFewKeys: return pool[rng() % pool.size()];
      case kCase: {
        std::vector<std::uint8_t> v = pool[rng() % pool.size()];
        for (auto& c : v) {
          if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // Flipping bit 0x20 swaps the case of an ASCII letter and keeps the length, so the
            // result is the same key where case is folded and a different one in plain byte order.
            if (rng() % 2) c = static_cast<std::uint8_t>(c ^ 0x20);
          }
        }
        return v;
      }
      default: return make(1);
    }
  }
  std::int32_t address() {
    switch (rng() % 8) {
      case 0: return -static_cast<std::int32_t>(rng() % 50);
      case 1: return static_cast<std::int32_t>(rng() % 4);
      default: return static_cast<std::int32_t>(rng() % 100000);
    }
  }
};

// Totals over the trees of one block size. result_differ takes both a return value unlike the
// reference's and a failed deletion with unexpected error codes; differ grows by at most one per
// tree, since run_tree stops at a mismatch.
struct Stats {
  long present = 0, absent = 0, differ = 0, result_differ = 0, oddities = 0, inserts = 0, replaces = 0, single_child_roots = 0;
  long merges_seen = 0, height_drops = 0, emptied = 0;
  int max_height = 0;
};

int file_height(const std::vector<std::uint8_t>& f) { return static_cast<std::int16_t>(f[22] | (f[23] << 8)); }

void describe_difference(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& engine,
                         const std::vector<std::uint8_t>& model, int block_size) {
  if (engine.size() != model.size()) {
    std::printf("  sizes differ: engine %zu model %zu\n", engine.size(), model.size());
  }
  std::size_t n = std::min(engine.size(), model.size());
  int shown = 0;
  for (std::size_t b = 0; b * static_cast<std::size_t>(block_size) < n; ++b) {
    std::size_t first = b * static_cast<std::size_t>(block_size);
    std::size_t last = std::min(n, first + static_cast<std::size_t>(block_size));
    std::vector<std::size_t> diffs;
    for (std::size_t i = first; i < last; ++i)
      if (engine[i] != model[i]) diffs.push_back(i - first);
    if (diffs.empty()) continue;
    bool changed = false;
    for (std::size_t i = first; i < last && i < before.size(); ++i)
      if (before[i] != engine[i] || before[i] != model[i]) changed = true;
    std::printf("  block %zu: %zu bytes differ (first at %zu)%s\n", b, diffs.size(), diffs[0],
                changed ? "" : " [unchanged before]");
    if (++shown > 12) break;
  }
}

// Must give the same order as ReferenceTree::compare_keys without folding: bytes compared
// unsigned, as memcmp does, then the shorter key first, so "ab" comes before "abc". With a length
// of zero memcmp is not called at all.
int byte_compare(const std::uint8_t* a, std::uint16_t al, const std::uint8_t* b, std::uint16_t bl) {
  int n = std::min(al, bl);
  int c = n > 0 ? std::memcmp(a, b, static_cast<std::size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return al == bl ? 0 : (al < bl ? -1 : 1);
}

// Grows and drains one tree, and returns false at the first mismatch or engine failure. present
// mirrors the pairs the engine holds and decides the victims and the turning points, so it may
// change only after an engine call has succeeded. The tree's file name is fixed: two runs at the
// same time need different directories.
bool run_tree(const std::string& dir, std::uint64_t seed, int block_size, Profile profile, int ops, Stats& st,
              bool verbose, bool byte_order) {
  Generator gen(seed, block_size, profile);
  std::string path = dir + "/t.idx";
  write_empty(path, block_size);
  IndexHandle* h = ix_open(path.c_str(), byte_order ? byte_compare : nullptr);
  if (!h) {
    std::printf("open failed (%d, %d)\n", ix_error, ix_cause);
    return false;
  }
  std::vector<Pair> present;
  // The tree grows to a high mark and is then drained to a low one (often to empty), over and
  // over, so that trees grow deep, thin out, merge, shrink, empty and fill again.
  int high_cap = profile == kLong ? 150 : (block_size == 2048 ? 900 : 500);
  int high = gen.uniform(1, high_cap), low = 0;
  bool growing = true;
  bool ok = true;
  for (int op = 0; op < ops && ok; ++op) {
    int size = static_cast<int>(present.size());
    if (growing && size >= high) {
      growing = false;
      // One drain in three goes down to nothing, the others to a random mark of at most a third of
      // the high one: from 300, anywhere between 0 and 100.
      low = gen.rng() % 3 == 0 ? 0 : gen.uniform(0, high / 3);
    } else if (!growing && size <= low) {
      growing = true;
      high = gen.uniform(1, high_cap);
    }
    bool insert = growing ? gen.rng() % 10 < 8 : gen.rng() % 10 < 1;
    if (present.empty()) insert = gen.rng() % 10 < 9;
    if (!present.empty() && gen.rng() % 12 == 0) {
      // A replacement gives the tree shapes that insertion and deletion alone do not.
      std::size_t i = static_cast<std::size_t>(gen.rng() % present.size());
      // Braced initialisers are evaluated left to right, so the key is drawn before the address.
      // Arguments of an ordinary function call have no such fixed order, and one seed could then
      // build different trees under different compilers.
      Pair p{gen.rng() % 2 ? gen.key() : present[i].key, gen.address()};
      if (ix_replace(h, present[i].key.data(), static_cast<std::uint16_t>(present[i].key.size()), present[i].address,
                     p.key.data(), static_cast<std::uint16_t>(p.key.size()), p.address, 1) == 1) {
        present[i] = p;
        ++st.replaces;
      } else if (ix_error == 21 && ix_cause == 18) {
        // The new pair is already stored: the old one stays.
      } else if (static_cast<int>(p.key.size()) <= block_size - 28) {
        std::printf("replace failed (%d, %d)\n", ix_error, ix_cause);
        ok = false;
      }
      // The reference models deletion only, so replacements and insertions are not compared
      // themselves; the next deletion simply starts from the bytes they left.
      continue;
    }
    if (insert) {
      Pair p{gen.key(), gen.address()};
      std::int16_t dup = gen.rng() % 10 == 0 ? 0 : 1;
      // A refused insertion is no failure here: the key may be too long or the pair already
      // stored, and present is left as it was.
      if (ix_insert(h, p.key.data(), static_cast<std::uint16_t>(p.key.size()), p.address, dup) == 1) {
        present.push_back(p);
        ++st.inserts;
      }
      continue;
    }
    Pair victim;
    std::size_t index = 0;
    bool is_present = !present.empty() && gen.rng() % 10 != 0;
    if (is_present) {
      index = static_cast<std::size_t>(gen.rng() % present.size());
      victim = present[index];
    } else if (!present.empty() && gen.rng() % 2) {
      // A near miss: the key is a stored one and the address moves up by 1 to 3, so the search
      // ends among real pairs and must tell them apart by address.
      victim = present[gen.rng() % present.size()];
      victim.address += 1 + static_cast<std::int32_t>(gen.rng() % 3);
    } else {
      victim = Pair{gen.key(), gen.address()};
    }
    // Both sides must start from the same bytes, so the engine's state has to be in the file
    // before the reference copies it.
    if (ix_flush(h) != 1) {
      std::printf("flush failed\n");
      ok = false;
      break;
    }
    std::vector<std::uint8_t> before = read_file(path);
    diffcheck::ReferenceTree ref(before, byte_order);
    int rm = ref.erase(victim.key.data(), static_cast<std::uint16_t>(victim.key.size()), victim.address);
    int re = ix_delete(h, victim.key.data(), static_cast<std::uint16_t>(victim.key.size()), victim.address);
    // Saved before the flush, because another engine call may set these globals again.
    int error = ix_error, cause = ix_cause;
    ix_flush(h);
    std::vector<std::uint8_t> after = read_file(path);
    std::vector<std::uint8_t> model = ref.bytes();
    if (re == 1 && !is_present) {
      // An "absent" pair may still be present (a variant that happens to be stored).
      for (std::size_t i = 0; i < present.size(); ++i) {
        if (present[i].address == victim.address &&
            (byte_order ? byte_compare : ix_compare_default)(
                present[i].key.data(), static_cast<std::uint16_t>(present[i].key.size()), victim.key.data(),
                static_cast<std::uint16_t>(victim.key.size())) == 0) {
          index = i;
          is_present = true;
          break;
        }
      }
    }
    if (is_present) ++st.present;
    else ++st.absent;
    if (re == 1 && is_present) {
      present[index] = present.back();
      present.pop_back();
    }
    if (!ref.oddities().empty()) {
      ++st.oddities;
      for (const auto& o : ref.oddities()) std::printf("oddity: %s\n", o.c_str());
    }
    {
      // A root branch that holds a single child before the deletion (insertion leaves none).
      std::int32_t root = static_cast<std::int32_t>(before[2] | (before[3] << 8) | (before[4] << 16) |
                                                    (static_cast<std::uint32_t>(before[5]) << 24));
      if (root != 0) {
        const std::uint8_t* r = before.data() + static_cast<std::size_t>(root) * static_cast<std::size_t>(block_size);
        bool branch = !(r[0] == 0xFF && r[1] == 0xFF && r[2] == 0xFF && r[3] == 0xFF);
        // A branch with n entries has n + 1 children, the extra one being its leftmost child, so a
        // count of 0 means exactly one child.
        if (branch && static_cast<std::int16_t>(r[12] | (r[13] << 8)) <= 0) ++st.single_child_roots;
      }
    }
    int h_before = file_height(before), h_after = file_height(after);
    st.max_height = std::max(st.max_height, h_before);
    if (h_after < h_before) ++st.height_drops;
    if (h_after == 0 && h_before > 0) ++st.emptied;
    // A pair that is not there fails with "not in the tree", or "tree empty" on an empty tree.
    bool empty_before = before[2] == 0 && before[3] == 0 && before[4] == 0 && before[5] == 0;
    if (re == -1 && !(empty_before ? (error == 25 && cause == 19) : (error == 27 && cause == 21))) {
      if (st.result_differ < 5)
        std::printf("seed %llu op %d: failed deletion reports (%d, %d)\n", static_cast<unsigned long long>(seed), op,
                    error, cause);
      ++st.result_differ;
    }
    if (re != rm || after != model) {
      if (re != rm) ++st.result_differ;
      ++st.differ;
      if (verbose || st.differ <= 5) {
        std::printf("DIFF seed %llu bs %d profile %s op %d: engine %d (%d, %d) model %d, key len %zu addr %d, height %d\n",
                    static_cast<unsigned long long>(seed), block_size, kProfileNames[profile], op, re, error,
                    cause, rm, victim.key.size(), victim.address, h_before);
        describe_difference(before, after, model, block_size);
        char name[256];
        std::snprintf(name, sizeof name, "%s/diff_%llu_%d_%d", dir.c_str(), static_cast<unsigned long long>(seed),
                      block_size, op);
        // These files hold the starting tree, both results and the raw key, so the one deletion
        // can be studied without rebuilding the tree.
        write_file(std::string(name) + ".before", before);
        write_file(std::string(name) + ".engine", after);
        write_file(std::string(name) + ".model", model);
        write_file(std::string(name) + ".key", victim.key);
      }
      ok = false;
    }
    // Insertions and replacements have already moved on to the next step, so this check runs when
    // a step number divisible by 50 falls on a deletion.
    if (ok && op % 50 == 0) {
      std::vector<std::string> problems = ix_check(h);
      if (!problems.empty()) {
        std::printf("ix_check: %s\n", problems[0].c_str());
        ok = false;
      }
    }
  }
  ix_close(h);
  return ok;
}

}  // namespace

// Exits with 0 when no tree failed, 1 when at least one did, and 2 when the engine could not be
// initialised for a round.
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::string dir = argc > 3 ? argv[3] : "/tmp";
  std::vector<int> kSizes = {128, 512, 2048};
  if (argc > 4) {
    kSizes.clear();
    // atoi stops at the comma without saying where, so p is then moved past the number and the
    // comma by hand. "128,512" gives 128 and 512, and a comma at the very end adds nothing.
    for (const char* p = argv[4]; *p;) {
      kSizes.push_back(std::atoi(p));
      while (*p && *p != ',') ++p;
      if (*p == ',') ++p;
    }
  }
  std::map<int, Stats> by_size;
  int failed_trees = 0;
  for (int bs : kSizes) {
    Stats& st = by_size[bs];
    for (int r = 0; r < rounds; ++r) {
      // Odd rounds: the smallest pool, and keys in plain byte order.
      bool odd = r % 2 == 1;
      if (ix_init(odd ? 4 : 16, static_cast<std::int16_t>(bs)) != 1) {
        std::printf("init failed\n");
        return 2;
      }
      for (int p = 0; p < kProfiles; ++p) {
        // Rounds lie 31 apart and there are fewer profiles than that, so trees of one block size
        // get different seeds. Seed 1, round 2, profile 3 gives 1000003 + 62 + 3 = 1000068, the
        // number a DIFF line prints.
        std::uint64_t s = seed * 1000003 + static_cast<std::uint64_t>(r * 31 + p);
        int ops = bs == 2048 ? 2500 : 3000;
        if (!run_tree(dir, s, bs, static_cast<Profile>(p), ops, st, false, odd)) ++failed_trees;
      }
      ix_shutdown();
    }
    std::printf("block size %d: deletions compared %ld (present %ld, absent %ld), inserts %ld, replaces %ld, differing %ld "
                "(result %ld), oddities %ld, max height %d, height drops %ld, emptied %ld, single-child roots met %ld\n",
                bs, st.present + st.absent, st.present, st.absent, st.inserts, st.replaces, st.differ, st.result_differ,
                st.oddities, st.max_height, st.height_drops, st.emptied, st.single_child_roots);
    std::fflush(stdout);
  }
  // These counters run across all block sizes. A zero means this run never reached that case, so
  // matching files say nothing about it.
  for (int i = 0; i < diffcheck::kPaths; ++i)
    std::printf("  %-28s %ld\n", diffcheck::path_names[i], diffcheck::path_counts[i]);
  return failed_trees == 0 ? 0 : 1;
}
