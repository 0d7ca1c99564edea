/*
 * Deletes one key and address pair from a tree held as an array of raw blocks, editing the bytes
 * in place so that the result can be compared with a file. The constructor splits the file and
 * bytes() joins it again with a fresh header. erase() walks down to a leaf, and each level hands a
 * code back up: -1 for not found, 1 for done, 3 when a child was freed and the level above must
 * drop its entry. A freed node is recognised by a leftmost child of 0, which is how
 * repair_branch() and shrink_root() find it.
 */
#include "tests/diffcheck/delete_reference.h"

#include <algorithm>
#include <cstring>

namespace diffcheck {
namespace {

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::int32_t rd32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}
void wr16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void wr32(std::uint8_t* p, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
std::uint8_t fold(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c; }

}  // namespace

// Totals for the whole process, never reset per tree. The names below are matched to the counters
// by position.
long path_counts[kPaths];
const char* const path_names[kPaths] = {
    "leaf merge", "branch merge", "bare branches merged", "left attempt", "right attempt", "right after left",
    "left refused", "merge of last leaf", "merge shares first key", "branch junction both", "branch junction none",
    "branch junction one", "leaf freed", "branch freed", "repair at p", "repair at p+1", "repair at p+2",
    "repair removed several", "repair follower from next", "root leaf freed", "root gives way",
    "root gives way twice", "root with no child", "leftmost takes right"};
// Must remain an expression: several callers join it to an assignment with a comma inside an if or
// else without braces, where a second statement would fall outside the condition.
#define HIT(x) (++path_counts[x])

ReferenceTree::ReferenceTree(const std::vector<std::uint8_t>& bytes, bool byte_order) : byte_order_(byte_order) {
  block_size_ = rd16(bytes.data());
  root_ = rd32(bytes.data() + 2);
  last_block_ = rd32(bytes.data() + 6);
  first_leaf_ = rd32(bytes.data() + 10);
  last_leaf_ = rd32(bytes.data() + 14);
  free_head_ = rd32(bytes.data() + 18);
  height_ = static_cast<std::int16_t>(rd16(bytes.data() + 22));
  std::size_t n = bytes.size() / static_cast<std::size_t>(block_size_);
  for (std::size_t b = 0; b < n; ++b) {
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(b * static_cast<std::size_t>(block_size_));
    blocks_.emplace_back(first, first + block_size_);
  }
}

std::vector<std::uint8_t> ReferenceTree::bytes() const {
  std::vector<std::uint8_t> out;
  for (const auto& b : blocks_) out.insert(out.end(), b.begin(), b.end());
  wr16(out.data(), block_size_);
  wr32(out.data() + 2, root_);
  wr32(out.data() + 6, last_block_);
  wr32(out.data() + 10, first_leaf_);
  wr32(out.data() + 14, last_leaf_);
  wr32(out.data() + 18, free_head_);
  wr16(out.data() + 22, height_);
  std::uint16_t check = 0;
  // The check covers the first 24 bytes, so it comes after the other header fields. In an empty
  // tree of 512-byte blocks only the size word is set, and the check is 512.
  for (int w = 0; w < 12; ++w) check = static_cast<std::uint16_t>(check ^ rd16(out.data() + 2 * w));
  wr16(out.data() + 24, check);
  return out;
}

// ---- Node fields ------------------------------------------------------------------------

std::int32_t ReferenceTree::lm(std::int32_t b) { return rd32(node(b)); }
std::int32_t ReferenceTree::prev(std::int32_t b) { return rd32(node(b) + 4); }
std::int32_t ReferenceTree::next(std::int32_t b) { return rd32(node(b) + 8); }
// Read as signed because a branch goes down to -1. A count of 0 still leaves it its leftmost
// child; -1 means it has no child at all.
int ReferenceTree::count(std::int32_t b) { return static_cast<std::int16_t>(rd16(node(b) + 12)); }
int ReferenceTree::key_start(std::int32_t b) { return rd16(node(b) + 14); }
void ReferenceTree::set_lm(std::int32_t b, std::int32_t v) { wr32(node(b), v); }
void ReferenceTree::set_prev(std::int32_t b, std::int32_t v) { wr32(node(b) + 4, v); }
void ReferenceTree::set_next(std::int32_t b, std::int32_t v) { wr32(node(b) + 8, v); }
void ReferenceTree::set_count(std::int32_t b, int v) { wr16(node(b) + 12, v); }
void ReferenceTree::set_key_start(std::int32_t b, int v) { wr16(node(b) + 14, v); }
int ReferenceTree::koff(std::int32_t b, int i) { return rd16(entry(b, i)); }
int ReferenceTree::klen(std::int32_t b, int i) { return rd16(entry(b, i) + 2); }
std::int32_t ReferenceTree::addr(std::int32_t b, int i) { return rd32(entry(b, i) + 4); }
std::int32_t ReferenceTree::child(std::int32_t b, int i) { return rd32(entry(b, i) + 8); }
// Child positions run from -1, the leftmost child, to count - 1, so the child at position i holds
// the pairs from entry i upwards.
std::int32_t ReferenceTree::child_at(std::int32_t b, int position) {
  return position < 0 ? lm(b) : child(b, position);
}
void ReferenceTree::set_koff(std::int32_t b, int i, int v) { wr16(entry(b, i), v); }

// ---- Key order ----------------------------------------------------------------------------

int ReferenceTree::compare_keys(const std::uint8_t* a, int al, const std::uint8_t* b, int bl) const {
  if (al == 0) return bl == 0 ? 0 : -1;
  if (bl == 0) return 1;
  int n = std::min(al, bl);
  for (int i = 0; i < n; ++i) {
    std::uint8_t x = byte_order_ ? a[i] : fold(a[i]), y = byte_order_ ? b[i] : fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (al == bl) return 0;
  return al < bl ? -1 : 1;
}

int ReferenceTree::compare_full(const Key& k, std::int32_t b, int i) {
  int c = compare_keys(k.bytes.data(), static_cast<int>(k.bytes.size()), node(b) + koff(b, i), klen(b, i));
  if (c != 0) return c;
  if (k.address < addr(b, i)) return -1;
  if (k.address > addr(b, i)) return 1;
  return 0;
}

bool ReferenceTree::same_key(const Key& k, std::int32_t b, int i) {
  return compare_keys(k.bytes.data(), static_cast<int>(k.bytes.size()), node(b) + koff(b, i), klen(b, i)) == 0;
}

bool ReferenceTree::entries_same_key(std::int32_t b1, int i, std::int32_t b2, int j) {
  return compare_keys(node(b1) + koff(b1, i), klen(b1, i), node(b2) + koff(b2, j), klen(b2, j)) == 0;
}

// Binary search by full order: outcome 0 exact match at the position, -1 the position holds
// the first entry above the key, 1 the key is above every entry (position = entry count).
void ReferenceTree::node_search(const Key& k, std::int32_t b, int* outcome, int* position) {
  *position = 0;
  int n = count(b);
  if (n <= 0) {
    *outcome = 1;
    return;
  }
  int low = 0, high = n - 1, mid = 0, last = 0;
  while (high >= low) {
    mid = (low + high) / 2;
    last = compare_full(k, b, mid);
    if (last < 0) {
      high = mid - 1;
    } else if (last == 0) {
      *outcome = 0;
      *position = mid;
      return;
    } else {
      low = mid + 1;
    }
  }
  // The loop may end on a probe that is not the final position, so the entry there is compared
  // again. With entries 10, 20, 30 and key 15, the probes are 20 and then 10; the last one says
  // "above", pos becomes 1, and the new comparison with 20 gives -1. For key 40 pos is 3, past the
  // end, and the outcome stays 1.
  int pos = mid + (last > 0 ? 1 : 0);
  if (pos < n) last = compare_full(k, b, pos);
  *position = pos;
  *outcome = last;
}

// ---- Node editing -------------------------------------------------------------------------

bool ReferenceTree::key_shared(std::int32_t b, int i) {
  int n = count(b);
  return (i > 0 && koff(b, i) == koff(b, i - 1)) || (i < n - 1 && koff(b, i) == koff(b, i + 1));
}

void ReferenceTree::remove_slot(std::int32_t b, int i, int* offset, int* length) {
  int n = count(b), es = entry_size(b);
  *offset = koff(b, i);
  *length = klen(b, i);
  std::memmove(entry(b, i), entry(b, i + 1), static_cast<std::size_t>((n - 1 - i) * es));
  // The vacated slot is zeroed because the files are compared byte for byte, unused space
  // included.
  std::memset(entry(b, n - 1), 0, static_cast<std::size_t>(es));
  set_count(b, n - 1);
}

// Key bytes lie in entry order and end at the block's end, so closing a gap moves the earlier keys
// up. In a 128-byte block with keys of 5, 4 and 3 bytes at 116, 121 and 125, removing the middle
// one moves 5 bytes from 116 to 120, zeroes 116 to 119, and sets both the key start and entry 0's
// offset to 120.
void ReferenceTree::remove_key_bytes(std::int32_t b, int i, int offset, int length) {
  if (!leaf(b) && count(b) == -1) return;
  int ks = key_start(b);
  std::memmove(node(b) + ks + length, node(b) + ks, static_cast<std::size_t>(offset - ks));
  std::memset(node(b) + ks, 0, static_cast<std::size_t>(length));
  set_key_start(b, ks + length);
  for (int j = 0; j < i; ++j) set_koff(b, j, koff(b, j) + length);
}

void ReferenceTree::remove_entry(std::int32_t b, int i) {
  if (!leaf(b) && i == -1) {
    // Dropping the leftmost child makes child 0 the new leftmost, and entry 0 then goes as its
    // separator. With no entry left there is nothing to promote, so only the count changes, to -1.
    if (count(b) == 0) {
      set_count(b, -1);
      return;
    }
    set_lm(b, child(b, 0));
    i = 0;
  }
  if (count(b) <= 0) return;
  // Must be asked before the slot goes, since it compares the entry's offset with its neighbours'.
  bool shared = key_shared(b, i);
  int offset = 0, length = 0;
  remove_slot(b, i, &offset, &length);
  if (!shared) remove_key_bytes(b, i, offset, length);
}

void ReferenceTree::insert_slot(const Key& k, std::int32_t b, int p, int offset) {
  int n = count(b), es = entry_size(b);
  std::memmove(entry(b, p + 1), entry(b, p), static_cast<std::size_t>((n - p) * es));
  std::uint8_t* e = entry(b, p);
  wr16(e, offset);
  wr16(e + 2, static_cast<int>(k.bytes.size()));
  wr32(e + 4, k.address);
  if (!leaf(b)) wr32(e + 8, k.child);
  set_count(b, n + 1);
}

// Expects the slot to be in place already, so the following entry is at p + 1. With 4-byte keys at
// 120 and 124 in a 128-byte block, a 3-byte key at p = 1 goes to 121: bytes 120 to 123 move down
// to 117, and entry 0's offset becomes 117.
void ReferenceTree::insert_key_bytes(const Key& k, std::int32_t b, int p, int offset) {
  int len = static_cast<int>(k.bytes.size());
  int end = (p == count(b) - 1) ? block_size_ : koff(b, p + 1);
  int ks = key_start(b);
  std::memmove(node(b) + ks - len, node(b) + ks, static_cast<std::size_t>(end - ks));
  std::memcpy(node(b) + offset, k.bytes.data(), static_cast<std::size_t>(len));
  set_key_start(b, ks - len);
  for (int j = 0; j < p; ++j) set_koff(b, j, koff(b, j) - len);
}

// Equal neighbouring keys share one copy of their bytes, so a match on either side needs only a
// slot. Under folding, a key that differs only in case takes the neighbour's spelling.
void ReferenceTree::insert_entry(const Key& k, std::int32_t b, int p) {
  int n = count(b);
  if (p < n && same_key(k, b, p)) {
    insert_slot(k, b, p, koff(b, p));
    return;
  }
  if (p > 0 && same_key(k, b, p - 1)) {
    insert_slot(k, b, p, koff(b, p - 1));
    return;
  }
  int o = (p == n ? block_size_ : koff(b, p)) - static_cast<int>(k.bytes.size());
  insert_slot(k, b, p, o);
  insert_key_bytes(k, b, p, o);
}

// ---- Tree steps -----------------------------------------------------------------------------

std::int32_t ReferenceTree::leftmost_leaf(std::int32_t b) {
  while (lm(b) != -1) b = lm(b);
  return b;
}

// Unlinks the node from its siblings and puts it at the head of the free list, which is chained
// through prev. Clearing the leftmost child marks it as freed, so the leaf test and the reading of
// prev must come first.
void ReferenceTree::free_node(std::int32_t b) {
  std::int32_t p = prev(b), nx = next(b);
  if (leaf(b)) {
    if (p == 0) first_leaf_ = nx;
    if (nx == 0) last_leaf_ = p;
  }
  if (p != 0) set_next(p, nx);
  if (nx != 0) set_prev(nx, p);
  set_prev(b, free_head_);
  set_lm(b, 0);
  free_head_ = b;
}

int ReferenceTree::used(std::int32_t b) {
  int n = count(b);
  if (n < 0) n = 0;
  return 16 + n * entry_size(b) + (block_size_ - key_start(b));
}

int ReferenceTree::content_size(std::int32_t b) {
  int n = count(b);
  if (n <= 0) return 0;
  return n * entry_size(b) + koff(b, n - 1) + klen(b, n - 1) - koff(b, 0);
}

int ReferenceTree::merged_size(std::int32_t a, std::int32_t b) {
  int j = 0;
  int na = count(a), nb = count(b);
  if (leaf(a)) {
    if (na > 0 && nb > 0 && entries_same_key(a, na - 1, b, 0)) j = -klen(b, 0);
  } else {
    // A merged branch needs a new 12-byte entry for b's leftmost child, keyed by the first key of
    // the leaf below it. If that key has 10 bytes, the junction costs 22 when no neighbour shares
    // it, 12 when one does, and 2 when both do, because two stored copies then become one.
    std::int32_t e = leftmost_leaf(lm(b));
    bool g = na > 0 && entries_same_key(a, na - 1, e, 0);
    bool l = nb > 0 && entries_same_key(b, 0, e, 0);
    int el = klen(e, 0);
    if (g && l) j = 12 - el, HIT(kBranchJunctionBoth);
    else if (!g && !l) j = 12 + el, HIT(kBranchJunctionNone);
    else j = 12, HIT(kBranchJunctionOne);
  }
  return content_size(a) + content_size(b) + j + 16;
}

void ReferenceTree::merge_into_left(std::int32_t b) {
  bool branch = !leaf(b);
  HIT(branch ? kBranchMerge : kLeafMerge);
  if (!branch && next(b) == 0) HIT(kMergeOfLast);
  int n = count(b) + (branch ? 1 : 0);
  if (n > 0) {
    std::int32_t l = prev(b);
    if (l == 0) oddities_.push_back("merge into a left neighbour that does not exist");
    int es = entry_size(b);
    if (branch) {
      std::int32_t e = leftmost_leaf(lm(b));
      Key k;
      k.bytes.assign(node(e) + koff(e, 0), node(e) + koff(e, 0) + klen(e, 0));
      k.address = addr(e, 0);
      k.child = lm(b);
      insert_entry(k, l, count(l));
    }
    int m = count(l), nb = count(b);
    if (nb > 0) {
      bool shared_first = m > 0 && entries_same_key(l, m - 1, b, 0);
      if (shared_first) HIT(kMergeSharedFirst);
      int ksb = key_start(b);
      int dropped = shared_first ? klen(b, 0) : 0;
      int room = (block_size_ - ksb) - dropped;
      int ksl = key_start(l);
      std::memmove(node(l) + ksl - room, node(l) + ksl, static_cast<std::size_t>(block_size_ - ksl));
      for (int i = 0; i < m; ++i) set_koff(l, i, koff(l, i) - room);
      std::memcpy(node(l) + block_size_ - room, node(b) + ksb + dropped, static_cast<std::size_t>(room));
      // Both key areas end at the block's end, so this works out as zero. With 128-byte blocks,
      // b's keys from 98 and a shared first key of 10 bytes, room is 20 and delta is 108 - 108:
      // the copied keys keep their offsets.
      int delta = (block_size_ - room) - (ksb + dropped);
      int first_offset = koff(b, 0);
      for (int i = 0; i < nb; ++i) {
        std::uint8_t* src = entry(b, i);
        std::uint8_t* dst = node(l) + 16 + (m + i) * es;
        std::memcpy(dst, src, static_cast<std::size_t>(es));
        int off = rd16(src);
        if (shared_first && off == first_offset) wr16(dst, koff(l, m - 1));
        else wr16(dst, off + delta);
      }
      set_count(l, m + nb);
      set_key_start(l, koff(l, 0));
    }
    // B is left empty.
    std::memset(node(b) + 16, 0, static_cast<std::size_t>(std::max(nb, 0) * es));
    std::memset(node(b) + key_start(b), 0, static_cast<std::size_t>(block_size_ - key_start(b)));
    set_key_start(b, block_size_);
    set_count(b, 0);
  }
  free_node(b);
}

// b must be a's right neighbour, since the merge goes into prev(b). Returns 3 if merged and 1 if
// refused; two branches with one child each are merged without a size test.
int ReferenceTree::try_merge(std::int32_t a, std::int32_t b) {
  if (!leaf(a) && count(a) == 0 && count(b) == 0) {
    HIT(kBranchBareMerge);
    merge_into_left(b);
    return 3;
  }
  if (merged_size(a, b) < threshold()) {
    merge_into_left(b);
    return 3;
  }
  return 1;
}

// Tries the left neighbour of child c first, then the right one, so up to three nodes can become
// one. A refused left merge ends the attempt. The parent's entries are left alone; the caller's 3
// leads to repair_branch().
int ReferenceTree::merge_children(std::int32_t parent, int c) {
  if (parent == 0) return 1;
  int left = 0, right = 0;
  std::int32_t l = 0, m = 0;
  if (c >= 0) {
    l = child_at(parent, c - 1);
    m = child_at(parent, c);
    if (lm(m) != 0) {
      HIT(kLeftAttempt);
      left = try_merge(l, m);
      if (left == 1) {
        HIT(kLeftRefused);
        return 1;
      }
    }
  } else {
    m = lm(parent);
  }
  if (c < count(parent) - 1) {
    std::int32_t r = child_at(parent, c + 1);
    // After a left merge child c lives on in l, and freeing it made r the next sibling of l.
    std::int32_t a = c >= 0 ? l : m;
    if (lm(a) != 0) {
      HIT(kRightAttempt);
      if (left == 3) HIT(kRightAfterLeft);
      right = try_merge(a, r);
      if (c < 0 && right == 3) HIT(kLeftmostTakesRight);
    }
  }
  return (left == 3 || right == 3) ? 3 : 1;
}

// Returns 3 if this leaf was emptied and freed, or if a merge freed a neighbour or the leaf
// itself. A root leaf comes with parent 0, for which no merge is tried.
int ReferenceTree::delete_from_leaf(const Key& k, std::int32_t leaf_block, std::int32_t parent, int position) {
  int outcome = 0, pos = 0;
  node_search(k, leaf_block, &outcome, &pos);
  if (outcome != 0) return -1;
  int result = 1;
  bool freed = false;
  if (count(leaf_block) > 1) {
    remove_entry(leaf_block, pos);
  } else {
    remove_entry(leaf_block, pos);
    free_node(leaf_block);
    HIT(kLeafFreed);
    freed = true;
    result = 3;
  }
  if (!freed && used(leaf_block) < threshold()) {
    if (merge_children(parent, position) == 3) result = 3;
  }
  return result;
}

int ReferenceTree::descend(const Key& k, std::int32_t n, std::int32_t parent, int position) {
  int outcome = 0, pos = 0;
  node_search(k, n, &outcome, &pos);
  // An exact match belongs to that entry's child, anything else to the child before the first
  // larger entry. With separators 10 and 20, key 15 goes to child 0 and key 5 to child -1.
  int c = outcome == 0 ? pos : pos - 1;
  std::int32_t ch = child_at(n, c);
  int r;
  if (lm(ch) == -1) r = delete_from_leaf(k, ch, n, c);
  else if (lm(ch) == 0) r = -1;
  else r = descend(k, ch, n, c);
  if (r == -1) return -1;
  if (r == 3) return repair_branch(n, c, parent, position);
  return 1;
}

// Finds the first freed child, which can lie from one before c to one after it, and removes
// entries until the next live child takes its place.
int ReferenceTree::repair_branch(std::int32_t n, int c, std::int32_t parent, int position) {
  int p = std::max(c - 1, -1);
  if (lm(child_at(n, p)) == 0) HIT(kRepairAtP);
  if (lm(child_at(n, p)) != 0) {
    // The look at p + 1 and p + 2 stays inside the node's child positions.
    if (p + 1 <= count(n) - 1 && lm(child_at(n, p + 1)) == 0) {
      p = p + 1;
      HIT(kRepairAtP1);
    } else if (p + 2 <= count(n) - 1) {
      HIT(kRepairAtP2);
      if (lm(child_at(n, p + 2)) != 0) oddities_.push_back("repair found no freed child");
      p = p + 2;
    } else {
      oddities_.push_back("repair found no freed child inside the node");
      p = p + 1;
    }
  }
  // The first live child after the freed ones. For p >= 0 the sibling link of the child before p
  // gives it, because free_node() has already bypassed the freed nodes.
  std::int32_t follower;
  if (p == -1) {
    if (count(n) > 0) follower = child(n, 0);
    else follower = next(n) != 0 ? lm(next(n)) : 0, HIT(kRepairFollowerNext);
  } else {
    follower = next(child_at(n, p - 1));
  }
  int removed = 0;
  while (p < count(n) && child_at(n, p) != follower) remove_entry(n, p), ++removed;
  if (removed > 1) HIT(kRepairManyRemoved);
  int result;
  // The root is not freed here; a 3 makes erase() call shrink_root(), which does it.
  if (parent == 0) {
    result = count(n) <= 0 ? 3 : 1;
  } else if (count(n) == -1) {
    HIT(kBranchFreed);
    free_node(n);
    result = 3;
  } else {
    result = 1;
  }
  // Unlike a leaf, a branch that lost a child tries to merge whatever its fill; merged_size()
  // decides.
  if (parent != 0 && result == 1) return merge_children(parent, position);
  return result;
}

// The root gives way while it is a branch with a single child or none, level after level; a
// freed root leaf, or a root branch left with no child, leaves the tree empty.
void ReferenceTree::shrink_root() {
  std::int32_t first_root = root_;
  for (;;) {
    std::int32_t r = root_;
    if (lm(r) == 0) {
      HIT(kRootLeafFreed);
      root_ = 0;
      height_ = 0;
      return;
    }
    if (leaf(r)) return;
    int n = count(r);
    if (n == -1) {
      HIT(kRootNoChild);
      free_node(r);
      root_ = 0;
      height_ = 0;
      return;
    }
    if (n > 0) return;
    if (r != first_root) HIT(kRootGivesWayTwice);
    HIT(kRootGivesWay);
    // The child must be read before free_node(), which clears it.
    root_ = lm(r);
    free_node(r);
    --height_;
  }
}

int ReferenceTree::erase(const std::uint8_t* key, std::uint16_t length, std::int32_t address) {
  if (root_ == 0) return -1;
  Key k;
  k.bytes.assign(key, key + length);
  k.address = address;
  int r;
  if (lm(root_) == -1) r = delete_from_leaf(k, root_, 0, 0);
  else if (lm(root_) == 0) return -1;
  else r = descend(k, root_, 0, 0);
  if (r == -1) return -1;
  if (r == 3) shrink_root();
  return 1;
}

}  // namespace diffcheck
