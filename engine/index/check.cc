// Structural check of a whole index file, read through a handle: every broken rule is
// reported in plain words, prefixed by its rule number.
//
// Rules:
//   1. Header: block 0's check word is the XOR of its first twelve words; its block size is
//      the file's; the working header fields name blocks inside the file, and root_block,
//      tree_height, first_leaf and last_leaf are all 0 exactly when the tree is empty.
//   2. Node format: the entry array and the key area lie inside the block; every key lies
//      inside the key area; a leaf has entries and a branch has at least its leftmost child.
//   3. Key area: the keys lie packed from key_start to the block end in entry order, so that
//      only adjacent entries can share key bytes; entries that share them have the same
//      length and keys that compare equal (by the handle's compare function).
//   4. Order within a node: entries strictly ascending in full order (key, record address).
//   5. Order across nodes: every subtree lies inside its separators: entries under child i at
//      or above branch entry i and below branch entry i + 1 (and the bounds of the branch's
//      own subtree). With rule 6 this puts every leaf above the leaf before it.
//   6. Level chains: each level is doubly linked through prev_node and next_node in key
//      order, with 0 at both ends; first_leaf and last_leaf are the ends of the leaf level.
//   7. Depth: every leaf lies at depth tree_height, no branch below it.
//   8. Separators (exact mode only): every branch entry is a copy of entry 0 of the leftmost
//      leaf under its child.
//   9. Free chain: from free_head through blocks 1..last_block marked free (leftmost_child
//      0), without a loop.
//  10. Every block 1..last_block is in the tree once or on the free chain, not both.
//
// The checker copies each block it reads and releases it at once, so it holds at most one
// block pinned at a time. It bounds every walk: child pointers and chain links outside
// 1..last_block are reported and not followed, a block is visited once, and no byte of a node
// is used before the node's format (rules 2 and 3) has been checked.
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// A (key, record address) pair copied out of a node.
struct Pair {
  std::vector<std::uint8_t> key;
  RecordAddress address;
};

// A pair inside a node copy that outlives its use.
struct PairRef {
  const std::uint8_t* key;
  std::uint16_t length;
  RecordAddress address;
};

PairRef entry_pair(const std::uint8_t* node, int i) {
  return PairRef{entry_key(node, i), entry_key_length(node, i), entry_address(node, i)};
}
PairRef pair_ref(const Pair& p) {
  return PairRef{p.key.data(), static_cast<std::uint16_t>(p.key.size()), p.address};
}
Pair owned(const PairRef& p) { return Pair{std::vector<std::uint8_t>(p.key, p.key + p.length), p.address}; }

// The longest stretch of key bytes shown in a message.
constexpr int kShownKeyBytes = 24;
// Deeper than any tree of real blocks can grow; bounds the descent when tree_height is bad.
constexpr int kMostLevels = 64;

