// Internal interface of the index manager: its process-wide state and the steps that the
// manager's files share (node queries, node editing, cursor steps, insertion, deletion).
// Nothing outside engine/index/ includes this header.
//
// Ownership: node pointers passed to these steps are data areas of cache buffers that the
// caller holds pinned (bc_get/bc_new); a step that receives a pinned node releases nothing
// it did not get itself. Steps that take block numbers get and release their blocks.
//
// Failure contract of every step that returns int: -1 means the pair (ix_error, ix_cause) is
// set by the step that detected the failure; blocks it got are released; changes made before
// the failure stay (there is no undo).
#pragma once

#include <cstdint>

#include "engine/cache/block_cache.h"
#include "engine/index/index.h"
#include "engine/index/index_file.h"
#include "engine/index/node_format.h"

namespace vorsa {

// ---- Manager state (manager.cc) ----------------------------------------------------------
struct IndexManager {
  BlockPool* pool;            // none while not initialised
  std::int16_t block_size;    // configured block size
  std::int16_t buffer_count;  // configured buffer count
  IndexFile* files;           // registry of open index files
  IndexHandle* handles;       // registry of open handles
};
extern IndexManager ix_manager;

// Sets (ix_error, ix_cause) and returns -1.
int ix_fail(std::int16_t error, std::int16_t cause);

// The first failure of an operation that goes on after a failure to release what it holds
// (flushing, closing, shutting down): later failures do not replace it.
struct KeptFailure {
  std::int16_t error = 0;
  std::int16_t cause = 0;
  void keep(std::int16_t e, std::int16_t c) {
    if (error == 0) {
      error = e;
      cause = c;
    }
  }
  void keep_current() { keep(ix_error, ix_cause); }
  bool any() const { return error != 0; }
  // 1 with nothing kept; else stores the kept pair and returns -1.
  int finish() const { return any() ? ix_fail(error, cause) : 1; }
};

// ---- Index files and handles (index_file.cc) ----------------------------------------------
bool ix_handle_valid(IndexHandle* h);  // false: pair (10, 15)
bool ix_file_valid(IndexFile* f);      // false: pair (10, 14)
// Both checks at once, as every public operation that takes a handle makes them.
bool ix_check_handle(IndexHandle* h);

// A new record for an index file: reference count 0, no cached file, a copy of the name, at
// the front of the registry. None with pair (6, 5).
IndexFile* ix_new_file(const char* name);
// The open record of that exact name (case-sensitive, whole name), or none.
IndexFile* ix_find_file(const char* name);
// Takes the record off the registry and frees it with its name. Its CachedFile, if any, must
// already be unregistered.
void ix_free_file(IndexFile* f);
// A new handle on f at the front of the registry, cursor before the first entry. None with
// pair (11, 5). The file's reference count is not changed.
IndexHandle* ix_new_handle(CompareFunction compare, IndexFile* f);
// Takes the handle off the registry and frees it: 1, or -1 with pair (12, 15).
int ix_free_handle(IndexHandle* h);
// Block 0 into the record's header fields: 1, or -1 with (7, 14), (7, 6), (7, 12), (7, 9).
int ix_read_header(IndexFile* f);
// The record's header fields into block 0, written at once: 1, or -1 with (8, 14), (8, 6),
// (8, 8).
int ix_write_header(IndexFile* f);
// Makes the record an empty index of block_size and writes block 0 as a new block: 1, or -1
// with (9, 7), (9, 8).
// REQUIRES: f is registered with the pool and block_size is the size in the file's first word.
int ix_format_header(IndexFile* f, std::int16_t block_size);

// ---- Recursive descents (insert.cc, delete.cc) ----------------------------------------------
// Counts, for as long as it lives, one more level of branch nodes that a recursive descent has
// entered. A leaf lies tree_height levels down, so a descent that goes deeper runs through
// damaged nodes (a child that leads back up would otherwise recurse without end).
class DescentLevel {
 public:
  explicit DescentLevel(int& depth) : depth_(depth) { ++depth_; }
  ~DescentLevel() { --depth_; }
  DescentLevel(const DescentLevel&) = delete;
  DescentLevel& operator=(const DescentLevel&) = delete;
  bool too_deep(const IndexHandle* h) const { return depth_ >= h->file->tree_height; }
  // A leaf as the child of this level's node lies where no leaf may: leaves lie tree_height
  // levels down.
  bool misplaced_leaf_child(const IndexHandle* h) const { return depth_ + 1 != h->file->tree_height; }

