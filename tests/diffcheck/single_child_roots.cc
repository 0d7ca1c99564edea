// Hand-built trees whose root is a branch with a single child (a state that insertion does not
// leave behind, but that a file may hold): the engine's ix_delete against the reference.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "tests/diffcheck/delete_reference.h"

using namespace vorsa;

namespace {

// Block size for the whole test: it scales each block's offset, is stored in the header, and is
// passed to ix_init, so these must change together.
constexpr int kBs = 128;

void w16(std::vector<std::uint8_t>& f, std::size_t at, int v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void w32(std::vector<std::uint8_t>& f, std::size_t at, std::int32_t v) {
  // Low byte first; the shift works on the unsigned value, so -1 is stored as four FF bytes.
  for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

// An index file image built in memory. One extra block is allocated because block 0 holds the
// header, so File(2) is 384 bytes and block 2 starts at 256. Bytes not set stay zero.
struct File {
  std::vector<std::uint8_t> f;
  explicit File(int blocks) : f(static_cast<std::size_t>(kBs * (blocks + 1)), 0) {}
  std::size_t at(int b) const { return static_cast<std::size_t>(b * kBs); }
  // With count 0 the branch has no entries and leftmost is its only child; the word at +14 is then
  // the block end, since no key bytes are stored.
  void branch(int b, std::int32_t leftmost, int count) {
    w32(f, at(b), leftmost);
    w16(f, at(b) + 12, count);
    w16(f, at(b) + 14, kBs);
  }
  // A leaf of one-byte keys, in order.
  void leaf(int b, const std::string& keys, std::int32_t prev, std::int32_t next) {
    // The word that holds a branch's leftmost child is -1 in a leaf.
    w32(f, at(b), -1);
    w32(f, at(b) + 4, prev);
    w32(f, at(b) + 8, next);
    int n = static_cast<int>(keys.size());
    w16(f, at(b) + 12, n);
    // Key bytes fill the end of the block while 8-byte entries grow from +16. For "jk" the keys
    // start at 126, and the entries at 16 and 24 point to 126 and 127. The two areas must not
    // meet, which allows at most 12 keys.
    w16(f, at(b) + 14, kBs - n);
    for (int i = 0; i < n; ++i) {
      std::size_t e = at(b) + 16 + static_cast<std::size_t>(i * 8);
      w16(f, e, kBs - n + i);
      w16(f, e + 2, 1);
      // Each entry carries address 5, the value that run passes to both deletes.
      w32(f, e + 4, 5);
      f[at(b) + static_cast<std::size_t>(kBs - n + i)] = static_cast<std::uint8_t>(keys[static_cast<std::size_t>(i)]);
    }
  }
  void header(std::int32_t root, std::int32_t last, std::int32_t first_leaf, std::int32_t last_leaf, int height) {
    w16(f, 0, kBs);
    w32(f, 2, root);
    w32(f, 6, last);
    w32(f, 10, first_leaf);
    w32(f, 14, last_leaf);
    w32(f, 18, 0);
    w16(f, 22, height);
    // XOR of the twelve 16-bit words in bytes 0 to 23, so it must come after all the other header
    // fields are written.
    int check = 0;
    for (int i = 0; i < 12; ++i) check ^= f[static_cast<std::size_t>(2 * i)] | (f[static_cast<std::size_t>(2 * i + 1)] << 8);
    w16(f, 24, check);
  }
};

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int differences = 0;
std::string directory = "/tmp";

void run(const char* name, const File& file, char key) {
  std::string path = directory + "/single_child_root.idx";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.f.data()), static_cast<std::streamsize>(file.f.size()));
  }
  diffcheck::ReferenceTree ref(file.f);
  std::uint8_t k = static_cast<std::uint8_t>(key);
  int rm = ref.erase(&k, 1, 5);
  IndexHandle* h = ix_open(path.c_str(), nullptr);
  int re = ix_delete(h, &k, 1, 5);
  // Saved at once, before the later ix_ calls can change them.
  int error = ix_error, cause = ix_cause;
  ix_flush(h);
  std::vector<std::string> problems = ix_check(h);
  ix_close(h);
  std::vector<std::uint8_t> after = read_file(path), model = ref.bytes();
  // Equality includes the length, while the listing below covers only the common part.
  bool same = after == model;
  if (!same) ++differences;
  std::printf("%s: engine %d (%d, %d), model %d, files %s, engine check: %s\n", name, re, error, cause, rm,
              same ? "equal" : "DIFFER", problems.empty() ? "sound" : problems[0].c_str());
  if (!same) {
    for (std::size_t i = 0; i < after.size() && i < model.size(); ++i)
      if (after[i] != model[i]) std::printf("  byte %zu (block %zu +%zu): engine %02x model %02x\n", i, i / kBs, i % kBs, after[i], model[i]);
  }
}

}  // namespace

// Usage: single_child_roots [directory for the index file]
int main(int argc, char** argv) {
  if (argc > 1) directory = argv[1];
  ix_init(8, kBs);
  {
    // Block 1 is the root and block 2 the leaf; deleting 'k' takes away the tree's only entry.
    File f(2);  // root(only leftmost) -> leaf [k]
    f.branch(1, 2, 0);
    f.leaf(2, "k", 0, 0);
    f.header(1, 2, 2, 2, 2);
    run("root with one child leaf, its last entry deleted", f, 'k');
  }
  {
    File f(3);  // root(0) -> branch(0) -> leaf [k]
    f.branch(1, 2, 0);
    f.branch(2, 3, 0);
    f.leaf(3, "k", 0, 0);
    f.header(1, 3, 3, 3, 3);
    run("chain of two single-child branches, last entry deleted", f, 'k');
  }
  {
    // Here 'j' remains, so the leaf does not become empty.
    File f(2);  // root(0) -> leaf [j k]
    f.branch(1, 2, 0);
    f.leaf(2, "jk", 0, 0);
    f.header(1, 2, 2, 2, 2);
    run("root with one child leaf, one of two entries deleted", f, 'k');
  }
  ix_shutdown();
  return differences == 0 ? 0 : 1;
}
