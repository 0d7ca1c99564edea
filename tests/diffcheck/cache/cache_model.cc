/*
 * Acts out a pool of block buffers over in-memory file bytes and leaves a result and a status for
 * the caller to compare. get and make_new take a buffer through take_victim, which writes changed
 * blocks back on the way; reads, writes, opens and closes pass through io_fails, so the order of
 * these calls decides which one an armed failure hits. order_ lists the live buffer numbers, least
 * recently used first. buffers_ and files_ grow but do not shrink, so a number, once given out, is
 * not used again. A pool must exist before a file is registered.
 */
#include "tests/diffcheck/cache/cache_model.h"

#include <algorithm>
#include <cstring>

namespace vorsa::diffcheck {

int CacheModel::pinned_now() const {
  int n = 0;
  for (const Buffer& b : buffers_)
    if (b.alive && b.pins > 0) ++n;
  return n;
}

// The count goes up before the comparison, so arm(3) lets two calls pass, fails the third and lets
// later ones pass again. With fail_at_ at 0 no call fails, as the count starts at 1.
bool CacheModel::io_fails() { return ++calls_ == fail_at_; }

bool CacheModel::io_read(const std::string& path, std::int64_t pos, std::size_t n,
                         std::uint8_t* out) {
  if (io_fails()) return false;
  // An unknown path gets an empty entry here, so reading from it fails as a short read.
  const Bytes& f = disk[path];
  if (pos < 0 || pos + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(f.size()))
    return false;  // fewer bytes than asked for
  std::memcpy(out, f.data() + pos, n);
  return true;
}

bool CacheModel::io_write(const std::string& path, std::int64_t pos, std::size_t n,
                          const std::uint8_t* in) {
  if (io_fails()) return false;
  Bytes& f = disk[path];
  // Writing beyond the end fills the gap with zeros: 512 bytes at position 1536 of a 512-byte file
  // make it 2048 bytes long, with 512 to 1535 zero.
  if (f.size() < static_cast<std::size_t>(pos) + n) f.resize(static_cast<std::size_t>(pos) + n, 0);
  std::memcpy(f.data() + pos, in, n);
  return true;
}

// Block n lies at n x block size; a negative block or one past 32-bit positions is no block.
bool CacheModel::position(int file, std::int32_t block, std::int64_t* pos) const {
  // This test must come before files_ is indexed, because a buffer without identity has file -1 as
  // well as block -1. The product is taken in 64 bits: with 512-byte blocks, block 4194303 is the
  // last one allowed, and 4194304 would start at 2147483648, past INT32_MAX.
  if (block < 0) return false;
  *pos = static_cast<std::int64_t>(block) * files_[static_cast<std::size_t>(file)].block_size;
  return *pos <= INT32_MAX;
}

bool CacheModel::write_back(Buffer& b) {
  std::int64_t pos = 0;
  if (!position(b.file, b.block, &pos)) return false;
  const File& f = files_[static_cast<std::size_t>(b.file)];
  return io_write(f.path, pos, static_cast<std::size_t>(f.block_size), b.data.data());
}

// The first unpinned buffer from the least-recently-used end whose block is clean or can be
// written back; a failed write-back leaves its buffer as it was and status 4 standing.
int CacheModel::take_victim() {
  for (int id : order_) {
    Buffer& b = buffers_[static_cast<std::size_t>(id)];
    if (b.pins > 0) continue;
    if (b.dirty && !write_back(b)) {
      status = 4;
      continue;
    }
    // The identity goes before the caller loads anything, but the buffer keeps its place in
    // order_; the caller must move it with to_mru or erase it.
    b.dirty = false;
    b.file = -1;
    b.block = -1;
    return id;
  }
  // With no buffer to give, 3 replaces a 4 left by a failed write-back.
  status = 3;
  return -1;
}

void CacheModel::to_mru(int id) {
  order_.erase(std::find(order_.begin(), order_.end(), id));
  order_.push_back(id);
}

int CacheModel::check(int file) {
  if (file < 0 || !files_[static_cast<std::size_t>(file)].registered) return 8;
  if (!files_[static_cast<std::size_t>(file)].pool_alive) return 1;
  return 0;
}

// Every buffer of the file loses its identity and its dirty flag, pinned or not.
void CacheModel::forget(int file) {
  for (int id : order_) {
    Buffer& b = buffers_[static_cast<std::size_t>(id)];
    if (b.file != file) continue;
    b.file = -1;
    b.block = -1;
    b.dirty = false;
  }
}

void CacheModel::create_pool(std::int16_t buffer_size, int count) {
  status = 0;
  pool_alive_ = true;
  buffer_size_ = buffer_size;
  // Old entries stay in buffers_, so after a pool of three buffers the next pool's numbers start
  // at 3.
  order_.clear();
  grow(count);
}

int CacheModel::destroy_pool() {
  if (!pool_alive_) {
    status = 1;
    return -1;
  }
  status = 0;
  for (int id : order_) {
    Buffer& b = buffers_[static_cast<std::size_t>(id)];
    // A failed write does not stop the loop: the buffer is freed all the same and the result
    // becomes -1.
    if (b.dirty && !write_back(b)) status = 4;
    b.alive = false;
  }
  order_.clear();
  pool_alive_ = false;
  // The files stay registered but answer status 1 from now on, even after a new pool is created.
  for (File& f : files_) f.pool_alive = false;
  return status == 0 ? 1 : -1;
}

int CacheModel::grow(int n) {
  if (!pool_alive_) {
    status = 1;
    return 0;
  }
  status = 0;
  for (int i = 0; i < n; ++i) {
    Buffer b;
    b.data.assign(static_cast<std::size_t>(buffer_size_), 0);
    buffers_.push_back(b);
    // Each new buffer goes to the least-recently-used end, so growing an empty pool by three gives
    // the order 2, 1, 0 and the newest is taken first.
    order_.insert(order_.begin(), static_cast<int>(buffers_.size()) - 1);
  }
  return n < 0 ? 0 : n;
}

int CacheModel::shrink(int n) {
  if (!pool_alive_) {
    status = 1;
    return 0;
  }
  int removed = 0;
  while (removed < n) {
    int id = take_victim();
    if (id < 0) break;
    buffers_[static_cast<std::size_t>(id)].alive = false;
    order_.erase(std::find(order_.begin(), order_.end(), id));
    ++removed;
  }
  // Clears the 3 or 4 that take_victim may have left; a shortfall shows in the returned count
  // alone.
  status = 0;
  return removed;
}

int CacheModel::register_with_unknown_pool() {
  status = 1;
  return -1;
}

int CacheModel::register_file(const std::string& path) {
  if (!pool_alive_) return register_with_unknown_pool();
  if (io_fails()) {  // open
    status = 4;
    return -1;
  }
  std::uint8_t word[2];
  bool read = io_read(path, 0, 2, word);
  std::int16_t size = static_cast<std::int16_t>(word[0] | (word[1] << 8));
  if (!read || size <= 0 || size > buffer_size_) {
    io_fails();  // close
    status = read && size > buffer_size_ ? 7 : 4;
    return -1;
  }
  File f;
  f.path = path;
  f.block_size = size;
  f.registered = true;
  f.pool_alive = true;
  files_.push_back(f);
  status = 0;
  return static_cast<int>(files_.size()) - 1;
}

int CacheModel::unknown_file() {
  status = 8;
  return -1;
}

int CacheModel::unregister(int file) {
  if (file < 0 || !files_[static_cast<std::size_t>(file)].registered) return unknown_file();
  int result = flush(file);
  bool flushed = result == 1;
  if (flushed) {
    for (int id : order_) {
      const Buffer& b = buffers_[static_cast<std::size_t>(id)];
      if (b.file == file && b.pins > 0) {
        status = 6;
        result = -1;
      }
    }
  }
  // Must follow the pin check above, which finds the file's buffers by the identity wiped here.
  forget(file);
  // io_fails stands first in the condition so that the close is counted even when result is
  // already -1.
  if (io_fails() && result == 1) {  // close; an earlier failure keeps its status
    status = 4;
    result = -1;
  }
  files_[static_cast<std::size_t>(file)].registered = false;
  if (flushed && result == 1) status = 0;
  return result;
}

int CacheModel::get(int file, std::int32_t block) {
  if (int s = check(file)) {
    status = static_cast<std::int16_t>(s);
    return -1;
  }
  // Reset before take_victim, so a get can return a good buffer with status 4 when an earlier
  // candidate could not be written back.
  status = 0;
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Buffer& b = buffers_[static_cast<std::size_t>(*it)];
    if (b.file == file && b.block == block) {
      int id = *it;
      ++b.pins;
      to_mru(id);
      last_get_loaded = false;
      return id;
    }
  }
  int id = take_victim();
  if (id < 0) return -1;
  Buffer& b = buffers_[static_cast<std::size_t>(id)];
  std::int64_t pos = 0;
  const File& f = files_[static_cast<std::size_t>(file)];
  if (!position(file, block, &pos) ||
      !io_read(f.path, pos, static_cast<std::size_t>(f.block_size), b.data.data())) {
    // The victim has already lost its old block, so a failed load leaves it unpinned and without
    // identity at its old place in order_.
    status = 4;
    return -1;
  }
  b.file = file;
  b.block = block;
  b.dirty = false;
  ++b.pins;
  to_mru(id);
  last_get_loaded = true;
  return id;
}

