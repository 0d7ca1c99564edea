// Read caches below host file I/O: data file windows and kept index blocks (read_cache.h).
#include "engine/platform/read_cache.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

namespace vorsa {
namespace {

// A data file's window: bytes [start, start + filled) of the file.
struct Window {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::int32_t start = 0;
  std::size_t filled = 0;  // 0: nothing held
};

// An index file's kept blocks, most recently used first, found by their position.
struct KeptBlocks {
  struct Copy {
    std::int32_t pos;
    std::unique_ptr<char[]> bytes;
  };
  std::size_t block_size = 0;
  std::size_t count = 0;  // most blocks kept
  std::list<Copy> order;
  std::unordered_map<std::int32_t, std::list<Copy>::iterator> by_pos;
};

struct Cache {
  int fd = -1;
  Window window;      // used when window.capacity > 0
  KeptBlocks blocks;  // used when blocks.count > 0
};

// Few descriptors have a cache (a data file and an index file per open database).
std::vector<Cache> caches;

Cache* cache_of(int fd) {
  for (Cache& c : caches)
    if (c.fd == fd) return &c;
  return nullptr;
}

Cache* new_cache(int fd) {
  rc_drop(fd);
  try {
    caches.push_back(Cache{});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  caches.back().fd = fd;
  return &caches.back();
}

// True when the window holds the n bytes at pos, or all of them there are before the end of
// the file (a window filled short of its capacity ends at the end of the file).
bool window_holds(const Window& w, std::int32_t pos, std::size_t n) {
  if (w.filled == 0 || pos < w.start) return false;
  const std::size_t offset = static_cast<std::size_t>(pos - w.start);
  return offset <= w.filled && (n <= w.filled - offset || w.filled < w.capacity);
}

long window_read(int fd, Window& w, std::int32_t pos, char* out, std::size_t n) {
  if (!window_holds(w, pos, n)) {
    if (n > w.capacity) return -2;
    w.filled = 0;
    const long got = rc_read_fully(fd, static_cast<off_t>(pos), w.bytes.get(), w.capacity);
    if (got < 0) return -1;
    w.start = pos;
    w.filled = static_cast<std::size_t>(got);
  }
  const std::size_t offset = static_cast<std::size_t>(pos - w.start);
  const std::size_t count = std::min(n, w.filled - offset);
  std::memcpy(out, w.bytes.get() + offset, count);
  return static_cast<long>(count);
}

bool whole_block(const KeptBlocks& k, std::int32_t pos, std::size_t n) {
  return n == k.block_size && pos >= 0 && static_cast<std::size_t>(pos) % k.block_size == 0;
}

// Keeps a copy of the block at pos, reusing the least recently kept copy when full. Keeping
// is only an optimisation: without memory for it nothing is kept.
void keep(KeptBlocks& k, std::int32_t pos, const char* bytes) {
  auto found = k.by_pos.find(pos);
  if (found != k.by_pos.end()) {
    k.order.splice(k.order.begin(), k.order, found->second);
  } else {
    try {
      if (k.order.size() >= k.count) {
        k.by_pos.erase(k.order.back().pos);
        k.order.splice(k.order.begin(), k.order, std::prev(k.order.end()));
        k.order.front().pos = pos;
      } else {
        k.order.push_front(KeptBlocks::Copy{pos, std::make_unique<char[]>(k.block_size)});
      }
      k.by_pos[pos] = k.order.begin();
    } catch (const std::bad_alloc&) {
      if (!k.order.empty() && k.by_pos.count(k.order.front().pos) == 0) k.order.pop_front();
      return;
    }
  }
  std::memcpy(k.order.front().bytes.get(), bytes, k.block_size);
}

// A kept block is handed back once: its reader holds it from then on, and offers it again
// when it lets it go.
long blocks_read(KeptBlocks& k, std::int32_t pos, char* out, std::size_t n) {
  if (!whole_block(k, pos, n)) return -2;
  auto found = k.by_pos.find(pos);
  if (found == k.by_pos.end()) return -2;
  std::memcpy(out, found->second->bytes.get(), n);
  k.order.erase(found->second);
  k.by_pos.erase(found);
  return static_cast<long>(n);
}

void blocks_forget(KeptBlocks& k, std::int32_t pos, std::size_t n) {
  if (k.by_pos.empty() || n == 0) return;
  const std::int64_t first = pos / static_cast<std::int64_t>(k.block_size);
  const std::int64_t last = (static_cast<std::int64_t>(pos) + static_cast<std::int64_t>(n) - 1) /
                            static_cast<std::int64_t>(k.block_size);
  for (std::int64_t b = first; b <= last; ++b) {
    auto found = k.by_pos.find(static_cast<std::int32_t>(b * static_cast<std::int64_t>(k.block_size)));
    if (found == k.by_pos.end()) continue;
    k.order.erase(found->second);
    k.by_pos.erase(found);
  }
}

}  // namespace

long rc_read_fully(int fd, off_t pos, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, out + done, n - done, pos + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;  // a stop signal arrived; the transfer goes on
    if (got < 0) return -1;
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long>(done);
}

long rc_read(int fd, std::int32_t pos, char* out, std::size_t n) {
  Cache* c = fd < 0 ? nullptr : cache_of(fd);
  if (c == nullptr) return -2;
  if (c->window.capacity > 0) return window_read(fd, c->window, pos, out, n);
  if (c->blocks.count > 0) return blocks_read(c->blocks, pos, out, n);
  return -2;
}

void rc_before_write(int fd, std::int32_t pos, std::size_t n) {
  Cache* c = fd < 0 ? nullptr : cache_of(fd);
  if (c == nullptr) return;
  c->window.filled = 0;
  if (pos >= 0) blocks_forget(c->blocks, pos, n);
}

void rc_keep_block(int fd, std::int32_t pos, const char* bytes, std::size_t n) {
  Cache* c = fd < 0 ? nullptr : cache_of(fd);
  if (c == nullptr || c->blocks.count == 0 || !whole_block(c->blocks, pos, n)) return;
  keep(c->blocks, pos, bytes);
}

void rc_drop(int fd) {
  for (auto it = caches.begin(); it != caches.end(); ++it) {
    if (it->fd == fd) {
      caches.erase(it);
      return;
    }
  }
}

bool rc_read_ahead(int fd, std::size_t bytes) {
  if (fd < 0) return false;
  if (bytes == 0) {
    rc_drop(fd);
    return true;
  }
  Cache* c = new_cache(fd);
  if (c == nullptr) return false;
  c->window.bytes.reset(new (std::nothrow) char[bytes]);
  if (c->window.bytes == nullptr) {
    rc_drop(fd);
    return false;
  }
  c->window.capacity = bytes;
  return true;
}

bool rc_keep_blocks(int fd, std::size_t block_size, std::size_t count) {
  if (fd < 0) return false;
  if (block_size == 0 || count == 0) {
    rc_drop(fd);
    return true;
  }
  Cache* c = new_cache(fd);
  if (c == nullptr) return false;
  c->blocks.block_size = block_size;
  c->blocks.count = count;
  return true;
}

}  // namespace vorsa
