// Index files and handles: the shared, reference-counted IndexFile records, the handles on
// them, the header block, and ix_open, ix_flush and ix_close.
#include <cassert>
#include <cstring>
#include <new>

#include "engine/index/index_internal.h"

namespace vorsa {
namespace {

constexpr std::int16_t kOpOpen = 6;
constexpr std::int16_t kOpClose = 3;
constexpr std::int16_t kOpFlush = 5;

// On the registry and reading its blocks through a cached file.
bool file_open(const IndexFile* f) {
  return f != nullptr && list_contains(ix_manager.files, f) && f->cached != nullptr;
}

void encode_header(const IndexFile& f, std::uint8_t* block) {
  put_i16(block + kHeaderBlockSize, f.block_size);
  put_i32(block + kHeaderRootBlock, f.root_block);
  put_i32(block + kHeaderLastBlock, f.last_block);
  put_i32(block + kHeaderFirstLeaf, f.first_leaf);
  put_i32(block + kHeaderLastLeaf, f.last_leaf);
  put_i32(block + kHeaderFreeHead, f.free_head);
  put_i16(block + kHeaderTreeHeight, f.tree_height);
  put_i16(block + kHeaderCheck, f.header_check);
}

void decode_header(const std::uint8_t* block, IndexFile& f) {
  f.block_size = get_i16(block + kHeaderBlockSize);
  f.root_block = get_i32(block + kHeaderRootBlock);
  f.last_block = get_i32(block + kHeaderLastBlock);
  f.first_leaf = get_i32(block + kHeaderFirstLeaf);
  f.last_leaf = get_i32(block + kHeaderLastLeaf);
  f.free_head = get_i32(block + kHeaderFreeHead);
  f.tree_height = get_i16(block + kHeaderTreeHeight);
  f.header_check = get_i16(block + kHeaderCheck);
}

// The check word of the record's header fields as they would be written.
std::int16_t header_check_of(const IndexFile& f) {
  std::uint8_t bytes[kIndexHeaderSize];
  encode_header(f, bytes);
  return ix_header_xor(bytes, kHeaderCheckedWords);
}

// Takes apart what a failed ix_open made: the handle, the file's registration when this
// open made it, and the file record when no other handle uses it. The pair set by the
// failing step stays.
void undo_open(IndexHandle* h, IndexFile* f, bool registered_here) {
  if (h != nullptr) {
    list_remove(ix_manager.handles, h);
    delete h;
  }
  if (f->ref_count > 0) return;
  if (registered_here) bc_unregister(f->cached);
  f->cached = nullptr;
  ix_free_file(f);
}

}  // namespace

bool ix_handle_valid(IndexHandle* h) {
  if (h != nullptr && list_contains(ix_manager.handles, h)) return true;
  ix_fail(10, 15);
  return false;
}

bool ix_file_valid(IndexFile* f) {
  if (file_open(f)) return true;
  ix_fail(10, 14);
  return false;
}

bool ix_check_handle(IndexHandle* h) { return ix_handle_valid(h) && ix_file_valid(h->file); }

std::int16_t ix_header_xor(const std::uint8_t* words, int n) {
  std::uint16_t x = 0;
  for (int i = 0; i < n; ++i) x ^= get_u16(words + 2 * i);
  return static_cast<std::int16_t>(x);
}

IndexFile* ix_new_file(const char* name) {
  auto* f = new (std::nothrow) IndexFile{};
  std::size_t length = std::strlen(name);
  char* copy = f != nullptr ? new (std::nothrow) char[length + 1] : nullptr;
  if (copy == nullptr) {
    delete f;
    ix_fail(6, 5);
    return nullptr;
  }
  std::memcpy(copy, name, length + 1);
  f->name = copy;
  list_push(ix_manager.files, f);
  return f;
}

IndexFile* ix_find_file(const char* name) {
  for (IndexFile* f = ix_manager.files; f != nullptr; f = f->link)
    if (std::strcmp(f->name, name) == 0) return f;
  return nullptr;
}

void ix_free_file(IndexFile* f) {
  list_remove(ix_manager.files, f);
  delete[] f->name;
  delete f;
}

IndexHandle* ix_new_handle(CompareFunction compare, IndexFile* f) {
  auto* h = new (std::nothrow) IndexHandle{};
  if (h == nullptr) {
    ix_fail(11, 5);
    return nullptr;
  }
  h->file = f;
  h->compare = compare;
  h->cursor_state = IX_BEFORE_FIRST;
  h->cursor_block = -1;
  h->cursor_index = -1;
  list_push(ix_manager.handles, h);
  return h;
}

int ix_free_handle(IndexHandle* h) {
  if (list_remove(ix_manager.handles, h) != 1) return ix_fail(12, 15);
  delete h;
  return 1;
}

// Leaves the record unchanged on failure. The block is released before returning, also on
// the failures found while reading it.
int ix_read_header(IndexFile* f) {
  if (!file_open(f)) return ix_fail(7, 14);
  // Below the header's own size the block cannot hold a header; its check word would be read
  // from bytes that are not part of the block.
  if (f->cached->block_size < kIndexHeaderSize) return ix_fail(7, 12);
  std::uint8_t* block = bc_get(f->cached, 0);
  if (block == nullptr) return ix_fail(7, 6);
  if (ix_header_xor(block, kHeaderCheckedWords) != get_i16(block + kHeaderCheck)) {
    bc_release_unchanged(f->cached, block);
    return ix_fail(7, 12);
  }
  decode_header(block, *f);
  if (bc_release_unchanged(f->cached, block) != 1) return ix_fail(7, 9);
  return 1;
}

// On failure the record is unchanged except for its check word; block 0 on disk is unchanged
// unless the write itself failed part-way (the cache then keeps the block dirty).
int ix_write_header(IndexFile* f) {
  if (!file_open(f)) return ix_fail(8, 14);
  std::uint8_t* block = bc_get(f->cached, 0);
  if (block == nullptr) return ix_fail(8, 6);
  f->header_check = header_check_of(*f);
  encode_header(*f, block);
  if (bc_release(f->cached, block, 1) != 1) return ix_fail(8, 8);
  return 1;
}

int ix_format_header(IndexFile* f, std::int16_t block_size) {
  assert(f->cached != nullptr && f->cached->block_size == block_size);
  f->block_size = block_size;
  f->root_block = f->last_block = f->first_leaf = f->last_leaf = f->free_head = 0;
  f->tree_height = 0;
  f->header_check = header_check_of(*f);
  std::uint8_t* block = bc_new(f->cached, 0);
  if (block == nullptr) return ix_fail(9, 7);
  encode_header(*f, block);
  if (bc_release(f->cached, block, 1) != 1) return ix_fail(9, 8);
  return 1;
}

// None on failure, with everything this call made taken apart again; a file record other
// handles use is kept.
IndexHandle* ix_open(const char* name, CompareFunction compare) {
  ix_last_op = kOpOpen;
  ix_error = ix_cause = 0;
  if (compare == nullptr) compare = ix_compare_default;
  if (ix_manager.pool == nullptr) {
    ix_fail(2, 3);
    return nullptr;
  }
  if (name == nullptr) {
    ix_fail(2, 2);
    return nullptr;
  }
  IndexFile* f = ix_find_file(name);
  if (f == nullptr && (f = ix_new_file(name)) == nullptr) return nullptr;
  IndexHandle* h = ix_new_handle(compare, f);
  if (h == nullptr) {
    undo_open(nullptr, f, false);
    return nullptr;
  }
  if (f->ref_count == 0) {
    f->cached = bc_register(name, ix_manager.pool);
    if (f->cached == nullptr) {
      ix_fail(2, bc_error == 7 ? 13 : 2);
      undo_open(h, f, false);
      return nullptr;
    }
    if (ix_read_header(f) != 1) {
      undo_open(h, f, true);
      return nullptr;
    }
  }
  ++f->ref_count;
  return h;
}

// -1 with the pair of the first failure: writing the dirty blocks (49, 10), then the header.
// Both steps run whatever the first one did; the header goes last.
int ix_flush(IndexHandle* h) {
  ix_last_op = kOpFlush;
  ix_error = ix_cause = 0;
  if (!ix_check_handle(h)) return -1;
  KeptFailure kept;
  if (bc_flush(h->file->cached) != 1) kept.keep(49, 10);
  if (ix_write_header(h->file) != 1) kept.keep_current();
  return kept.finish();
}

// A failed flush leaves the handle open (-1). After the flush the handle is always taken off,
// and the file is unregistered and freed with its last handle; the first failure of those
// steps is reported.
int ix_close(IndexHandle* h) {
  ix_last_op = kOpClose;
  ix_error = ix_cause = 0;
  if (!ix_check_handle(h)) return -1;
  int flushed = ix_flush(h);
  ix_last_op = kOpClose;
  if (flushed != 1) return -1;
  IndexFile* f = h->file;
  KeptFailure kept;
  if (ix_free_handle(h) != 1) kept.keep_current();
  if (--f->ref_count <= 0) {
    if (bc_unregister(f->cached) != 1) kept.keep(18, 11);
    f->cached = nullptr;
    ix_free_file(f);
  }
  return kept.finish();
}

}  // namespace vorsa