int CacheModel::make_new(int file, std::int32_t block) {
  if (int s = check(file)) {
    status = static_cast<std::int16_t>(s);
    return -1;
  }
  status = 0;
  for (int id : order_) {  // an unpinned copy of the block is dropped unwritten
    Buffer& b = buffers_[static_cast<std::size_t>(id)];
    // A pinned copy keeps its identity, so two buffers can then hold the same block; get,
    // searching from the other end, finds the more recently used one.
    if (b.file == file && b.block == block && b.pins == 0) {
      b.file = -1;
      b.block = -1;
      b.dirty = false;
    }
  }
  int id = take_victim();
  if (id < 0) return -1;
  Buffer& b = buffers_[static_cast<std::size_t>(id)];
  b.file = file;
  b.block = block;
  b.dirty = false;
  std::fill(b.data.begin(), b.data.end(), 0);
  ++b.pins;
  to_mru(id);
  return id;
}

int CacheModel::release(int file, int buffer, int write_now) {
  if (int s = check(file)) {
    status = static_cast<std::int16_t>(s);
    return -1;
  }
  Buffer& b = buffers_[static_cast<std::size_t>(buffer)];
  // The pin is dropped before the write, so a failed write leaves the buffer unpinned, dirty and
  // at its old place in order_.
  --b.pins;
  if (write_now != 0) {
    if (!write_back(b)) {
      b.dirty = true;
      status = 4;
      return -1;
    }
    b.dirty = false;
  } else {
    b.dirty = true;
  }
  to_mru(buffer);
  status = 0;
  return 1;
}

int CacheModel::release_clean(int file, int buffer) {
  if (int s = check(file)) {
    status = static_cast<std::int16_t>(s);
    return -1;
  }
  // The dirty flag is not touched: a change marked by an earlier release still gets written back.
  --buffers_[static_cast<std::size_t>(buffer)].pins;
  to_mru(buffer);
  status = 0;
  return 1;
}

int CacheModel::flush(int file) {
  status = 0;
  if (int s = check(file)) {
    status = static_cast<std::int16_t>(s);
    return -1;
  }
  bool ok = true;
  // Pinned buffers are written too, in order of use and not of block number, which settles which
  // write an armed failure hits.
  for (int id : order_) {
    Buffer& b = buffers_[static_cast<std::size_t>(id)];
    if (b.file != file || !b.dirty) continue;
    if (write_back(b)) {
      b.dirty = false;
    } else {
      status = 4;
      ok = false;
    }
  }
  return ok ? 1 : -1;
}

}  // namespace vorsa::diffcheck
