// Read caches below host file I/O: data file windows and kept index blocks (read_cache.h).
#include "engine/platform/read_cache.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vorsa {
namespace {

// A data file's window: bytes [start, start + filled) of the file. A miss reads `span` bytes from
// the read's position on. A read that begins inside the window, runs past it and is at least as
// long as the bytes before it there (the body of a record longer than the span, behind the
// length word that filled the window) refills it from the same start, through the read's end
// and `span` bytes more: the record is then held whole, and a second, slightly longer read of
// it (its size, then its body) is served from memory.
struct Window {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;  // bytes allocated, at least span
  std::size_t span = 0;
  std::int32_t start = 0;
  std::size_t filled = 0;  // 0: nothing held
  bool ends_file = false;  // the file ends at start + filled
};

// The longest read a window takes; longer ones go to the file. A data file slot is at most
// 32,767 bytes and its length word.
constexpr std::size_t kLongestWindowRead = 32 * 1024;

// An index file's kept blocks: `count` slots of one block each in one piece of memory, an
// open-addressing table from a block's position to its slot (linear probing, at most half
// full, deletion by shifting the rest of a probe run back, so no tombstones), and two
// least-recently-kept orders through the slots. Nothing is allocated per block.
//
// Which copy makes room (a segmented order): a block offered again after it was read back from
// here is one the tree keeps coming back to (a branch node on many ways down); it goes into the
// protected order, which may fill all slots but an eighth. Every other block goes into the
// probation order, and room is made there first, from its least recently kept end; a block the
// protected order outgrows moves to the probation order's recent end. A walk or a load that
// passes through many blocks once then pushes out only blocks that were never read back.
// Which blocks were read back is remembered by position in a small direct-mapped table, each
// entry the last block of its number there; a block forgotten by that table is simply offered
// as a new one.
class KeptBlocks {
 public:
  std::size_t block_size = 0;
  std::size_t count = 0;  // most blocks kept; 0: the descriptor keeps none

  // Keeps a copy of the block at pos, over the copy the segmented order gives up when every
  // slot is taken. A block still kept holds these bytes already (invariant 1): only its place
  // in the order changes. Keeping is only an optimisation: without memory for the slots
  // nothing is kept.
  void keep(std::int32_t pos, const char* bytes) {
    if (!ready() && !make_room()) return;
    int slot = find(pos);
    const bool held = slot >= 0;
    if (held) {
      unlink(slot);
    } else {
      slot = free_head_ >= 0 ? take_free() : evict_oldest();
      slots_[slot].pos = pos;
      enter(slot);
    }
    if (read_back(pos)) {
      push_newest(slot, kProtected);
      if (orders_[kProtected].size > protected_limit_) demote_oldest_protected();
    } else {
      push_newest(slot, kProbation);
    }
    if (!held) std::memcpy(bytes_of(slot), bytes, block_size);
  }

  // Copies the block at pos out; the copy stays, in its place in the order, until a write
  // over the block or room for another drops it. False when it is not kept.
  bool take(std::int32_t pos, char* out) {
    const int slot = ready() ? find(pos) : -1;
    if (slot < 0) return false;
    std::memcpy(out, bytes_of(slot), block_size);
    read_back_[read_back_home(pos)] = pos;
    return true;
  }

  void forget(std::int32_t pos) {
    const int slot = ready() ? find(pos) : -1;
    if (slot >= 0) drop(slot);
  }

  bool empty() const { return used_ == 0; }

 private:
  static constexpr int kNone = -1;
  enum Segment : int { kProbation = 0, kProtected = 1 };
  struct Slot {
    std::int32_t pos = 0;
    int newer = kNone;  // towards the most recently kept; also the free list's link
    int older = kNone;
    Segment segment = kProbation;
  };
  struct Order {
    int newest = kNone;
    int oldest = kNone;
    std::size_t size = 0;
  };

  bool ready() const { return bytes_ != nullptr; }

