// Index manager: one B-tree per index file, opened through handles that each carry a compare
// function and a cursor.
//
// The manager owns every IndexFile and IndexHandle it makes, from ix_open to ix_close (or
// ix_shutdown). An IndexFile is shared by every handle opened on the same file name and lives
// as long as any of them. Keys cross the interface as a pointer to their bytes and a 16-bit
// length; the manager copies what it keeps and holds no caller pointer past a call.
//
// Results: 1 success, -1 failure with the pair (ix_error, ix_cause) set; the cursor
// operations also return -2 (before the first entry) and -3 (after the last), and the
// searches 2 (found) and 3 (not found). ix_last_op names the public operation last entered.
//
// Invariants:
//   1. The header fields in an IndexFile are the working copy of block 0; they reach the disk
//      only through ix_flush (also run by ix_close and ix_shutdown).
//   2. Every change to a tree keeps the cursor of every handle on that index file on the
//      entry it stood on (or, for a removed entry, on the entry that followed it).
//   3. A cursor holds no pinned block between calls.
//
// The index file format (header block, node blocks, free chain) is documented in
// engine/index/node_format.h (nodes) and engine/index/index_file.h (the header block).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cache/block_cache.h"

namespace vorsa {

using RecordAddress = std::int32_t;
using CompareFunction = int (*)(const std::uint8_t* a, std::uint16_t a_length,
                                const std::uint8_t* b, std::uint16_t b_length);

// Cursor states and search results.
constexpr std::int16_t IX_ON_ENTRY = 1;
constexpr std::int16_t IX_BEFORE_FIRST = -2;
constexpr std::int16_t IX_AFTER_LAST = -3;
constexpr int IX_FOUND = 2;
constexpr int IX_NOT_FOUND = 3;

// The first 26 bytes of block 0 of an index file.
struct IndexHeader {
  std::int16_t block_size;
  std::int32_t root_block;    // 0 = empty tree
  std::int32_t last_block;    // highest block allocated; the file holds blocks 0..last_block
  std::int32_t first_leaf;
  std::int32_t last_leaf;
  std::int32_t free_head;     // first block of the free chain, 0 = none
  std::int16_t tree_height;   // 0 empty, 1 when the root is a leaf
  std::int16_t header_check;  // XOR of the twelve 16-bit words at offsets 0..22
};

// One open index file, shared by all handles on the same name.
struct IndexFile {
  std::int16_t block_size;
  std::int32_t root_block;
  std::int32_t last_block;
  std::int32_t first_leaf;
  std::int32_t last_leaf;
  std::int32_t free_head;
  std::int16_t tree_height;
  std::int16_t header_check;
  IndexFile* link;            // registry of open index files
  std::int16_t ref_count;     // open handles on this file
  CachedFile* cached;         // none until the first handle is opened
  char* name;                 // heap copy of the name given to ix_open
};

struct IndexHandle {
  IndexHandle* link;          // registry of open handles
  IndexFile* file;
  CompareFunction compare;
  std::int16_t cursor_state;  // IX_ON_ENTRY, IX_BEFORE_FIRST or IX_AFTER_LAST
  std::int32_t cursor_block;  // leaf block, -1 when not on an entry
  std::int16_t cursor_index;  // entry index in that leaf, -1 when not on an entry
};

// A key being searched for, inserted or removed (in memory only).
struct KeyRef {
  const std::uint8_t* key;
  std::uint16_t length;
  RecordAddress address;
  std::int16_t duplicates_allowed;  // 0: refuse an insertion next to an equal key
  std::int32_t child_block;         // when the KeyRef describes a branch entry
};

// Status variables of the index manager.
extern std::int16_t ix_last_op, ix_error, ix_cause;

// Manager state and settings.
int ix_init(std::int16_t buffer_count, std::int16_t block_size);
int ix_shutdown();
std::int16_t ix_block_size();
std::int16_t ix_buffer_count();
int ix_add_buffers(std::int16_t n);
int ix_remove_buffers(std::int16_t n);

// Index files and handles.
IndexHandle* ix_open(const char* name, CompareFunction compare);  // nullptr: ix_compare_default
int ix_close(IndexHandle*);
int ix_flush(IndexHandle*);

// Key order: case-insensitive over a..z, a shorter key before a longer one that begins with it.
int ix_compare_default(const std::uint8_t*, std::uint16_t, const std::uint8_t*, std::uint16_t);

// Search and cursor movement.
int ix_find(IndexHandle*, const void* key, std::uint16_t key_length, RecordAddress* address);
int ix_find_exact(IndexHandle*, const void* key, std::uint16_t key_length, RecordAddress* address);
int ix_next(IndexHandle*, RecordAddress*);
int ix_prev(IndexHandle*, RecordAddress*);
int ix_last(IndexHandle*, RecordAddress*);
int ix_current(IndexHandle*, RecordAddress*);
int ix_current_key(IndexHandle*, void* buffer, std::uint16_t size);
int ix_current_key_length(IndexHandle*, std::uint16_t* length);

// Changes.
int ix_insert(IndexHandle*, const void* key, std::uint16_t key_length, RecordAddress address,
              std::int16_t duplicates_allowed);
int ix_delete(IndexHandle*, const void* key, std::uint16_t key_length, RecordAddress address);
int ix_replace(IndexHandle*, const void* old_key, std::uint16_t old_length, RecordAddress old_address,
               const void* new_key, std::uint16_t new_length, RecordAddress new_address,
               std::int16_t duplicates_allowed);

// Structural check of the whole index file behind a handle: every violated invariant of the
// header, the nodes, the level chains and the free chain, in plain words. Empty when sound.
// Reads blocks through the cache and trusts no byte it has not bounds-checked.
std::vector<std::string> ix_check(IndexHandle*);

// What ix_check asks of branch entries. at_or_below (the plain ix_check): every subtree lies
// inside its separators; deletion leaves a separator in place when the first entry under it
// goes. exact: every branch entry is also a copy of entry 0 of the leftmost leaf under its
// child, as in a tree that insertion alone has built.
enum class IxSeparators { at_or_below, exact };
std::vector<std::string> ix_check(IndexHandle*, IxSeparators separators);

}  // namespace vorsa