 private:
  int& depth_;
};

// ---- Lending blocks (pool_reserve.cc) -----------------------------------------------------
// bc_get and bc_new on the handle's cached file; when every buffer of the pool is pinned, the
// pool gains one buffer and the lend is tried again, so that no change runs out of buffers
// half way. None on failure, with bc_error as the cache left it.
std::uint8_t* ix_lend_block(IndexHandle* h, std::int32_t block);
std::uint8_t* ix_lend_new_block(IndexHandle* h, std::int32_t block);

// ---- Node checks (node_check.cc) -----------------------------------------------------------
// The cause of a failure at a node that breaks the node layout or names a block outside the
// file: a damaged index file.
constexpr std::int16_t kCauseNodeDamaged = 22;
// True when the last ix_get failed because its block number or the node was damaged (ix_fail
// then reports kCauseNodeDamaged in place of cause 6).
extern bool ix_last_get_damaged;
// Whether a node block keeps the layout rules: leftmost_child -1, 0 or a block of the file;
// prev_node and next_node 0 or a block of the file; entry_count 0 or more (-1 too in a
// branch); the entry array below key_start; the keys packed in entry order from key_start to
// the block's end, equal neighbours sharing one copy; every child of a branch a block of the
// file.
bool ix_node_sound(const IndexFile* file, const std::uint8_t* node);
// The node at `block`, pinned, when the block lies in 1..last_block, can be read and is
// sound; none otherwise, with ix_last_get_damaged telling a damaged node from a failed read.
// A node is checked when it is read from the file; found in the pool, it was checked then
// (the index manager's own changes keep a node sound), unless ix_get read it and found it
// broken.
std::uint8_t* ix_get_node(IndexHandle* h, std::int32_t block);

// Block access through the handle's cached file: any block as it is. Steps that read a node's
// entries get it through ix_get_node; ix_get serves the checker, free blocks and the node
// header fields read and written one at a time (node_edit.cc), whose values are checked where
// they are followed. A block it reads from the file is checked as ix_get_node would, so that
// ix_get_node, finding it in the pool later, knows whether it must check it again.
std::uint8_t* ix_get(IndexHandle* h, std::int32_t block);
inline int ix_release_changed(IndexHandle* h, std::uint8_t* node) { return bc_release(h->file->cached, node, 0); }
inline int ix_release_clean(IndexHandle* h, std::uint8_t* node) { return bc_release_unchanged(h->file->cached, node); }
// Releases unchanged a node that a failing step had already changed: the pool keeps the changed
// bytes, but they are never taken for the file's once the buffer is reused.
inline int ix_release_unsaved(IndexHandle* h, std::uint8_t* node) { return bc_release_clean(h->file->cached, node); }
inline std::int16_t ix_file_block_size(const IndexHandle* h) { return h->file->block_size; }

// ---- Node queries (node_search.cc, node_space.cc, node_keys.cc) ---------------------------
int ix_compare_entry(IndexHandle* h, const KeyRef& k, const std::uint8_t* key, std::uint16_t length,
                     RecordAddress address);

struct NodeSearch {
  int outcome;            // 0 exact match at position; -1 position holds the first entry above;
                          // 1 above every entry, position = entry_count
  std::int16_t position;
};
NodeSearch ix_node_search(IndexHandle* h, const KeyRef& k, const std::uint8_t* node);

// Child of branch `block` for k: 1 with *child and *position (-1 = leftmost_child), or -1.
int ix_child_for(IndexHandle* h, const KeyRef& k, std::int32_t block, std::int32_t* child,
                 std::int16_t* position);
// Leftmost leaf under `block`: 1 with *leaf, or -1 (pairs (31, 6), (31, 9)).
int ix_leftmost_leaf(IndexHandle* h, std::int32_t block, std::int32_t* leaf);
// 1 when a key of that length may be inserted (configured block size - 28), else 0.
int ix_key_fits(std::uint16_t key_length);

int ix_node_used(const IndexHandle* h, const std::uint8_t* node);
int ix_node_free(const IndexHandle* h, const std::uint8_t* node);
int ix_range_bytes(const std::uint8_t* node, int s, int e);
int ix_range_fits(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p, int s, int e);
int ix_key_shared(const std::uint8_t* node, int i);
int ix_same_key(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int i);
// 1 when k would share entry i's copy of the key bytes: the keys compare equal and are of
// one length.
int ix_key_shares(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int i);
// 1 with *key_offset of the neighbour whose copy k shares (entry p first, then p - 1), else 0.
int ix_same_key_near(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p,
                     std::uint16_t* key_offset);
int ix_duplicate_refused(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p);
// 1 when the two stored keys compare equal and are of one length (so that they can share a copy).
int ix_entries_same_key(IndexHandle* h, const std::uint8_t* node1, int i, const std::uint8_t* node2, int j);
// 1 with *comparison (-1, 0, 1: k against the first entry under the branch's leftmost child),
// or -1 on failure.
int ix_compare_subtree_first(IndexHandle* h, const KeyRef& k, const std::uint8_t* branch, int* comparison);

// ---- Node editing (node_edit.cc) ----------------------------------------------------------
int ix_insert_entry(IndexHandle* h, const KeyRef& k, std::uint8_t* node, int p);
void ix_insert_slot(const KeyRef& k, std::uint8_t* node, int p, std::uint16_t key_offset);
void ix_insert_key_bytes(IndexHandle* h, const KeyRef& k, std::uint8_t* node, int p, std::uint16_t key_offset);
void ix_remove_entry(std::uint8_t* node, int i);
struct KeySpan {
  std::uint16_t offset;
  std::uint16_t length;
};
KeySpan ix_remove_slot(std::uint8_t* node, int i);
void ix_remove_key_bytes(std::uint8_t* node, int i, std::uint16_t offset, std::uint16_t length);

int ix_read_leftmost(IndexHandle* h, std::int32_t block, std::int32_t* value);
int ix_read_next(IndexHandle* h, std::int32_t block, std::int32_t* value);
int ix_read_prev(IndexHandle* h, std::int32_t block, std::int32_t* value);
int ix_read_count(IndexHandle* h, std::int32_t block, std::int16_t* value);
int ix_write_next(IndexHandle* h, std::int32_t block, std::int32_t value);
int ix_write_prev(IndexHandle* h, std::int32_t block, std::int32_t value);
void ix_init_leaf(std::uint8_t* node, std::int32_t prev, std::int32_t next, std::uint16_t key_start);
void ix_init_branch(std::uint8_t* node, std::int32_t leftmost, std::int32_t prev, std::int32_t next,
                    std::uint16_t key_start);

// ---- Search and cursor steps (search.cc, cursor.cc) ---------------------------------------
int ix_descend(IndexHandle* h, const KeyRef& k);
int ix_read_address(IndexHandle* h, RecordAddress* address);
int ix_step_next(IndexHandle* h);
int ix_step_prev(IndexHandle* h);
int ix_go_first(IndexHandle* h);
int ix_go_last(IndexHandle* h);
int ix_cursor_key_equals(IndexHandle* h, const std::uint8_t* key, std::uint16_t length);
void ix_cursor_reset(IndexHandle* h, std::int16_t state);  // state -2 or -3, block and index -1
// Puts the cursor on entry `index` of leaf `block` (state IX_ON_ENTRY).
inline void ix_cursor_put(IndexHandle* h, std::int32_t block, int index) {
  h->cursor_state = IX_ON_ENTRY;
  h->cursor_block = block;
  h->cursor_index = static_cast<std::int16_t>(index);
}

// ---- Insertion (insert.cc, separators.cc, overflow.cc, split.cc) --------------------------
constexpr int IX_PLACED = 1;
constexpr int IX_SPLIT = 2;
constexpr int IX_MOVED = 4;
constexpr int IX_MOVED_PLACED = 5;
inline bool ix_level_changed(int r) { return r == IX_SPLIT || r == IX_MOVED || r == IX_MOVED_PLACED; }

int ix_insert_empty(IndexHandle* h, const KeyRef& k);
int ix_insert_subtree(IndexHandle* h, const KeyRef& k, std::int32_t n, std::int32_t parent, int q);
int ix_insert_into_node(IndexHandle* h, const KeyRef& k, std::int32_t x, std::int32_t parent, int q);
int ix_node_overflows(IndexHandle* h, const KeyRef& k, std::uint8_t* node, int p);
int ix_insert_with_cursors(IndexHandle* h, const KeyRef& k, std::int32_t block, std::uint8_t* node, int p);
int ix_add_separators(IndexHandle* h, std::int32_t n, int p, std::int32_t parent, int q);
int ix_add_separator(IndexHandle* h, std::int32_t n, std::uint8_t* node_n, std::int32_t b,
                     std::int32_t parent, int q, int* position);
int ix_grow_root(IndexHandle* h);
// Where k goes in a node it is to be put into: the search position, turned into -1 in a
// branch when k sorts below the first entry under its leftmost child. 1 with *p; -1 with
// (21, 18) when the pair is already there, or with the pair of the subtree lookup.
int ix_insert_position(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int* p);
int ix_new_root(IndexHandle* h);

int ix_overflow(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                std::int32_t parent, int q);
int ix_shift_right(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                   std::int32_t parent, int q);
int ix_shift_left(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                  std::int32_t parent, int q);

int ix_split(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
             std::int32_t parent, int q);
int ix_split_high(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                  std::int32_t parent, int q);
int ix_split_low(IndexHandle* h, const KeyRef& k, std::int32_t x, std::uint8_t* node, int p,
                 std::int32_t parent, int q);
int ix_gain_high(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p, int n);
int ix_gain_low(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p, int i);
int ix_new_sibling(IndexHandle* h, std::int32_t x, std::uint8_t* node);
// A block for a new node, pinned, with its number in *block; none on failure (step 23).
std::uint8_t* ix_alloc_node(IndexHandle* h, std::int32_t* block);
int ix_move_tail(IndexHandle* h, std::int32_t x, int m);

// ---- Deletion (delete.cc, merge.cc, free_node.cc) -----------------------------------------
int ix_delete_from_leaf(IndexHandle* h, const KeyRef& k, std::int32_t leaf, std::int32_t parent, int q);
int ix_repair_branch(IndexHandle* h, std::int32_t n, int c, std::int32_t parent, int q);
int ix_shrink_root(IndexHandle* h);
void ix_remove_with_cursors(IndexHandle* h, std::int32_t block, std::uint8_t* node, int i);
int ix_free_node(IndexHandle* h, std::int32_t block, std::uint8_t* node);

int ix_merge_children(IndexHandle* h, std::int32_t parent, int c);
int ix_try_merge(IndexHandle* h, std::int32_t a, std::int32_t b);
int ix_merged_size(IndexHandle* h, std::int32_t a, std::int32_t b);
int ix_merge_into_left(IndexHandle* h, std::int32_t a, std::int32_t b);
// (block_size - 16) * 3 / 4
inline int ix_merge_threshold(const IndexHandle* h) { return (ix_file_block_size(h) - kNodeHeaderSize) * 3 / 4; }

// ---- Replacement (replace.cc) -------------------------------------------------------------
int ix_locate(IndexHandle* h, const KeyRef& k, std::int32_t* leaf, int* position);

}  // namespace vorsa