  bool make_room() {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    bytes_.reset(new (std::nothrow) char[count * block_size]);
    table_.reset(new (std::nothrow) int[capacity]);
    slots_.reset(new (std::nothrow) Slot[count]);
    read_back_.reset(new (std::nothrow) std::int32_t[capacity]);
    if (!bytes_ || !table_ || !slots_ || !read_back_) {
      bytes_.reset();
      return false;
    }
    mask_ = capacity - 1;
    std::fill(table_.get(), table_.get() + capacity, kNone);
    std::fill(read_back_.get(), read_back_.get() + capacity, -1);  // no block lies at -1
    for (std::size_t i = 0; i < count; ++i) slots_[i].newer = i + 1 < count ? static_cast<int>(i + 1) : kNone;
    free_head_ = count > 0 ? 0 : kNone;
    protected_limit_ = count - std::max<std::size_t>(1, count / 8);
    return true;
  }

  char* bytes_of(int slot) { return bytes_.get() + static_cast<std::size_t>(slot) * block_size; }

  std::size_t home_of(std::int32_t pos) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos)) * 0x9E3779B97F4A7C15ull) >> 32) &
           mask_;
  }

  // A block's entry in the table of blocks read back: its block number's low bits.
  std::size_t read_back_home(std::int32_t pos) const {
    return static_cast<std::size_t>(pos) / block_size & mask_;
  }
  bool read_back(std::int32_t pos) const { return read_back_[read_back_home(pos)] == pos; }

  int find(std::int32_t pos) const {
    for (std::size_t at = home_of(pos);; at = (at + 1) & mask_) {
      const int slot = table_[at];
      if (slot == kNone) return kNone;
      if (slots_[slot].pos == pos) return slot;
    }
  }

  void enter(int slot) {
    std::size_t at = home_of(slots_[slot].pos);
    while (table_[at] != kNone) at = (at + 1) & mask_;
    table_[at] = slot;
    ++used_;
  }

  // Takes the slot's entry out of the table and moves later entries of its probe run back
  // into the gap, so that every run stays unbroken.
  void leave(int slot) {
    std::size_t gap = home_of(slots_[slot].pos);
    while (table_[gap] != slot) gap = (gap + 1) & mask_;
    for (std::size_t at = (gap + 1) & mask_; table_[at] != kNone; at = (at + 1) & mask_) {
      const std::size_t home = home_of(slots_[table_[at]].pos);
      // The entry may fill the gap when its home does not lie cyclically in (gap, at].
      const bool home_after_gap = gap <= at ? (home > gap && home <= at) : (home > gap || home <= at);
      if (!home_after_gap) {
        table_[gap] = table_[at];
        gap = at;
      }
    }
    table_[gap] = kNone;
    --used_;
  }

  void unlink(int slot) {
    Slot& s = slots_[slot];
    Order& order = orders_[s.segment];
    if (s.newer != kNone) slots_[s.newer].older = s.older; else order.newest = s.older;
    if (s.older != kNone) slots_[s.older].newer = s.newer; else order.oldest = s.newer;
    s.newer = s.older = kNone;
    --order.size;
  }

  void push_newest(int slot, Segment segment) {
    Order& order = orders_[segment];
    Slot& s = slots_[slot];
    s.segment = segment;
    s.older = order.newest;
    s.newer = kNone;
    if (order.newest != kNone) slots_[order.newest].newer = slot; else order.oldest = slot;
    order.newest = slot;
    ++order.size;
  }

  void demote_oldest_protected() {
    const int slot = orders_[kProtected].oldest;
    unlink(slot);
    push_newest(slot, kProbation);
  }

  int take_free() {
    const int slot = free_head_;
    free_head_ = slots_[slot].newer;
    slots_[slot].newer = kNone;
    return slot;
  }

  int evict_oldest() {
    const Order& probation = orders_[kProbation];
    const int slot = probation.oldest != kNone ? probation.oldest : orders_[kProtected].oldest;
    leave(slot);
    unlink(slot);
    return slot;
  }

  void drop(int slot) {
    leave(slot);
    unlink(slot);
    slots_[slot].newer = free_head_;
    free_head_ = slot;
  }

  std::unique_ptr<char[]> bytes_;
  std::unique_ptr<int[]> table_;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<std::int32_t[]> read_back_;  // positions of blocks read back, by block number
  std::size_t mask_ = 0;                       // of table_ and read_back_
  std::size_t used_ = 0;
  std::size_t protected_limit_ = 0;
  int free_head_ = kNone;
  Order orders_[2];
};

// The file a descriptor reads: two descriptors on one file (a database opened under two of
// its names) share its bytes, so a write through either must reach both caches.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;  // false: fstat failed; the cache then answers for its descriptor only

  bool same_as(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};

FileIdentity identity_of(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return {};
  return {status.st_dev, status.st_ino, true};
}

