/*
 * Runs the same operations on a real index file and on a sorted in-memory set, and reports
 * differences as GoogleTest failures. An operation goes to the tree first, its result is judged
 * against the set, and then the set and the expected cursor places follow. Inserts and deletes end
 * by comparing the cursors of all handles, while a cursor move checks its own handle. The
 * randomized run draws its operations and keys from one seeded generator and finishes with a full
 * check before and after reopening.
 */
#include "engine/testing/tree_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "engine/testing/index_files.h"

namespace vorsa::testing {

namespace {

// Folding goes up to capitals, which decides where characters between the two alphabets land: '_'
// (95) sorts after 'z', taken as 'Z' (90). Folding down to 'z' (122) would put it before.
unsigned fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

std::string describe(const ModelEntry& e) {
  return "(\"" + e.key + "\", " + std::to_string(e.address) + ")";
}

}  // namespace

// The casts to unsigned char make bytes from 128 up sort after ASCII instead of as negative
// numbers. "Ab" and "aBc" agree over two bytes, so the shorter comes first and the result is -1.
int model_compare_keys(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned x = fold(static_cast<unsigned char>(a[i]));
    const unsigned y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// As the order of the set this also decides identity: "Readme" and "README" at one address are the
// same pair, while at two addresses they are two pairs.
bool ModelOrder::operator()(const ModelEntry& a, const ModelEntry& b) const {
  const int c = model_compare_keys(a.key, b.key);
  if (c != 0) return c < 0;
  return a.address < b.address;
}

TreeModel::TreeModel(const TempDir& dir, Options options) : path_(dir.file("model.idx")), options_(options) {
  write_empty_index(path_, options.block_size);
  EXPECT_EQ(ix_init(options.buffers, options.block_size), 1);
  open_handles();
}

TreeModel::~TreeModel() {
  close_handles();
  EXPECT_EQ(ix_shutdown(), 1) << "pair (" << ix_error << ", " << ix_cause << ")";
}

void TreeModel::open_handles() {
  for (int i = 0; i < options_.handles; ++i) {
    IndexHandle* h = ix_open(path_.c_str(), nullptr);
    EXPECT_NE(h, nullptr) << "pair (" << ix_error << ", " << ix_cause << ")";
    // A failed open still takes its place, so index i means the same cursor in handles_ and
    // expected_; close_handles skips the null.
    handles_.push_back(h);
    expected_.push_back(Expected{});
  }
}

void TreeModel::close_handles() {
  for (IndexHandle* h : handles_) {
    if (h != nullptr) {
      EXPECT_EQ(ix_close(h), 1) << "pair (" << ix_error << ", " << ix_cause << ")";
    }
  }
  handles_.clear();
  expected_.clear();
}

bool TreeModel::failed() const { return ::testing::Test::HasFailure(); }

// The result refers to the pair inside entries_, not to draw_, and stays valid until that pair is
// erased. Pairs found to be stale are overwritten by the last element, as the order in draw_ has
// no meaning.
const ModelEntry& TreeModel::random_entry(std::mt19937& rng) const {
  // Limits the share of stale pairs and so the number of repeated draws: with 100 live pairs the
  // vector is rebuilt once it holds more than 264.
  if (draw_.size() > 2 * entries_.size() + 64) draw_.assign(entries_.begin(), entries_.end());
  for (;;) {
    const std::size_t i = std::uniform_int_distribution<std::size_t>(0, draw_.size() - 1)(rng);
    auto it = entries_.find(draw_[i]);
    if (it != entries_.end()) return *it;
    draw_[i] = draw_.back();
    draw_.pop_back();
  }
}

// The expected cursors are left alone: an insertion must not move a handle off its pair, and
// check_cursors at the end tests that.
int TreeModel::insert(const std::string& key, RecordAddress address, std::int16_t duplicates_allowed, int via) {
  const ModelEntry e{key, address};
  const int r = ix_insert(handle(via), key.data(), static_cast<std::uint16_t>(key.size()), address,
                          duplicates_allowed);
  EXPECT_EQ(ix_last_op, 14);
  const bool present = entries_.count(e) != 0;
  bool equal_key = false;
  if (!present && duplicates_allowed == 0) {
    // INT32_MIN is the lowest address, so the search lands on the first pair with this key. With
    // ("b", 5) in the set, ("B", 9) finds it and counts as an equal key.
    auto it = entries_.lower_bound(ModelEntry{key, INT32_MIN});
    equal_key = it != entries_.end() && model_compare_keys(it->key, key) == 0;
  }
  if (present) {
    EXPECT_EQ(r, -1) << "insert of a pair already there: " << describe(e);
    EXPECT_EQ(ix_error, 21);
    EXPECT_EQ(ix_cause, 18);
  } else if (r == -1 && equal_key && ix_error == 21 && ix_cause == 17) {
    // Refused next to an equal key: allowed with the flag 0.
  } else {
    // Also covers an equal key that the tree accepted despite the flag 0. After any other result
    // the model stays as it was.
    EXPECT_EQ(r, 1) << "insert " << describe(e) << " failed with pair (" << ix_error << ", " << ix_cause
                    << ") after " << entries_.size() << " entries";
    if (r == 1) {
      entries_.insert(e);
      draw_.push_back(e);
    }
  }
  check_cursors();
  return r;
}

int TreeModel::erase(const std::string& key, RecordAddress address, int via) {
  const ModelEntry e{key, address};
  const int r = ix_delete(handle(via), key.data(), static_cast<std::uint16_t>(key.size()), address);
  auto it = entries_.find(e);
  if (it == entries_.end()) {
    EXPECT_EQ(r, -1) << "delete of a pair not there: " << describe(e);
    // An empty tree reports a different cause from one that merely lacks the pair.
    EXPECT_EQ(ix_cause, entries_.empty() ? 19 : 21);
  } else {
    EXPECT_EQ(r, 1) << "delete " << describe(e) << " failed with pair (" << ix_error << ", " << ix_cause << ")";
    if (r == 1) {
      // Cursors on the deleted pair move on to the pair that followed it.
      for (Expected& x : expected_) {
        // Two pairs of which neither orders before the other are the same pair. With ("a", 1),
        // ("a", 2) and ("b", 1), deleting ("a", 2) puts its cursors on ("b", 1), and a following
        // next steps past ("b", 1). This runs before the erase, so no expected cursor names a
        // missing pair.
        if (x.state == IX_ON_ENTRY && !ModelOrder{}(x.entry, e) && !ModelOrder{}(e, x.entry)) x = after_next(x);
      }
      entries_.erase(it);
    }
  }
  check_cursors();
  return r;
}

// Stepping on from after the last pair stays there. The successor is searched by value, so no
// iterator has to survive changes to the set, and an empty set leads straight from before the
// first to after the last.
TreeModel::Expected TreeModel::after_next(const Expected& from) const {
  if (from.state == IX_AFTER_LAST) return from;
  auto it = from.state == IX_BEFORE_FIRST ? entries_.begin() : entries_.upper_bound(from.entry);
  if (it == entries_.end()) return Expected{IX_AFTER_LAST, {}};
  return Expected{IX_ON_ENTRY, *it};
}

TreeModel::Expected TreeModel::after_prev(const Expected& from) const {
  if (from.state == IX_BEFORE_FIRST) return from;
  // end() stands in for the place after the last pair, so one step back gives the last pair, or
  // before the first when the set is empty; last() relies on this.
  auto it = from.state == IX_AFTER_LAST ? entries_.end() : entries_.lower_bound(from.entry);
  if (it == entries_.begin()) return Expected{IX_BEFORE_FIRST, {}};
  return Expected{IX_ON_ENTRY, *std::prev(it)};
}

// Off an entry the tree must return the cursor state itself, and the address is not looked at. On
// an entry the result must be 1, and only then is the address compared.
void TreeModel::expect_delivered(int i, int result, RecordAddress address, const char* what) {
  const Expected& x = expected_[static_cast<std::size_t>(i)];
  if (x.state != IX_ON_ENTRY) {
    EXPECT_EQ(result, x.state) << what << " on handle " << i;
    return;
  }
  EXPECT_EQ(result, 1) << what << " on handle " << i << ", expected " << describe(x.entry);
  if (result == 1) {
    EXPECT_EQ(address, x.entry.address) << what << " on handle " << i;
  }
}

void TreeModel::next(int i) {
  RecordAddress a = 0;
  const int r = ix_next(handle(i), &a);
  expected_[static_cast<std::size_t>(i)] = after_next(expected_[static_cast<std::size_t>(i)]);
  expect_delivered(i, r, a, "ix_next");
}

void TreeModel::prev(int i) {
  RecordAddress a = 0;
  const int r = ix_prev(handle(i), &a);
  expected_[static_cast<std::size_t>(i)] = after_prev(expected_[static_cast<std::size_t>(i)]);
  expect_delivered(i, r, a, "ix_prev");
}

void TreeModel::last(int i) {
  RecordAddress a = 0;
  const int r = ix_last(handle(i), &a);
  expected_[static_cast<std::size_t>(i)] = after_prev(Expected{IX_AFTER_LAST, {}});
  expect_delivered(i, r, a, "ix_last");
}

void TreeModel::find_exact(int i, const ModelEntry& e) {
  RecordAddress a = e.address;
  const int r = ix_find_exact(handle(i), e.key.data(), static_cast<std::uint16_t>(e.key.size()), &a);
  const bool present = entries_.count(e) != 0;
  // A miss is expected to land on the next larger pair. With ("b", 5) and ("b", 9), seeking ("b",
  // 7) gives IX_NOT_FOUND and address 9, while ("c", 1) has nothing after it and gives -3.
  auto it = entries_.lower_bound(e);
  Expected& x = expected_[static_cast<std::size_t>(i)];
  if (it == entries_.end()) {
    x = Expected{IX_AFTER_LAST, {}};
    EXPECT_EQ(r, -3) << "ix_find_exact " << describe(e);
  } else {
    x = Expected{IX_ON_ENTRY, *it};
    EXPECT_EQ(r, present ? IX_FOUND : IX_NOT_FOUND) << "ix_find_exact " << describe(e);
    EXPECT_EQ(a, it->address);
  }
}

// Of six equally likely draws, two step forward, one steps back, one goes to the last pair and two
// seek. The seek takes a pair from the model, so it tries hits only.
void TreeModel::random_move(int i, std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:
    case 1:
      next(i);
      break;
    case 2:
      prev(i);
      break;
    case 3:
      last(i);
      break;
    default:
      if (!entries_.empty()) find_exact(i, random_entry(rng));
      break;
  }
}

void TreeModel::check_cursors() {
  for (int i = 0; i < handle_count(); ++i) {
    const Expected& x = expected_[static_cast<std::size_t>(i)];
    RecordAddress a = 0;
    const int r = ix_current(handle(i), &a);
    expect_delivered(i, r, a, "cursor");
    if (x.state != IX_ON_ENTRY || r != 1) continue;
    std::string key(x.entry.key.size() + 1, '\0');
    const int rk = ix_current_key(handle(i), key.data(), static_cast<std::uint16_t>(key.size()));
    EXPECT_EQ(rk, 1);
    key.resize(x.entry.key.size());
    EXPECT_EQ(model_compare_keys(key, x.entry.key), 0) << "cursor " << i << " on key \"" << key
                                                        << "\", expected " << describe(x.entry);
  }
}

void TreeModel::check_tree() {
  for (const std::string& problem : ix_check(handle(0))) ADD_FAILURE() << problem;
}

void TreeModel::walk() {
  // A scratch handle, so that the handles under test keep their cursors.
  IndexHandle* h = ix_open(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  RecordAddress a = 0;
  std::vector<char> key(static_cast<std::size_t>(options_.block_size) + 1);
  // The move in the call's argument list fills a before this body runs. ASSERT_EQ leaves only the
  // lambda, so the loops test HasFatalFailure to stop as well.
  auto expect_at = [&](const ModelEntry& e, int r, const char* dir) {
    ASSERT_EQ(r, 1) << dir << " walk ended early before " << describe(e);
    EXPECT_EQ(a, e.address) << dir << " walk at " << describe(e);
    std::uint16_t length = 0;
    EXPECT_EQ(ix_current_key_length(h, &length), 1);
    EXPECT_EQ(ix_current_key(h, key.data(), static_cast<std::uint16_t>(key.size())), 1);
    EXPECT_EQ(model_compare_keys(std::string(key.data(), length), e.key), 0) << dir << " walk at " << describe(e);
  };
  for (const ModelEntry& e : entries_) {
    expect_at(e, ix_next(h, &a), "forward");
    if (::testing::Test::HasFatalFailure()) break;
  }
  // This step is needed for the way back too: it parks the cursor after the last pair, from where
  // the first ix_prev must give that pair again.
  EXPECT_EQ(ix_next(h, &a), IX_AFTER_LAST);
  for (auto it = entries_.rbegin(); it != entries_.rend() && !::testing::Test::HasFatalFailure(); ++it)
    expect_at(*it, ix_prev(h, &a), "backward");
  EXPECT_EQ(ix_prev(h, &a), IX_BEFORE_FIRST);
  EXPECT_EQ(ix_close(h), 1);
}

// The flush goes through handle 0, so the model needs at least one handle. entries_ is kept, and
// the reopened index is held against the same pairs.
void TreeModel::reopen() {
  EXPECT_EQ(ix_flush(handle(0)), 1) << "pair (" << ix_error << ", " << ix_cause << ")";
  close_handles();
  open_handles();
}

void TreeModel::verify() {
  check_tree();
  walk();
  reopen();
  check_tree();
  walk();
}

std::string random_key(std::mt19937& rng, KeyKind kind, int max_length) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int cap = std::max(1, max_length);
  switch (kind) {
    case KeyKind::kUnique: {
      std::string k(static_cast<std::size_t>(pick(1, std::min(cap, 24))), ' ');
      // Bytes run from 1 to 255: a key never contains NUL, but values above 127 put the unsigned
      // compare to the test.
      for (char& c : k) c = static_cast<char>(pick(1, 255));
      return k;
    }
    case KeyKind::kFewKeys: {
      static const char* const kWords[] = {"apple", "b", "cherry", "date-palm-grove"};
      std::string k = kWords[pick(0, 3)];
      return k.substr(0, static_cast<std::size_t>(cap));
    }
    case KeyKind::kCaseMix: {
      static const char* const kWords[] = {"readme", "setup", "install", "zz", "q"};
      std::string k = kWords[pick(0, 4)];
      k = k.substr(0, static_cast<std::size_t>(cap));
      for (char& c : k)
        if (pick(0, 1) == 1) c = static_cast<char>(c - 'a' + 'A');
      return k;
    }
    case KeyKind::kLengths: {
      // Keys of exactly the longest length fill a branch node with one entry.
      const int shape = pick(0, 2);
      // With cap 484 the three shapes give lengths of 1 to 3, exactly 484, and 481 to 484.
      const int length = shape == 0 ? pick(1, std::min(cap, 3)) : shape == 1 ? cap : pick(std::max(1, cap - 3), cap);
      std::string k(static_cast<std::size_t>(length), 'a');
      for (char& c : k) c = static_cast<char>("aAbBz0~"[pick(0, 6)]);
      return k;
    }
    case KeyKind::kHalves: {
      std::string k(static_cast<std::size_t>(pick(std::max(1, cap / 5), std::max(1, cap * 3 / 5))), 'a');
      for (char& c : k) c = static_cast<char>("aAbBz0~"[pick(0, 6)]);
      return k;
    }
  }
  return "x";
}

}  // namespace vorsa::testing

