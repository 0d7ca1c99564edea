// Key replacement and cursor movement against a model of the tree as one sorted list of
// (key, record address) pairs and one cursor per handle, kept by the rules of the cursor
// operations, the searches, insertion, deletion and replacement alone.
//
// Random runs on small blocks (leaves split, shift and merge under the cursors), with three
// handles on one file plus a walking handle. After every call the result, ix_last_op,
// ix_error, ix_cause and every handle's ix_current / ix_current_key are compared with the
// model, and the whole list is walked and compared.
//
// The only thing a flat list does not know is where the leaves end. The duplicate test of an
// insertion or a replacement with flag 0 looks only inside the leaf the pair goes to, so the
// walking handle's cursor blocks tell the model which neighbours share a leaf. A new pair that
// falls between two leaves goes to one of them by the separators above; when only one of its
// two neighbours has an equal key, the model descends through the branch nodes read from the
// flushed file to learn which.
//
// REPDIFF_STEPS (steps per run, default 3000) and REPDIFF_SEEDS (runs per configuration,
// default 3) make a run longer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

// An unset variable gives the fallback. A set one goes through atoi, so text that does not begin
// with a number counts as 0.
int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::atoi(v);
}

// The common prefix decides first and the length only on a tie, so "AB" sorts before "ABC" and
// after "AAC". The result is exactly -1, 0 or 1, whatever magnitude memcmp returns.
int compare_bytes(const std::uint8_t* a, std::uint16_t la, const std::uint8_t* b, std::uint16_t lb) {
  int c = std::memcmp(a, b, la < lb ? la : lb);
  if (c != 0) return c < 0 ? -1 : 1;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// An empty index file: block 0 with the block size, every other field 0, the check word equal
// to the block size.
void write_empty_index(const std::string& path, int block_size) {
  std::vector<unsigned char> block(static_cast<std::size_t>(block_size), 0);
  // Both fields are stored low byte first: 512 becomes the bytes 0, 2 and 96 becomes 96, 0.
  block[0] = block[24] = static_cast<unsigned char>(block_size & 0xFF);
  block[1] = block[25] = static_cast<unsigned char>(block_size >> 8);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
}

// Which compare function each handle of a run is opened with. In a mixed run the handles of one
// file disagree about lower-case letters, so the keys of such a run must have none.
enum class Compares { all_default, all_bytes, mixed };

// The settings of one run. The seed feeds the only random generator of the run, so the same
// settings and step count make the same choices again.
struct Config {
  int block_size;
  int buffers;
  Compares compares;
  unsigned seed;
};

std::string describe(const Config& c) {
  std::ostringstream s;
  s << "block " << c.block_size << ", " << c.buffers << " buffers, "
    << (c.compares == Compares::all_default ? "default compare"
        : c.compares == Compares::all_bytes ? "byte compare" : "mixed compares")
    << ", seed " << c.seed;
  return s.str();
}

// One element of the model's list. Two pairs are the same when RandomRun::order gives 0, which
// under the default compare ignores letter case.
struct Pair {
  std::string key;
  RecordAddress address;
};

// The model's view of one handle's cursor. The states are the values the cursor calls return, so
// deliver can compare a result with the state directly.
struct Cursor {
  std::int16_t state = IX_BEFORE_FIRST;
  int pos = -1;  // index into the list while state is IX_ON_ENTRY
};

// Calls compared, by operation and by way through the replacement.
std::map<std::string, long> g_calls;

// handles_ and cursors_ hold one element more than this: index 3 is the walking handle. Loops that
// run to <= kHandles include it, and those that pick up to kHandles - 1 leave it out.
constexpr int kHandles = 3;  // handles the random steps use; one more walks

// One run on one fresh file. Each step makes a call on the engine, makes the same change to list_
// and cursors_ by plain list rules, and lets expect compare the outcomes; check_all then compares
// all cursors. leaf_ and bytes_ hold what the last walk learned, and a change to the list makes
// them stale until the next walk. The first difference sets failed_, which ends the run.
class RandomRun {
 public:
  explicit RandomRun(Config config) : config_(config), rng_(config.seed) {}

  void go(int steps) {
    path_ = dir_.file("R.IDX");
    write_empty_index(path_, config_.block_size);
    ASSERT_EQ(ix_init(static_cast<std::int16_t>(config_.buffers), static_cast<std::int16_t>(config_.block_size)), 1);
    // The model's own order. In a mixed run it is the default compare, which agrees with the byte
    // order there because random_key then draws no lower-case letters.
    cmp_ = config_.compares == Compares::all_bytes ? compare_bytes : ix_compare_default;
    for (int i = 0; i <= kHandles; ++i) {
      CompareFunction f = cmp_;
      // Handles 0 and 2 compare bytes, handles 1 and 3 use the default order, so neighbouring
      // handles always differ.
      if (config_.compares == Compares::mixed) f = (i % 2 == 0) ? compare_bytes : ix_compare_default;
      handles_.push_back(ix_open(path_.c_str(), f == ix_compare_default ? nullptr : f));
      ASSERT_NE(handles_.back(), nullptr);
      cursors_.push_back(Cursor{});
    }
    // Opened and closed once, so that on_closed_handle has a handle the engine knew and must now
    // refuse.
    closed_ = ix_open(path_.c_str(), nullptr);
    ASSERT_NE(closed_, nullptr);
    ASSERT_EQ(ix_close(closed_), 1);
    // The model takes over whatever pair the setup left. From here on only an expected error
    // changes it, or a reload after a helper call such as ix_check or ix_flush.
    err_ = ix_error;
    cause_ = ix_cause;
    // The list size the run aims for: one_step inserts more often while the list is shorter than
    // this.
    target_ = pick(20, config_.block_size <= 96 ? 90 : 160);
    for (step_ = 0; step_ < steps && !failed_; ++step_) {
      // Steps 399, 799 and so on draw a new target. Unlike the first draw it may be 0, so the run
      // also has stretches that favour the other operations at small sizes.
      if (step_ % 400 == 399) target_ = pick(0, config_.block_size <= 96 ? 90 : 160);
      one_step();
      highest_ = std::max<int>(highest_, handles_[0]->file->tree_height);
      if (failed_) break;
      check_all();
      // The structure check runs at steps 0, 97, 194 and so on. It is not part of the model, so
      // the error pair is read again after it.
      if (step_ % 97 == 0 && !failed_) {
        auto problems = ix_check(handles_[0]);
        if (!problems.empty()) fail("ix_check: " + problems.front());
        err_ = ix_error;
        cause_ = ix_cause;
      }
    }
    // Reached after a failed step too, because fail only ends the loop. The next run calls ix_init
    // again in the same process.
    ix_shutdown();
    std::cout << describe(config_) << ": " << step_ << " steps, tree height up to " << highest_ << "\n";
  }

 private:
  // Both ends are included, so pick(0, 3) has four outcomes.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(0, 99) < percent; }

  // The sign of (k, a) against p: the key decides, and the signed address breaks ties, so B@-1
  // comes before B@3.
  int order(const std::string& k, RecordAddress a, const Pair& p) const {
    int c = cmp(k, p.key);
    if (c != 0) return c < 0 ? -1 : 1;
    return a < p.address ? -1 : (a > p.address ? 1 : 0);
  }
  int cmp(const std::string& a, const std::string& b) const {
    return cmp_(reinterpret_cast<const std::uint8_t*>(a.data()), static_cast<std::uint16_t>(a.size()),
                reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<std::uint16_t>(b.size()));
  }
  // First index whose pair is at or above (k, a).
  int lower(const std::string& k, RecordAddress a) const {
    // Scans from the front and relies on list_ being sorted. A pair above all others gives
    // list_.size(), so callers test the index before they use it. Inserting at the returned index
    // keeps the list sorted.
    int i = 0;
    while (i < static_cast<int>(list_.size()) && order(k, a, list_[i]) > 0) ++i;
    return i;
  }
  // Equality is that of order, so under the default compare "ab"@2 finds a stored "AB"@2. Absent
  // pairs give -1.
  int find_pair(const std::string& k, RecordAddress a) const {
    int i = lower(k, a);
    return (i < static_cast<int>(list_.size()) && order(k, a, list_[i]) == 0) ? i : -1;
  }

  // The leaf a descent for (k, a) reaches, read from the file's own blocks after a flush: in
  // a branch, the child of the last entry at or below the pair, else the leftmost child.
  std::int32_t leaf_for(const std::string& k, RecordAddress a) {
    // The file is read directly below, so changes still held in memory must reach it first. The
    // flush is a call outside the model, hence the reload of the error pair.
    ix_flush(handles_[kHandles]);
    err_ = ix_error;
    cause_ = ix_cause;
    std::ifstream in(path_, std::ios::binary);
    std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto i32 = [&](std::size_t at) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(f[at]) | static_cast<std::uint32_t>(f[at + 1]) << 8 |
                                       static_cast<std::uint32_t>(f[at + 2]) << 16 |
                                       static_cast<std::uint32_t>(f[at + 3]) << 24);
    };
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8); };
    const auto bs = static_cast<std::size_t>(config_.block_size);
    // The root's block number, stored low byte first at byte 2 of the header block.
    std::int32_t block = i32(2);
    // The limit on levels keeps a damaged file with a cycle of child links from looping forever;
    // the run then fails below.
    for (int level = 0; level < 64; ++level) {
      std::size_t node = static_cast<std::size_t>(block) * bs;
      if (node + bs > f.size()) break;
      std::int32_t leftmost = i32(node);
      // A leftmost child of -1 marks a leaf.
      if (leftmost == -1) return block;
      auto count = static_cast<std::int16_t>(u16(node + 12));
      // Starts at the leftmost child, which is right when the pair is below every entry. With
      // entries M@1 and T@4, the pair P@2 passes M@1, takes its child, and stops at T@4.
      std::int32_t next = leftmost;
      for (int e = 0; e < count; ++e) {
        // Entries of a branch take 12 bytes each after the 16-byte node header: key offset within
        // the node, key length, record address, child block.
        std::size_t entry = node + 16 + static_cast<std::size_t>(e) * 12;
        std::string key(reinterpret_cast<const char*>(&f[node + u16(entry)]), u16(entry + 2));
        if (order(k, a, Pair{key, i32(entry + 4)}) < 0) break;
        next = i32(entry + 8);
      }
      block = next;
    }
    fail("no leaf reached for " + show(k, a));
    return -1;
  }

  // Whether an insertion with this flag at list position p (the first pair above (k, a)) is
  // refused: only neighbours in the leaf the pair goes to count.
  bool duplicate_refused(const std::string& k, RecordAddress a, int p, int flag) {
    // Equal keys lie side by side in the sorted list, so if the leaf holds the key at all, one of
    // the two neighbours of position p has it. No other pair needs a look.
    int n = static_cast<int>(list_.size());
    if (flag != 0 || n == 0) return 0;
    bool left = p > 0 && cmp(k, list_[p - 1].key) == 0;
    bool right = p < n && cmp(k, list_[p].key) == 0;
    // At either end of the list there is only one neighbour, and the pair goes to that neighbour's
    // leaf.
    if (p == 0) return right;
    if (p == n) return left;
    if (leaf_[p - 1] == leaf_[p]) return left || right;
    // Both neighbours equal, or neither: the answer is the same whichever leaf takes the pair, so
    // the file need not be read.
    if (left == right) return left;
    ++g_calls["duplicate tests between two leaves, with one equal neighbour"];
    // Here the leaf decides. If the left neighbour in block 5 has the key and the right one in
    // block 9 does not, the insertion is refused only when the descent ends in block 5.
    std::int32_t d = leaf_for(k, a);
    if (d == leaf_[p - 1]) return left;
    if (d == leaf_[p]) return right;
    fail("the descent for " + show(k, a) + " reaches block " + std::to_string(d) + ", a leaf of neither neighbour");
    return false;
  }

  // Cursors at or above p move up by one, so each stays on the pair it was on. With p = 2, a
  // cursor at 2 goes to 3 and one at 1 stays.
  void insert_at(int p, Pair pair) {
    list_.insert(list_.begin() + p, std::move(pair));
    for (Cursor& c : cursors_)
      if (c.state == IX_ON_ENTRY && c.pos >= p) ++c.pos;
    leaf_.assign(list_.size(), -1);  // unknown until the next walk
  }
  // A cursor on the removed pair keeps its index and so stands on the following pair; if there is
  // none, it goes after the last. Removing index 2 of five pairs takes a cursor from 4 to 3 and
  // leaves one at 2, now on the former index 3.
  void remove_at(int i) {
    list_.erase(list_.begin() + i);
    for (Cursor& c : cursors_) {
      if (c.state != IX_ON_ENTRY) continue;
      if (c.pos > i) --c.pos;
      else if (c.pos == i && i >= static_cast<int>(list_.size())) c = Cursor{IX_AFTER_LAST, -1};
    }
    leaf_.assign(list_.size(), -1);
  }

  // Four letters and mostly one to three characters make equal keys and equal prefixes common,
  // which the duplicate tests need.
  std::string random_key() {
    // Each alphabet must have at least four characters, since the draw below picks index 0 to 3.
    static const char* alphabets[] = {"abAB", "ABC1"};
    const char* alphabet = alphabets[config_.compares == Compares::mixed ? 1 : 0];
    // The longest key the engine accepts: 36 bytes in a block of 64. do_insert and do_replace test
    // against the same bound, and one byte more must be refused.
    int limit = config_.block_size - 28;
    int length;
    if (chance(4)) length = limit;
    else if (chance(20)) length = pick(5, std::min(limit, 24));
    else length = pick(1, 3);
    std::string k;
    for (int i = 0; i < length; ++i) k += alphabet[pick(0, 3)];
    return k;
  }
  // A narrow range that includes negative values, so that many pairs differ in the address alone
  // and the signed order is put to use.
  RecordAddress random_address() { return pick(-2, 9); }
  // The same key in other letter cases (left as it is where handles with different compares
  // share the file: their orders agree only without lower-case letters).
  std::string case_variant(std::string k) {
    // In an all_bytes run the variant is a different key with its own place in the order; under
    // the default compare it is the same key in other bytes.
    if (config_.compares == Compares::mixed) return k;
    for (char& c : k)
      if (chance(50) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      else if (chance(50) && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return k;
  }

  // Only the first difference is reported, since those after it may merely follow from it.
  // ADD_FAILURE does not leave the function, so callers go on and must test failed_ in their
  // loops.
  void fail(const std::string& what) {
    if (failed_) return;
    failed_ = true;
    ADD_FAILURE() << describe(config_) << ", step " << step_ << ": " << what << "\n" << dump();
  }
  // Reads leaf_ at every index of list_, which is why insert_at and remove_at resize it at once.
  // "b-1" in the output means the leaf is not known since the last change.
  std::string dump() const {
    std::ostringstream s;
    s << "model:";
    for (std::size_t i = 0; i < list_.size(); ++i)
      s << " [" << i << "]" << list_[i].key << "@" << list_[i].address << "/b" << leaf_[i];
    s << "\ncursors:";
    for (const Cursor& c : cursors_) s << " (" << c.state << "," << c.pos << ")";
    return s.str();
  }

  // Result, ix_last_op and the pair after a call.
  void expect(const char* what, int got, int want, int op, int error = 0, int cause = 0) {
    // Counts under the first word of the text, so "ix_replace equal A@1 ..." is counted as
    // ix_replace.
    ++g_calls[std::string(what, std::strcspn(what, " "))];
    if (std::strstr(what, "closed handle") != nullptr) ++g_calls["refusals of a closed handle"];
    if (error != 0) {
      err_ = static_cast<std::int16_t>(error);
      cause_ = static_cast<std::int16_t>(cause);
    }
    if (got != want || ix_last_op != op || ix_error != err_ || ix_cause != cause_) {
      std::ostringstream s;
      s << what << ": result " << got << " (model " << want << "), ix_last_op " << ix_last_op << " (" << op
        << "), pair (" << ix_error << ", " << ix_cause << ") (model (" << err_ << ", " << cause_ << "))";
      fail(s.str());
      // Takes over the engine's pair, so that one difference is not met again in every later
      // comparison.
      err_ = ix_error;
      cause_ = ix_cause;
    }
  }
  std::string show(const std::string& k, RecordAddress a) { return k + "@" + std::to_string(a); }

  void one_step() {
    // The duplicate test and the leaf counts of do_replace read leaf_, so it must be current
    // before the step begins. A first element of -1 shows that the list changed since the last
    // walk.
    if (leaf_.size() != list_.size() || (!leaf_.empty() && leaf_[0] == -1)) walk();
    int n = static_cast<int>(list_.size());
    int roll = pick(0, 99);
    // The other ranges are laid out after this share. With 20, rolls 0-19 insert, 20-31 delete,
    // 32-63 replace, 64-71 find, 72-79 find exactly, and the rest move the cursor.
    int insert_share = n < target_ ? 34 : 20;
    int h = pick(0, kHandles - 1);
    if (chance(1)) return on_closed_handle();
    if (roll < insert_share) do_insert(h);
    else if (roll < insert_share + 12) do_delete(h);
    else if (roll < insert_share + 44) do_replace(h);
    else if (roll < insert_share + 52) do_find(h, false);
    else if (roll < insert_share + 60) do_find(h, true);
    else if (roll < insert_share + 69) do_next(h);
    else if (roll < insert_share + 77) do_prev(h);
    else if (roll < insert_share + 79) do_last(h);
    else do_next(h);
  }

  // Every operation refuses a handle that is closed, before anything else.
  void on_closed_handle() {
    // The arguments may well name a stored pair, yet every call must return -1 with the pair (10,
    // 15), and neither list nor cursors change. Only the expected ix_last_op differs by operation.
    Pair p = some_pair();
    const auto* k = p.key.data();
    auto l = static_cast<std::uint16_t>(p.key.size());
    RecordAddress a = p.address;
    switch (pick(0, 5)) {
      case 0: return expect("ix_replace closed handle", ix_replace(closed_, k, l, a, k, l, a + 1, 1), -1, 16, 10, 15);
      case 1: return expect("ix_insert closed handle", ix_insert(closed_, k, l, a, 1), -1, 14, 10, 15);
      case 2: return expect("ix_delete closed handle", ix_delete(closed_, k, l, a), -1, 15, 10, 15);
      case 3: return expect("ix_find closed handle", ix_find(closed_, k, l, &a), -1, 17, 10, 15);
      case 4: return expect("ix_next closed handle", ix_next(closed_, &a), -1, 9, 10, 15);
      default: return expect("ix_current closed handle", ix_current(closed_, &a), -1, 11, 10, 15);
    }
  }

  // Any present pair, or a random one.
  Pair some_pair() {
    if (!list_.empty() && chance(80)) return list_[static_cast<std::size_t>(pick(0, static_cast<int>(list_.size()) - 1))];
    return Pair{random_key(), random_address()};
  }

  void do_insert(int h) {
    Pair p = chance(25) && !list_.empty() ? some_pair() : Pair{random_key(), random_address()};
    if (chance(10)) p.key = case_variant(p.key);
    if (chance(10)) p.address = random_address();
    // The two lengths just outside the accepted range: 0, and one more than the longest, which is
    // 37 in a block of 64.
    if (chance(2)) p.key = std::string(static_cast<std::size_t>(chance(50) ? 0 : config_.block_size - 27), 'a');
    int flag = chance(50) ? 1 : 0;
    bool key_fits = !p.key.empty() && static_cast<int>(p.key.size()) <= config_.block_size - 28;
    int pos = lower(p.key, p.address);
    // Decided before the call: it may flush the file to read the branch nodes.
    bool refused = key_fits && !list_.empty() && find_pair(p.key, p.address) < 0 &&
                   duplicate_refused(p.key, p.address, pos, flag);
    int got = ix_insert(handles_[h], p.key.data(), static_cast<std::uint16_t>(p.key.size()), p.address,
                        static_cast<std::int16_t>(flag));
    const char* what = "ix_insert";
    // No error is given to expect here: a bad key length returns -1 and leaves the error pair
    // untouched.
    if (!key_fits) return expect(what, got, -1, 14);
    // The first pair of an empty tree is accepted with either flag.
    if (list_.empty()) {
      insert_at(0, p);
      return expect(what, got, 1, 14);
    }
    // Tested before the duplicate key: a pair already present gives cause 18 with either flag, and
    // cause 17 is left for an equal key with another address.
    if (find_pair(p.key, p.address) >= 0) return expect(what, got, -1, 14, 21, 18);
    if (refused) return expect(what, got, -1, 14, 21, 17);
    insert_at(pos, p);
    expect(what, got, 1, 14);
  }

  void do_delete(int h) {
    Pair p = some_pair();
    int got = ix_delete(handles_[h], p.key.data(), static_cast<std::uint16_t>(p.key.size()), p.address);
    // An empty tree and a missing pair are told apart by the error pair: (25, 19) against (27,
    // 21).
    if (list_.empty()) return expect("ix_delete", got, -1, 15, 25, 19);
    int i = find_pair(p.key, p.address);
    if (i < 0) return expect("ix_delete", got, -1, 15, 27, 21);
    remove_at(i);
    expect("ix_delete", got, 1, 15);
  }

  void do_replace(int h) {
    // A reference, so the steps of remove_at and insert_at below show through it.
    Cursor& me = cursors_[static_cast<std::size_t>(h)];
    Pair old_pair;
    int roll = pick(0, 99);
    int n = static_cast<int>(list_.size());
    // Old pairs at or beside the caller's cursor are drawn far more often than chance would give,
    // because replacement moves that cursor.
    if (roll < 40 && me.state == IX_ON_ENTRY) old_pair = list_[static_cast<std::size_t>(me.pos)];
    else if (roll < 48 && me.state == IX_ON_ENTRY && n > 1)  // next to the cursor
      old_pair = list_[static_cast<std::size_t>(me.pos == 0 ? 1 : (me.pos == n - 1 || chance(50) ? me.pos - 1 : me.pos + 1))];
    else if (roll < 54 && n > 0) old_pair = list_[static_cast<std::size_t>(chance(50) ? 0 : n - 1)];
    else if (roll < 62) {
      // May pick the caller itself; the aim is an old pair with some handle's cursor on it.
      const Cursor& other = cursors_[static_cast<std::size_t>(pick(0, kHandles - 1))];
      old_pair = other.state == IX_ON_ENTRY ? list_[static_cast<std::size_t>(other.pos)] : some_pair();
    } else if (roll < 64) old_pair = Pair{random_key(), random_address()};
    else if (roll < 68) {  // the old key's length is never tested: such a pair is simply not there
      old_pair = Pair{std::string(static_cast<std::size_t>(chance(50) ? 0 : config_.block_size - 27), 'a'), 1};
      ++g_calls["ix_replace: old key empty or longer than any stored"];
    }
    else old_pair = some_pair();

    Pair new_pair;
    roll = pick(0, 99);
    const char* way;
    if (roll < 12) {
      new_pair = old_pair;
      way = "ix_replace equal";
    } else if (roll < 20) {
      new_pair = Pair{case_variant(old_pair.key), old_pair.address};
      way = "ix_replace case variant";
    } else if (roll < 42) {
      new_pair = Pair{old_pair.key, chance(50) ? old_pair.address + (chance(50) ? 1 : -1) : random_address()};
      way = "ix_replace address";
    } else if (roll < 50) {
      new_pair = some_pair();
      way = "ix_replace present or random";
    } else if (roll < 53) {
      new_pair = Pair{std::string(static_cast<std::size_t>(chance(50) ? 0 : config_.block_size - 27), 'b'), 1};
      way = "ix_replace bad length";
    } else if (roll < 65) {
      // One more character usually keeps the new pair close to the old one. If the old key already
      // has the greatest length, the new one is too long and must be refused.
      new_pair = Pair{old_pair.key + random_key().substr(0, 1), old_pair.address};
      way = "ix_replace near key";
    } else {
      new_pair = Pair{random_key(), random_address()};
      way = "ix_replace random";
    }
    int flag = chance(50) ? 1 : 0;
    bool key_fits = !new_pair.key.empty() && static_cast<int>(new_pair.key.size()) <= config_.block_size - 28;
    // Judged by order and not by bytes, so "ab"@1 to "AB"@1 counts as unchanged under the default
    // compare and as a change under the byte compare.
    bool unchanged = order(old_pair.key, old_pair.address, new_pair) == 0;
    // The old pair is still in the list for this test and counts as a neighbour. With flag 0, AB@3
    // to AB@4 is refused because of AB@3 itself when both belong to one leaf.
    bool refused = key_fits && !unchanged && !list_.empty() && find_pair(new_pair.key, new_pair.address) < 0 &&
                   duplicate_refused(new_pair.key, new_pair.address, lower(new_pair.key, new_pair.address), flag);
    int got = ix_replace(handles_[h], old_pair.key.data(), static_cast<std::uint16_t>(old_pair.key.size()),
                         old_pair.address, new_pair.key.data(), static_cast<std::uint16_t>(new_pair.key.size()),
                         new_pair.address, static_cast<std::int16_t>(flag));
    std::string what = std::string(way) + " " + show(old_pair.key, old_pair.address) + " -> " +
                       show(new_pair.key, new_pair.address) + " flag " + std::to_string(flag) + " on handle " +
                       std::to_string(h);
    ++g_calls[way];
    {
      // These counts describe the state before the call's effect, so they must come before the
      // model is changed.
      int at = find_pair(old_pair.key, old_pair.address);
      if (me.state == IX_BEFORE_FIRST) ++g_calls["ix_replace: the caller's cursor before the first entry"];
      else if (me.state == IX_AFTER_LAST) ++g_calls["ix_replace: the caller's cursor after the last entry"];
      else if (at >= 0 && me.pos == at) ++g_calls["ix_replace: the caller's cursor on the old entry"];
      else if (at >= 0 && (me.pos == at - 1 || me.pos == at + 1))
        ++g_calls["ix_replace: the caller's cursor next to the old entry"];
    }
    const char* w = what.c_str();
    // The returns from here on follow the order in which refusals take precedence: bad length,
    // unchanged pair, new pair present, duplicate key, and old pair absent last.
    if (!key_fits) return expect(w, got, -1, 16);
    if (unchanged) {
      ++g_calls["ix_replace: unchanged pair"];
      // With the cursor off the entries, an unchanged pair succeeds without a look for it, even if
      // it is not in the tree.
      if (me.state != IX_ON_ENTRY) return expect(w, got, 1, 16);
      int i = find_pair(old_pair.key, old_pair.address);
      if (i < 0) return expect(w, got, -1, 16, 20, 21);
      // The caller's cursor leaves the old entry for the following one, as it does when a real
      // change removes that entry.
      if (me.pos == i) {
        ++g_calls[i + 1 < static_cast<int>(list_.size()) ? "ix_replace: unchanged pair, cursor steps on"
                                                          : "ix_replace: unchanged pair, cursor steps off the end"];
        if (i + 1 < static_cast<int>(list_.size())) me.pos = i + 1;
        else me = Cursor{IX_AFTER_LAST, -1};
      }
      expect(w, got, 1, 16);
      // Nothing was written: every stored key keeps its bytes, also when the new key has
      // other letter cases.
      std::vector<std::string> before = bytes_;
      walk();
      if (!failed_ && bytes_ != before) fail(std::string(w) + ": stored key bytes changed");
      return;
    }
    // An empty tree gives the same error pair as a new pair that is already present.
    if (list_.empty() || find_pair(new_pair.key, new_pair.address) >= 0) {
      ++g_calls["ix_replace: new pair present"];
      return expect(w, got, -1, 16, 21, 18);
    }
    if (refused) {
      ++g_calls["ix_replace: duplicate refused"];
      return expect(w, got, -1, 16, 21, 17);
    }
    int i = find_pair(old_pair.key, old_pair.address);
    if (i < 0) {
      ++g_calls["ix_replace: old pair absent"];
      return expect(w, got, -1, 16, 20, 21);
    }
    ++g_calls["ix_replace: changed"];
    if (me.state == IX_ON_ENTRY && me.pos == i) ++g_calls["ix_replace: changed, the caller's cursor on the old entry"];
    for (int k = 0; k <= kHandles; ++k)
      if (k != h && cursors_[static_cast<std::size_t>(k)].state == IX_ON_ENTRY && cursors_[static_cast<std::size_t>(k)].pos == i) {
        ++g_calls["ix_replace: changed, another handle's cursor on the old entry"];
        break;
      }
    if (i + 1 == static_cast<int>(list_.size())) ++g_calls["ix_replace: changed, the old entry the last of all"];
    else if (leaf_[static_cast<std::size_t>(i)] != leaf_[static_cast<std::size_t>(i + 1)])
      ++g_calls["ix_replace: changed, the old entry the last of its leaf"];
    if (i == 0) ++g_calls["ix_replace: changed, the old entry the first of all"];
    {
      // Both neighbours of the new pair's place in the old entry's leaf: the replacement can
      // stay in that leaf.
      int q = lower(new_pair.key, new_pair.address), n = static_cast<int>(list_.size());
      // q is found while the old pair is still in the list. At either end of the list the missing
      // neighbour counts as being in the leaf.
      bool left_in = q == 0 || leaf_[static_cast<std::size_t>(q - 1)] == leaf_[static_cast<std::size_t>(i)];
      bool right_in = q == n || leaf_[static_cast<std::size_t>(q)] == leaf_[static_cast<std::size_t>(i)];
      ++g_calls[left_in && right_in ? "ix_replace: changed, old and new pair in one leaf"
                                    : "ix_replace: changed, old and new pair in different leaves"];
    }
    // Removal must come first, since the new place is searched in the shortened list. With A, C, E
    // and a cursor on C, changing C to D puts the cursor on E at index 1, and inserting D at 1
    // moves it to 2, still on E. If the old pair was the last, the cursor stays after the last
    // even when the new pair goes to the end.
    remove_at(i);
    insert_at(lower(new_pair.key, new_pair.address), new_pair);
    expect(w, got, 1, 16);
  }

  void do_find(int h, bool exact) {
    Pair p = some_pair();
    if (chance(30)) p.key = case_variant(p.key);
    if (chance(30)) p.address = random_address();
    if (chance(10)) p.key = p.key.substr(0, p.key.size() / 2);
    // A value the random addresses do not reach, to show that a search past the end leaves the
    // caller's address alone.
    const RecordAddress sentinel = 12345;
    RecordAddress a = exact ? p.address : sentinel;
    int got = exact ? ix_find_exact(handles_[h], p.key.data(), static_cast<std::uint16_t>(p.key.size()), &a)
                    : ix_find(handles_[h], p.key.data(), static_cast<std::uint16_t>(p.key.size()), &a);
    const char* what = exact ? "ix_find_exact" : "ix_find";
    int op = exact ? 18 : 17;
    Cursor& c = cursors_[static_cast<std::size_t>(h)];
    // ix_find searches from address 0, so pairs of the key with negative addresses are passed
    // over. With K@-2 and K@5 it stops at K@5; with K@-2 alone it stops at the next higher key and
    // reports not found.
    int i = lower(p.key, exact ? p.address : 0);
    if (i >= static_cast<int>(list_.size())) {
      c = Cursor{IX_AFTER_LAST, -1};
      expect(what, got, -3, op);
      if (a != (exact ? p.address : sentinel)) fail(std::string(what) + ": address out changed on -3");
      return;
    }
    // A search that finds no match still places the cursor, on the first pair above the one
    // sought, and hands back that pair's address.
    c = Cursor{IX_ON_ENTRY, i};
    const Pair& at = list_[static_cast<std::size_t>(i)];
    bool found = cmp(p.key, at.key) == 0 && (!exact || at.address == p.address);
    expect(what, got, found ? IX_FOUND : IX_NOT_FOUND, op);
    if (a != at.address) fail(std::string(what) + " " + show(p.key, p.address) + ": address out " + std::to_string(a));
  }

  // The callers move the model's cursor first, so c already holds the expected outcome. The
  // address is compared only on an entry.
  void deliver(const char* what, int h, int got, int op) {
    const Cursor& c = cursors_[static_cast<std::size_t>(h)];
    expect(what, got, c.state, op);
    if (c.state == IX_ON_ENTRY && last_address_ != list_[static_cast<std::size_t>(c.pos)].address)
      fail(std::string(what) + ": address " + std::to_string(last_address_));
  }
  void do_next(int h) {
    Cursor& c = cursors_[static_cast<std::size_t>(h)];
    int n = static_cast<int>(list_.size());
    // After the last entry neither branch applies: the cursor stays there and the call must return
    // that state again.
    if (c.state == IX_BEFORE_FIRST) c = n > 0 ? Cursor{IX_ON_ENTRY, 0} : Cursor{IX_AFTER_LAST, -1};
    else if (c.state == IX_ON_ENTRY) c = c.pos + 1 < n ? Cursor{IX_ON_ENTRY, c.pos + 1} : Cursor{IX_AFTER_LAST, -1};
    deliver("ix_next", h, ix_next(handles_[h], &last_address_), 9);
  }
  void do_prev(int h) {
    Cursor& c = cursors_[static_cast<std::size_t>(h)];
    int n = static_cast<int>(list_.size());
    // The mirror of do_next: from after the last it goes back onto the last pair, and before the
    // first it stays.
    if (c.state == IX_AFTER_LAST) c = n > 0 ? Cursor{IX_ON_ENTRY, n - 1} : Cursor{IX_BEFORE_FIRST, -1};
    else if (c.state == IX_ON_ENTRY) c = c.pos > 0 ? Cursor{IX_ON_ENTRY, c.pos - 1} : Cursor{IX_BEFORE_FIRST, -1};
    deliver("ix_prev", h, ix_prev(handles_[h], &last_address_), 10);
  }
  void do_last(int h) {
    Cursor& c = cursors_[static_cast<std::size_t>(h)];
    int n = static_cast<int>(list_.size());
    // On an empty list the outcome is before the first, not after the last.
    c = n > 0 ? Cursor{IX_ON_ENTRY, n - 1} : Cursor{IX_BEFORE_FIRST, -1};
    deliver("ix_last", h, ix_last(handles_[h], &last_address_), 8);
  }

  // Every handle's ix_current and key at the cursor.
  void check_all() {
    for (int h = 0; h <= kHandles && !failed_; ++h) {
      const Cursor& c = cursors_[static_cast<std::size_t>(h)];
      deliver("ix_current", h, ix_current(handles_[h], &last_address_), 11);
      if (c.state != IX_ON_ENTRY || failed_) continue;
      const Pair& at = list_[static_cast<std::size_t>(c.pos)];
      std::uint16_t length = 0;
      expect("ix_current_key_length", ix_current_key_length(handles_[h], &length), 1, 13);
      // One byte more than the key, for the closing zero. The 'x' filling makes sure that a zero
      // found there was written by the call.
      std::vector<char> buffer(at.key.size() + 1, 'x');
      expect("ix_current_key", ix_current_key(handles_[h], buffer.data(), static_cast<std::uint16_t>(buffer.size())), 1,
             12);
      // Cut to the model's length, so a wrong length from the engine cannot read beyond the
      // buffer; the test below still reports it.
      std::string key(buffer.data(), length <= at.key.size() ? length : at.key.size());
      if (length != at.key.size() || cmp(key, at.key) != 0 || buffer[at.key.size()] != 0)
        fail("handle " + std::to_string(h) + ": key at cursor " + key + " length " + std::to_string(length) +
             ", model " + at.key);
    }
  }

  // The bytes stored for the key under a handle's cursor.
  std::string stored_key(int h) {
    // Large enough for the longest key of the largest block in the test, 512 - 28 = 484 bytes, and
    // its closing zero.
    char buffer[600];
    std::uint16_t length = 0;
    if (ix_current_key_length(handles_[h], &length) != 1 || ix_current_key(handles_[h], buffer, sizeof buffer) != 1)
      return std::string();
    return std::string(buffer, length);
  }

  // The walking handle goes over the whole list, one way or the other, and learns which
  // leaf every pair lies in.
  void walk() {
    int n = static_cast<int>(list_.size());
    leaf_.assign(list_.size(), -1);
    bytes_.assign(list_.size(), std::string());
    const int w = kHandles;
    bool forward = chance(50);
    // Going back to before the first makes the first do_next land on index 0, and every step on
    // the way is compared with the model as well.
    if (forward) {
      while (cursors_[w].state != IX_BEFORE_FIRST && !failed_) do_prev(w);
      for (int i = 0; i < n && !failed_; ++i) {
        do_next(w);
        // Read from the handle itself: the block its cursor stands in is the leaf of pair i.
        leaf_[static_cast<std::size_t>(i)] = handles_[w]->cursor_block;
        bytes_[static_cast<std::size_t>(i)] = stored_key(w);
      }
      // One step beyond the end shows that the engine has no further entry. Either direction thus
      // leaves the walking cursor off the entries.
      if (!failed_) do_next(w);
    } else {
      if (n > 0) {
        do_last(w);
        leaf_[static_cast<std::size_t>(n - 1)] = handles_[w]->cursor_block;
        bytes_[static_cast<std::size_t>(n - 1)] = stored_key(w);
      }
      for (int i = n - 2; i >= 0 && !failed_; --i) {
        do_prev(w);
        leaf_[static_cast<std::size_t>(i)] = handles_[w]->cursor_block;
        bytes_[static_cast<std::size_t>(i)] = stored_key(w);
      }
      if (!failed_) do_prev(w);
    }
  }

  Config config_;
  std::mt19937 rng_;
  testing::TempDir dir_;
  std::string path_;
  CompareFunction cmp_ = ix_compare_default;
  std::vector<IndexHandle*> handles_;
  IndexHandle* closed_ = nullptr;  // closed at the start; never passed anything but its address
  std::vector<Cursor> cursors_;
  std::vector<Pair> list_;
  std::vector<std::int32_t> leaf_;
  std::vector<std::string> bytes_;  // key bytes as the last walk read them
  // The pair the model expects in ix_error and ix_cause, carried from call to call.
  std::int16_t err_ = 0, cause_ = 0;
  RecordAddress last_address_ = 0;
  int target_ = 0;
  int highest_ = 0;
  int step_ = 0;
  bool failed_ = false;
};

// With the defaults this makes 4 block sizes x 3 compare settings x 3 seeds = 36 runs. The buffer
// count goes 4, 6, 8 and starts again with the seed, and the block size is added to the
// generator's seed, so each size draws its own sequence.
TEST(ReplaceDiffCheck, RandomRunsMatchTheModel) {
  int steps = env_int("REPDIFF_STEPS", 3000);
  int seeds = env_int("REPDIFF_SEEDS", 3);
  for (int block_size : {64, 96, 128, 512})
    for (Compares compares : {Compares::all_default, Compares::all_bytes, Compares::mixed})
      for (int seed = 1; seed <= seeds; ++seed) {
        RandomRun run(Config{block_size, 4 + 2 * ((seed - 1) % 3), compares,
                             static_cast<unsigned>(seed * 7919 + block_size)});
        run.go(steps);
      }
  // The counts add up over all runs and show whether the rarer cases were met at all; they do not
  // affect the result of the test.
  std::cout << "calls compared:\n";
  for (const auto& [name, count] : g_calls) std::cout << "  " << name << ": " << count << "\n";
}

}  // namespace
}  // namespace vorsa