struct Cache {
  int fd = -1;
  FileIdentity file;
  Window window;      // used when window.span > 0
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
  caches.back().file = identity_of(fd);
  return &caches.back();
}

// True when the window holds the n bytes at pos, or all of them there are before the end of
// the file.
bool window_holds(const Window& w, std::int32_t pos, std::size_t n) {
  if (w.filled == 0 || pos < w.start) return false;
  const std::size_t offset = static_cast<std::size_t>(pos - w.start);
  return offset <= w.filled && (n <= w.filled - offset || w.ends_file);
}

// Makes room for `want` bytes. False when there is no memory for them (the window is kept as it
// was, empty).
bool window_reserve(Window& w, std::size_t want) {
  if (want <= w.capacity) return true;
  std::unique_ptr<char[]> larger(new (std::nothrow) char[want]);
  if (larger == nullptr) return false;
  w.bytes = std::move(larger);
  w.capacity = want;
  return true;
}

long window_read(int fd, Window& w, std::int32_t pos, char* out, std::size_t n) {
  if (!window_holds(w, pos, n)) {
    // Only a read at least as long as the bytes before it in the window keeps the window's
    // start, so that reading the file in order never reads much more than it moves on.
    const std::size_t before = pos >= w.start ? static_cast<std::size_t>(pos - w.start) : 0;
    const bool continues = w.filled > 0 && pos >= w.start && before <= w.filled && before <= n &&
                           before + n <= kLongestWindowRead;
    if (!continues && n > kLongestWindowRead) return -2;
    const std::int32_t start = continues ? w.start : pos;
    const std::size_t through = static_cast<std::size_t>(pos - start) + n;
    const std::size_t want = through <= w.span ? w.span : through + w.span;
    w.filled = 0;
    if (!window_reserve(w, want)) return -2;
    const long got = rc_read_fully(fd, static_cast<off_t>(start), w.bytes.get(), want);
    if (got < 0) return -1;
    w.start = start;
    w.filled = static_cast<std::size_t>(got);
    w.ends_file = w.filled < want;
  }
  const std::size_t offset = static_cast<std::size_t>(pos - w.start);
  const std::size_t count = std::min(n, w.filled - offset);
  std::memcpy(out, w.bytes.get() + offset, count);
  return static_cast<long>(count);
}

bool whole_block(const KeptBlocks& k, std::int32_t pos, std::size_t n) {
  return n == k.block_size && pos >= 0 && static_cast<std::size_t>(pos) % k.block_size == 0;
}

long blocks_read(KeptBlocks& k, std::int32_t pos, char* out, std::size_t n) {
  if (!whole_block(k, pos, n) || !k.take(pos, out)) return -2;
  return static_cast<long>(n);
}

void blocks_forget(KeptBlocks& k, std::int32_t pos, std::size_t n) {
  if (k.empty() || n == 0 || pos < 0) return;
  const std::int64_t size = static_cast<std::int64_t>(k.block_size);
  const std::int64_t first = pos / size;
  const std::int64_t last = (static_cast<std::int64_t>(pos) + static_cast<std::int64_t>(n) - 1) / size;
  for (std::int64_t b = first; b <= last && !k.empty(); ++b) k.forget(static_cast<std::int32_t>(b * size));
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
  if (c->window.span > 0) return window_read(fd, c->window, pos, out, n);
  if (c->blocks.count > 0) return blocks_read(c->blocks, pos, out, n);
  return -2;
}

void rc_before_write(int fd, std::int32_t pos, std::size_t n) {
  if (fd < 0 || caches.empty()) return;
  const Cache* own = cache_of(fd);
  // A descriptor without a cache of its own may still share its file with one that has.
  const FileIdentity file = own != nullptr ? own->file : identity_of(fd);
  for (Cache& c : caches) {
    if (c.fd != fd && !c.file.same_as(file)) continue;
    c.window.filled = 0;
    if (pos >= 0) blocks_forget(c.blocks, pos, n);
  }
}

void rc_keep_block(int fd, std::int32_t pos, const char* bytes, std::size_t n) {
  Cache* c = fd < 0 ? nullptr : cache_of(fd);
  if (c == nullptr || c->blocks.count == 0 || !whole_block(c->blocks, pos, n)) return;
  c->blocks.keep(pos, bytes);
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
  c->window.span = bytes;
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
