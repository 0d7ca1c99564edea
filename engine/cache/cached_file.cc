// Files registered with a pool: registration, flushing and unregistration.
#include <limits>
#include <new>

#include "engine/cache/cache_internal.h"
#include "engine/platform/file_io.h"

namespace vorsa {

CachedFile* bc_files = nullptr;

namespace {

// Offset 0 of every cached file: its block size, 16-bit little-endian.
constexpr std::size_t kBlockSizeWidth = 2;

// Memory for the copies of blocks that left the pool, kept below it by the host
// (host_keep_blocks): a block read again soon after it left is then copied, not read. A walk
// that changes records in a large database reads about a tenth fewer blocks with 2 MiB than
// with 1 MiB; fieldfix still stays under 4 MB in all.
constexpr std::size_t kKeptBlockBytes = 2 * 1024 * 1024;

// Opens path and reads its block size. Returns the descriptor, or -1 with the file closed
// again and bc_error 4 (cannot open, first word unreadable or not a positive size, descriptor
// too large for the 16-bit field).
int open_cached(const char* path, std::int16_t* block_size) {
  int descriptor = host_open(path);
  if (descriptor < 0) {
    bc_error = 4;
    return -1;
  }
  std::uint8_t word[kBlockSizeWidth];
  bool usable = descriptor <= std::numeric_limits<std::int16_t>::max() &&
                host_read_at(descriptor, 0, word, kBlockSizeWidth) == static_cast<long>(kBlockSizeWidth);
  if (usable) {
    *block_size = static_cast<std::int16_t>(word[0] | (word[1] << 8));
    // A size of zero or below cannot describe a block; transfers would move nothing or
    // overrun the buffer.
    usable = *block_size > 0;
  }
  if (!usable) {
    host_close(descriptor);
    bc_error = 4;
    return -1;
  }
  return descriptor;
}

}  // namespace

bool bc_file_registered(const CachedFile* file) { return file != nullptr && list_contains(bc_files, file); }

bool bc_check_file(const CachedFile* file) {
  if (!bc_file_registered(file)) {
    bc_error = 8;
    return false;
  }
  if (!bc_pool_registered(file->pool)) {
    bc_error = 1;
    return false;
  }
  return true;
}

CachedFile* bc_register(const char* path, BlockPool* pool) {
  bc_error = 0;
  if (!bc_pool_registered(pool)) {
    bc_error = 1;
    return nullptr;
  }
  auto* file = new (std::nothrow) CachedFile{};
  if (file == nullptr) {
    bc_error = 2;
    return nullptr;
  }
  std::int16_t block_size = 0;
  int descriptor = open_cached(path, &block_size);
  if (descriptor < 0) {
    delete file;
    return nullptr;
  }
  if (block_size > pool->buffer_size) {
    host_close(descriptor);
    delete file;
    bc_error = 7;
    return nullptr;
  }
  host_keep_blocks(descriptor, static_cast<std::size_t>(block_size),
                   kKeptBlockBytes / static_cast<std::size_t>(block_size));  // without it, every read goes to the file
  file->descriptor = static_cast<std::int16_t>(descriptor);
  file->pool = pool;
  file->block_size = block_size;
  list_push(bc_files, file);
  return file;
}

int bc_flush(CachedFile* file) {
  bc_error = 0;
  if (!bc_check_file(file)) return -1;
  bool all_written = true;
  for (BlockBuffer* buffer = file->pool->lru; buffer != nullptr; buffer = buffer->next) {
    if (buffer->descriptor != file->descriptor || !buffer->dirty) continue;
    if (!bc_write_back(buffer)) {
      bc_error = 4;
      all_written = false;
    }
  }
  return all_written ? 1 : -1;
}

// Every buffer of the file loses its identity here, pinned or not, written or not: the
// descriptor is closed below and the host hands the same number to the next file it opens.
// A buffer left pinned stays pinned (its holder may still touch the bytes) but belongs to no
// block; it is freed with the pool. A close that fails gives status 4 (unless the flush or a
// pinned buffer failed first).
int bc_unregister(CachedFile* file) {
  if (!bc_file_registered(file)) {
    bc_error = 8;
    return -1;
  }
  int result = bc_flush(file) == 1 ? 1 : -1;
  bool flushed = result == 1;
  if (bc_pool_registered(file->pool)) {
    for (BlockBuffer* buffer = file->pool->lru; buffer != nullptr; buffer = buffer->next) {
      if (buffer->descriptor != file->descriptor) continue;
      if (buffer->pin_count > 0 && flushed) {
        bc_error = 6;
        result = -1;
      }
      bc_forget(file->pool, buffer);
    }
  }
  // A failed close is an I/O failure like any other (a write the host had deferred may be
  // lost); the record goes all the same, as the descriptor is gone either way.
  if (host_close(file->descriptor) != 0 && result == 1) {
    bc_error = 4;
    result = -1;
  }
  list_remove(bc_files, file);
  delete file;
  if (result == 1) bc_error = 0;
  return result;
}

}  // namespace vorsa
