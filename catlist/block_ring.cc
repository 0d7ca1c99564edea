/*
 * Passes blocks between two threads by counting: one mutex guards the counters, flags and sizes,
 * and one condition variable wakes both sides, while the block bytes are filled and read outside
 * the lock.
 */
#include "catlist/block_ring.h"

#include <cassert>

namespace vorsa {

BlockRing::BlockRing(std::size_t block_count, std::size_t block_size)
    : count_(block_count),
      block_size_(block_size),
      storage_(new char[block_count * block_size]),
      sizes_(block_count, 0) {
  assert(block_count >= 1);
  assert(block_size >= 1);
}

char* BlockRing::next_empty() {
  std::unique_lock lock(mutex_);
  // With two blocks, published_ 5 and returned_ 3 make the producer wait; one give_back() leaves 5
  // - 4 = 1 and frees slot 5 % 2 = 1.
  changed_.wait(lock, [this] { return closed_ || published_ - returned_ < count_; });
  if (closed_) return nullptr;
  return block(published_);
}

void BlockRing::publish(std::size_t size) {
  assert(size >= 1 && size <= block_size_);
  {
    std::lock_guard lock(mutex_);
    assert(!finished_);
    sizes_[published_ % count_] = size;
    ++published_;
  }
  changed_.notify_all();
}

void BlockRing::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::span<char> BlockRing::next_full() {
  std::unique_lock lock(mutex_);
  assert(taken_ == returned_);
  changed_.wait(lock, [this] { return finished_ || taken_ < published_; });
  // True only after finish(), because the wait otherwise ends with a block still to take.
  if (taken_ == published_) return {};
  const std::uint64_t number = taken_++;
  return {block(number), sizes_[number % count_]};
}

void BlockRing::give_back() {
  {
    std::lock_guard lock(mutex_);
    assert(returned_ < taken_);
    ++returned_;
  }
  changed_.notify_all();
}

void BlockRing::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace vorsa
