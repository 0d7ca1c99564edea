// Lending blocks to the index steps. A change to a tree holds a few nodes pinned at once, and
// how many depends on the shape it meets (a move into a neighbour holds the node, the
// neighbour, the leaf that gives a separator and one more leftmost leaf looked up). A pool of
// the smallest size can have every buffer pinned at such a point; failing there would leave
// the change half made, with no undo. So when the cache has no buffer left to lend, the pool
// gains one and the get is tried again. The pool keeps the buffers it gained; the configured
// buffer count (ix_buffer_count) stays what the caller set.
#include "engine/index/index_internal.h"

namespace vorsa {
namespace {

// A change holds at most five buffers at once. With more than this pinned, something holds
// buffers it should have released: the lend fails rather than grow the pool without end.
constexpr int kMostPinnedForGrowth = 8;

// Tries the lend once more after adding a buffer when every buffer of the pool is pinned. Any
// other failure is passed on as it is, also bc_error 3 when unpinned buffers are left whose
// changes could not be written back: a buffer more would only take one more change that the
// file cannot take, and the pool would grow with every such change.
template <class Lend>
std::uint8_t* lend_with_room(Lend lend) {
  std::uint8_t* data = lend();
  BlockPool* pool = ix_manager.pool;
  if (data == nullptr && bc_error == 3 && pool != nullptr && bc_every_buffer_pinned(pool) &&
      bc_pinned_now() < kMostPinnedForGrowth && bc_grow(pool, 1) == 1)
    data = lend();
  return data;
}

}  // namespace

std::uint8_t* ix_lend_block(IndexHandle* h, std::int32_t block) {
  return lend_with_room([&] { return bc_get(h->file->cached, block); });
}

std::uint8_t* ix_lend_new_block(IndexHandle* h, std::int32_t block) {
  return lend_with_room([&] { return bc_new(h->file->cached, block); });
}

}  // namespace vorsa
