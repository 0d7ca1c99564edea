// A second, independent reading of key deletion and of node merging after deletion, working
// on an index file held in memory as an array of blocks (block 0 the header, then nodes and
// free blocks). It shares no code with the engine: it loads the bytes of an index file,
// deletes one (key, record address) pair step by step as the deletion rules read, and hands
// back the bytes the file must hold afterwards (header block included, as a flush writes it).
//
// Cursors and the block pool play no part here: they do not reach the file's bytes.
// Keys compare with the default order (a..z folded to A..Z, a shorter key before a longer
// one that begins with it); record addresses break ties, signed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace diffcheck {

// How often each path of the steps was taken, over every ReferenceTree of the process.
enum Path {
  kLeafMerge, kBranchMerge, kBranchBareMerge, kLeftAttempt, kRightAttempt, kRightAfterLeft, kLeftRefused,
  kMergeOfLast, kMergeSharedFirst, kBranchJunctionBoth, kBranchJunctionNone, kBranchJunctionOne,
  kLeafFreed, kBranchFreed, kRepairAtP, kRepairAtP1, kRepairAtP2, kRepairManyRemoved, kRepairFollowerNext,
  kRootLeafFreed, kRootGivesWay, kRootGivesWayTwice, kRootNoChild, kLeftmostTakesRight, kPaths
};
extern long path_counts[kPaths];
extern const char* const path_names[kPaths];

class ReferenceTree {
 public:
  // REQUIRES: bytes holds a whole index file whose blocks are sound.
  // byte_order: keys compare as plain unsigned bytes (shorter first) instead of the default order.
  explicit ReferenceTree(const std::vector<std::uint8_t>& bytes, bool byte_order = false);

  // Deletes the pair; 1 when it was found and deleted, -1 when it is not in the tree (or the
  // tree is empty). Nothing changes on -1.
  int erase(const std::uint8_t* key, std::uint16_t length, std::int32_t address);

  // The file as ix_flush leaves it: every block, the header fields and their check word.
  std::vector<std::uint8_t> bytes() const;

  // Notes on places where the model met a state the rules do not expect (empty unless the
  // model or the tree is wrong).
  const std::vector<std::string>& oddities() const { return oddities_; }

 private:
  struct Key {
    std::vector<std::uint8_t> bytes;
    std::int32_t address = 0;
    std::int32_t child = 0;
  };

  std::uint8_t* node(std::int32_t b) { return blocks_[static_cast<std::size_t>(b)].data(); }
  std::int32_t lm(std::int32_t b);
  std::int32_t prev(std::int32_t b);
  std::int32_t next(std::int32_t b);
  int count(std::int32_t b);
  int key_start(std::int32_t b);
  void set_lm(std::int32_t b, std::int32_t v);
  void set_prev(std::int32_t b, std::int32_t v);
  void set_next(std::int32_t b, std::int32_t v);
  void set_count(std::int32_t b, int v);
  void set_key_start(std::int32_t b, int v);
  bool leaf(std::int32_t b) { return lm(b) == -1; }
  int entry_size(std::int32_t b) { return leaf(b) ? 8 : 12; }
  std::uint8_t* entry(std::int32_t b, int i) { return node(b) + 16 + i * entry_size(b); }
  int koff(std::int32_t b, int i);
  int klen(std::int32_t b, int i);
  std::int32_t addr(std::int32_t b, int i);
  std::int32_t child(std::int32_t b, int i);
  std::int32_t child_at(std::int32_t b, int position);
  void set_koff(std::int32_t b, int i, int v);

  int compare_keys(const std::uint8_t* a, int al, const std::uint8_t* b, int bl) const;
  int compare_full(const Key& k, std::int32_t b, int i);
  bool same_key(const Key& k, std::int32_t b, int i);
  bool entries_same_key(std::int32_t b1, int i, std::int32_t b2, int j);
  void node_search(const Key& k, std::int32_t b, int* outcome, int* position);

  // Node editing.
  bool key_shared(std::int32_t b, int i);
  void remove_slot(std::int32_t b, int i, int* offset, int* length);
  void remove_key_bytes(std::int32_t b, int i, int offset, int length);
  void remove_entry(std::int32_t b, int i);
  void insert_slot(const Key& k, std::int32_t b, int p, int offset);
  void insert_key_bytes(const Key& k, std::int32_t b, int p, int offset);
  void insert_entry(const Key& k, std::int32_t b, int p);

  // Tree steps.
  std::int32_t leftmost_leaf(std::int32_t b);
  void free_node(std::int32_t b);
  int used(std::int32_t b);
  int threshold() const { return (block_size_ - 16) * 3 / 4; }
  int content_size(std::int32_t b);
  int merged_size(std::int32_t a, std::int32_t b);
  void merge_into_left(std::int32_t b);
  int try_merge(std::int32_t a, std::int32_t b);
  int merge_children(std::int32_t parent, int c);
  int delete_from_leaf(const Key& k, std::int32_t leaf, std::int32_t parent, int position);
  int descend(const Key& k, std::int32_t n, std::int32_t parent, int position);
  int repair_branch(std::int32_t n, int c, std::int32_t parent, int position);
  void shrink_root();

  bool byte_order_ = false;
  int block_size_ = 0;
  std::int32_t root_ = 0, last_block_ = 0, first_leaf_ = 0, last_leaf_ = 0, free_head_ = 0;
  int height_ = 0;
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::vector<std::string> oddities_;
};

}  // namespace diffcheck