std::string show(const PairRef& p) {
  std::ostringstream out;
  out << '"';
  const int shown = std::min<int>(p.length, kShownKeyBytes);
  for (int i = 0; i < shown; ++i) {
    const std::uint8_t c = p.key[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out << static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  if (shown < p.length) out << "...";
  out << "\"/" << p.address;
  return out.str();
}

enum BlockUse : std::uint8_t { kUnseen, kInTree, kFree };

struct NodeLinks {
  std::int32_t prev;
  std::int32_t next;
};

class Checker {
 public:
  Checker(IndexHandle* h, IxSeparators separators)
      : h_(h), f_(h->file), block_size_(h->file->block_size), exact_(separators == IxSeparators::exact) {}

  std::vector<std::string> run() {
    if (!check_header()) return problems_;
    if (f_->root_block != 0) {
      if (in_range(f_->root_block)) {
        visit(f_->root_block, 0, std::nullopt, std::nullopt);
      } else {
        report(1, "root_block " + std::to_string(f_->root_block) + " lies outside blocks 1.." + std::to_string(last_));
      }
      check_leaf_depths();
      check_leaf_chain();
      check_branch_levels();
    }
    check_free_chain();
    check_every_block_used();
    return problems_;
  }

 private:
  void report(int rule, const std::string& text) { problems_.push_back("rule " + std::to_string(rule) + ": " + text); }
  bool in_range(std::int32_t block) const { return block >= 1 && block <= last_; }
  static std::string block_name(std::int32_t block) { return "block " + std::to_string(block); }

  int compare(const PairRef& a, const PairRef& b) const {
    const int c = h_->compare(a.key, a.length, b.key, b.length);
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.address != b.address) return a.address < b.address ? -1 : 1;
    return 0;
  }

  // Copies block n and releases it at once. False when it cannot be read.
  bool read_block(std::int32_t n, std::vector<std::uint8_t>* copy) {
    std::uint8_t* data = ix_get(h_, n);
    if (data == nullptr) return false;
    copy->assign(data, data + block_size_);
    ix_release_clean(h_, data);
    return true;
  }

  bool readable(std::int32_t n) {
    std::uint8_t* data = ix_get(h_, n);
    if (data == nullptr) return false;
    ix_release_clean(h_, data);
    return true;
  }

  // The highest readable block up to `limit` (none: -1), found by doubling and halving (block
  // 0 has been read), so that a bad last_block sizes nothing by itself.
  std::int32_t highest_readable(std::int32_t limit) {
    std::int32_t low = 0;
    std::int32_t high = limit;
    if (limit < 0) {
      std::int32_t probe = 1;
      while (probe < (1 << 30) && readable(probe)) {
        low = probe;
        probe *= 2;
      }
      high = probe - 1;
    }
    while (low < high) {
      const auto mid = static_cast<std::int32_t>(low + (std::int64_t{high} - low + 1) / 2);
      if (readable(mid)) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    return low;
  }

  // ---- Rule 1 ----------------------------------------------------------------------------
  bool check_header() {
    if (block_size_ < kIndexHeaderSize || block_size_ > ix_manager.block_size) {
      report(1, "block size " + std::to_string(block_size_) + " is not between 26 and the configured " +
                    std::to_string(ix_manager.block_size));
      return false;
    }
    std::vector<std::uint8_t> header;
    if (!read_block(0, &header)) {
      report(1, "block 0 cannot be read");
      return false;
    }
    if (ix_header_xor(header.data(), kHeaderCheckedWords) != get_i16(&header[kHeaderCheck]))
      report(1, "block 0's check word does not match its header");
    if (get_i16(&header[kHeaderBlockSize]) != block_size_) report(1, "block 0 names another block size");

    last_ = f_->last_block;
    if (last_ < 0 || !readable(last_)) {
      last_ = highest_readable(last_ < 0 ? -1 : last_);
      report(1, "last_block " + std::to_string(f_->last_block) + " is not a block of the file, which holds blocks 0.." +
                    std::to_string(last_));
    }
    use_.assign(static_cast<std::size_t>(last_) + 1, kUnseen);
    links_.assign(static_cast<std::size_t>(last_) + 1, NodeLinks{0, 0});
    const bool empty = f_->root_block == 0;
    if (empty != (f_->tree_height == 0) || empty != (f_->first_leaf == 0) || empty != (f_->last_leaf == 0))
      report(1, "root_block " + std::to_string(f_->root_block) + ", tree_height " + std::to_string(f_->tree_height) +
                    ", first_leaf " + std::to_string(f_->first_leaf) + " and last_leaf " +
                    std::to_string(f_->last_leaf) + " disagree on whether the tree is empty");
    if (f_->tree_height < 0 || f_->tree_height > kMostLevels)
      report(1, "tree_height " + std::to_string(f_->tree_height) + " is not a number of levels");
    return true;
  }

  // ---- Rules 2 and 3 ---------------------------------------------------------------------
  bool check_format(std::int32_t block, const std::uint8_t* node) {
    const std::string name = block_name(block);
    const bool leaf = node_is_leaf(node);
    const int count = node_count(node);
    const int entry_size = node_entry_size(node);
    const int key_start = node_key_start(node);
    if (count < (leaf ? 1 : 0)) {
      report(2, name + (leaf ? " is a leaf without entries" : " is a branch without any child") + " (entry_count " +
                    std::to_string(count) + ")");
      return false;
    }
    const int array_end = kNodeHeaderSize + count * entry_size;
    if (array_end > block_size_) {
      report(2, name + ": " + std::to_string(count) + " entries do not fit in the block");
      return false;
    }
    if (key_start < array_end || key_start > block_size_) {
      report(2, name + ": key_start " + std::to_string(key_start) + " lies outside " + std::to_string(array_end) +
                    ".." + std::to_string(block_size_));
      return false;
    }
    for (int i = 0; i < count; ++i) {
      const int offset = entry_key_offset(node, i);
      if (offset < key_start || offset + entry_key_length(node, i) > block_size_) {
        report(2, name + ": the key of entry " + std::to_string(i) + " lies outside the key area");
        return false;
      }
    }
    if (count == 0) {
      if (key_start != block_size_) report(3, name + " has key bytes but no entries");
      return key_start == block_size_;
    }
    if (entry_key_offset(node, 0) != key_start) {
      report(3, name + ": key_start " + std::to_string(key_start) + " is not where entry 0's key begins");
      return false;
    }
    for (int i = 0; i < count; ++i) {
      const int offset = entry_key_offset(node, i);
      const int length = entry_key_length(node, i);
      const bool last = i == count - 1;
      const int next = last ? block_size_ : entry_key_offset(node, i + 1);
      if (!last && next == offset) {
        // Shared bytes are the same bytes; what can differ is the length each entry reads,
        // or a compare function that does not find a key equal to itself.
        if (entry_key_length(node, i + 1) != length ||
            h_->compare(entry_key(node, i), length, entry_key(node, i + 1), entry_key_length(node, i + 1)) != 0) {
          report(3, name + ": entries " + std::to_string(i) + " and " + std::to_string(i + 1) +
                        " share key bytes but not an equal key");
          return false;
        }
      } else if (next != offset + length) {
        report(3, name + ": the key bytes are not packed in entry order after entry " + std::to_string(i));
        return false;
      }
    }
    return true;
  }

  // ---- Rules 2 to 8: one node and the subtree under it -------------------------------------
  // Returns the first entry of the subtree, none when it has none that can be trusted.
  std::optional<Pair> visit(std::int32_t block, int depth, std::optional<PairRef> low, std::optional<PairRef> high) {
    const std::string name = block_name(block);
    if (use_[block] == kInTree) {
      report(10, name + " is reached more than once in the tree");
      return std::nullopt;
    }
    use_[block] = kInTree;
    std::vector<std::uint8_t> copy;
    if (!read_block(block, &copy)) {
      report(2, name + " cannot be read");
      return std::nullopt;
    }
    const std::uint8_t* node = copy.data();
    if (node_leftmost(node) == kFreeMark) {
      report(2, name + " is in the tree but marked free");
      return std::nullopt;
    }
    links_[block] = NodeLinks{node_prev(node), node_next(node)};
    const bool leaf = node_is_leaf(node);
    if (leaf) {
      leaves_.push_back(block);
      leaf_depths_.push_back(depth + 1);
    } else {
      if (static_cast<int>(branch_levels_.size()) <= depth) branch_levels_.resize(depth + 1);
      branch_levels_[depth].push_back(block);
    }
    if (!check_format(block, node)) return std::nullopt;

    const int count = node_count(node);
    for (int i = 1; i < count; ++i) {
      if (compare(entry_pair(node, i - 1), entry_pair(node, i)) >= 0)
        report(4, name + ": entry " + std::to_string(i) + " " + show(entry_pair(node, i)) + " is not above entry " +
                      std::to_string(i - 1) + " " + show(entry_pair(node, i - 1)));
    }
    if (leaf) return check_leaf_bounds(block, node, low, high);

    if (count > 0) {
      if (low && compare(entry_pair(node, 0), *low) < 0)
        report(5, name + ": entry 0 " + show(entry_pair(node, 0)) + " lies below the separator " + show(*low));
      if (high && compare(entry_pair(node, count - 1), *high) >= 0)
        report(5, name + ": entry " + std::to_string(count - 1) + " " + show(entry_pair(node, count - 1)) +
                      " is not below the separator " + show(*high));
    }
    if (depth + 1 >= kMostLevels) {
      report(7, name + " is a branch at depth " + std::to_string(depth + 1) + ", deeper than any tree can grow");
      return std::nullopt;
    }
    std::optional<Pair> first;
    for (int c = -1; c < count; ++c) {
      const std::int32_t child = node_child_at(node, c);
      const std::optional<PairRef> child_low = c == -1 ? low : std::optional<PairRef>(entry_pair(node, c));
      const std::optional<PairRef> child_high = c == count - 1 ? high : std::optional<PairRef>(entry_pair(node, c + 1));
      if (!in_range(child)) {
        report(2, name + ": child " + std::to_string(child) + " at position " + std::to_string(c) +
                      " lies outside blocks 1.." + std::to_string(last_));
        continue;
      }
      const std::optional<Pair> child_first = visit(child, depth + 1, child_low, child_high);
      if (c == -1) first = child_first;
      if (exact_ && c >= 0 && child_first && compare(entry_pair(node, c), pair_ref(*child_first)) != 0)
        report(8, name + ": entry " + std::to_string(c) + " " + show(entry_pair(node, c)) +
                      " is not a copy of the first entry " + show(pair_ref(*child_first)) + " under its child " +
                      std::to_string(child));
    }
    return first;
  }

  std::optional<Pair> check_leaf_bounds(std::int32_t block, const std::uint8_t* node, std::optional<PairRef> low,
                                        std::optional<PairRef> high) {
    const std::string name = block_name(block);
    const int count = node_count(node);
    const PairRef first = entry_pair(node, 0);
    const PairRef last = entry_pair(node, count - 1);
    if (low && compare(first, *low) < 0)
      report(5, name + ": entry 0 " + show(first) + " lies below the separator " + show(*low));
    if (high && compare(last, *high) >= 0)
      report(5, name + ": entry " + std::to_string(count - 1) + " " + show(last) + " is not below the separator " +
                    show(*high));
    return owned(first);
  }

  // ---- Rule 7: one finding per depth that is not tree_height ---------------------------------
  void check_leaf_depths() {
    std::vector<int> depths = leaf_depths_;
    std::sort(depths.begin(), depths.end());
    for (auto it = depths.begin(); it != depths.end();) {
      const auto end = std::upper_bound(it, depths.end(), *it);
      if (*it != f_->tree_height)
        report(7, std::to_string(end - it) + " of " + std::to_string(depths.size()) + " leaves lie at depth " +
                      std::to_string(*it) + ", not at tree_height " + std::to_string(f_->tree_height));
      it = end;
    }
  }

  // ---- Rule 6 ----------------------------------------------------------------------------
  void check_chain(const std::vector<std::int32_t>& level, const std::string& what) {
    for (std::size_t j = 0; j < level.size(); ++j) {
      const std::int32_t block = level[j];
      const std::int32_t want_prev = j == 0 ? 0 : level[j - 1];
      const std::int32_t want_next = j + 1 == level.size() ? 0 : level[j + 1];
      if (links_[block].prev != want_prev)
        report(6, block_name(block) + " on the " + what + ": prev_node is " + std::to_string(links_[block].prev) +
                      ", not " + std::to_string(want_prev));
      if (links_[block].next != want_next)
        report(6, block_name(block) + " on the " + what + ": next_node is " + std::to_string(links_[block].next) +
                      ", not " + std::to_string(want_next));
    }
  }

  void check_leaf_chain() {
    check_chain(leaves_, "leaf level");
    if (leaves_.empty()) return;
    if (f_->first_leaf != leaves_.front())
      report(6, "first_leaf is " + std::to_string(f_->first_leaf) + ", not the leftmost leaf " +
                    std::to_string(leaves_.front()));
    if (f_->last_leaf != leaves_.back())
      report(6, "last_leaf is " + std::to_string(f_->last_leaf) + ", not the rightmost leaf " +
                    std::to_string(leaves_.back()));
  }

  void check_branch_levels() {
    for (std::size_t d = 0; d < branch_levels_.size(); ++d)
      check_chain(branch_levels_[d], "branch level at depth " + std::to_string(d + 1));
  }

  // ---- Rules 9 and 10 --------------------------------------------------------------------
  void check_free_chain() {
    std::int32_t block = f_->free_head;
    std::vector<std::uint8_t> copy;
    while (block != 0) {
      if (!in_range(block)) {
        report(9, "the free chain names block " + std::to_string(block) + " outside blocks 1.." + std::to_string(last_));
        return;
      }
      if (use_[block] == kFree) {
        report(9, "the free chain runs in a loop at " + block_name(block));
        return;
      }
      if (use_[block] == kInTree) {
        report(10, block_name(block) + " is both in the tree and on the free chain");
        return;
      }
      use_[block] = kFree;
      if (!read_block(block, &copy)) {
        report(9, block_name(block) + " on the free chain cannot be read");
        return;
      }
      if (node_leftmost(copy.data()) != kFreeMark)
        report(9, block_name(block) + " is on the free chain but not marked free (leftmost_child " +
                      std::to_string(node_leftmost(copy.data())) + ")");
      block = get_i32(copy.data() + kNodePrevNode);
    }
  }

  // A run of such blocks side by side is one finding (a header whose last_block was raised past
  // the blocks in use would otherwise give one for each of them).
  void check_every_block_used() {
    for (std::int32_t block = 1; block <= last_; ++block) {
      if (use_[block] != kUnseen) continue;
      std::int32_t end = block;
      while (end < last_ && use_[end + 1] == kUnseen) ++end;
      const std::string blocks = end == block ? block_name(block) + " is"
                                              : "blocks " + std::to_string(block) + " to " + std::to_string(end) + " are";
      report(10, blocks + " neither in the tree nor on the free chain");
      block = end;
    }
  }

  IndexHandle* h_;
  IndexFile* f_;
  int block_size_;
  bool exact_;
  std::int32_t last_ = 0;
  std::vector<BlockUse> use_;
  std::vector<NodeLinks> links_;
  std::vector<std::int32_t> leaves_;
  std::vector<int> leaf_depths_;
  std::vector<std::vector<std::int32_t>> branch_levels_;
  std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> ix_check(IndexHandle* h, IxSeparators separators) {
  if (!ix_check_handle(h)) return {"the handle or its index file is not open"};
  return Checker(h, separators).run();
}

std::vector<std::string> ix_check(IndexHandle* h) { return ix_check(h, IxSeparators::at_or_below); }

}  // namespace vorsa