namespace vorsa::testing {

namespace {

KeyKind kind_for(KeyMix mix, std::mt19937& rng) {
  switch (mix) {
    case KeyMix::kUnique:
      return KeyKind::kUnique;
    case KeyMix::kFewKeys:
      return KeyKind::kFewKeys;
    case KeyMix::kCaseMix:
      return KeyKind::kCaseMix;
    case KeyMix::kLengths:
      return KeyKind::kLengths;
    case KeyMix::kHalves:
      return KeyKind::kHalves;
    case KeyMix::kAll:
      break;
  }
  // The cast relies on the order of KeyKind, whose values 0 to 3 are kUnique, kFewKeys, kCaseMix
  // and kLengths. A kind inserted among them would change what kAll draws.
  return static_cast<KeyKind>(std::uniform_int_distribution<int>(0, 3)(rng));
}

}  // namespace

// Every choice comes from one generator, so a seed replays its run; adding or dropping a single
// draw changes all operations after it.
void run_insert_model(const TempDir& dir, const ModelRun& run) {
  TreeModel model(dir, TreeModel::Options{run.block_size, run.buffers, run.handles});
  std::mt19937 rng(run.seed);
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  const int max_length = run.block_size - 28;
  // The tree is checked often while it is small and its shape changes fastest, then less
  // often as each check walks more blocks.
  const long later_every = run.operations >= 100000 ? 9973 : 331;
  // Checks fall on operations 0, 37, 74 and so on up to 999, then in a shorter run on 1324 (4 *
  // 331).
  auto check_due = [&](long op) { return op % (op < 1000 ? 37 : later_every) == 0; };
  for (long op = 0; op < run.operations && !model.failed(); ++op) {
    const int via = std::uniform_int_distribution<int>(0, model.handle_count() - 1)(rng);
    // Evaluated left to right: a run without deletions makes no draw here, and an empty model
    // falls through to an insertion.
    if (run.erase_percent > 0 && chance(run.erase_percent) && !model.entries().empty()) {
      const ModelEntry e = model.random_entry(rng);
      model.erase(e.key, e.address, via);
    } else if (chance(4) && !model.entries().empty()) {
      const ModelEntry e = model.random_entry(rng);
      model.insert(e.key, e.address, 1, via);
    } else {
      const std::string key = random_key(rng, kind_for(run.keys, rng), max_length);
      // Negative addresses test that equal keys are ordered by the signed address.
      const RecordAddress address = std::uniform_int_distribution<RecordAddress>(-50, 100000)(rng);
      model.insert(key, address, chance(10) ? 0 : 1, via);
    }
    if (chance(40)) model.random_move(std::uniform_int_distribution<int>(0, model.handle_count() - 1)(rng), rng);
    if (check_due(op)) model.check_tree();
  }
  if (!model.failed()) model.verify();
}

std::string model_run_name(const ModelRun& run) {
  // Indexed by the value of KeyMix, so the names must follow that enum, where kAll comes before
  // kHalves.
  static const char* const kMix[] = {"Unique", "FewKeys", "CaseMix", "Lengths", "All", "Halves"};
  return "Block" + std::to_string(run.block_size) + "Pool" + std::to_string(run.buffers) + "Handles" +
         std::to_string(run.handles) + kMix[static_cast<int>(run.keys)] +
         (run.erase_percent > 0 ? "Erase" + std::to_string(run.erase_percent) : std::string()) + "Seed" +
         std::to_string(run.seed);
}

}  // namespace vorsa::testing
