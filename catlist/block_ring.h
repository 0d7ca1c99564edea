// A ring of equal byte blocks that one thread fills and another empties, in order.
//
// catlist reads its catalogue and writes its list on threads of their own, so that the copying
// of file data in the kernel runs beside the conversion instead of between its steps. A
// BlockRing carries the data between such a thread and the converter: the producer asks for an
// empty block, fills it and publishes it with its length; the consumer takes the blocks in the
// order they were published and gives each back when it is done with it, which frees it for the
// producer. Either side waits while the ring is full or empty.
//
// Ending: the producer's finish() says no more blocks come; the consumer still gets the blocks
// published before, then the end. The consumer's close() says it takes no more; the producer's
// requests then fail, so that a producer thread stops instead of waiting for good.
//
// Invariants:
//   1. Blocks reach the consumer in the order and with the lengths they were published. Enforced
//      by: the counters published_ and taken_, which only grow, index the same ring.
//   2. A block is never handed to the producer while it is full or held by the consumer, nor to
//      the consumer while the producer fills it. Enforced by: next_empty() waits until
//      published_ - returned_ < block count; next_full() waits until taken_ < published_.
//   3. Memory is fixed at construction: block count times block size. Enforced by: the one
//      allocation in the constructor.
//
// Thread safety: one producer thread and one consumer thread may use a ring at the same time.
// Each side holds at most one block at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vorsa {

class BlockRing {
 public:
  // REQUIRES: block_count >= 1, block_size >= 1.
  BlockRing(std::size_t block_count, std::size_t block_size);
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  std::size_t block_size() const { return block_size_; }

  // Producer: waits for a free block and returns it (block_size() bytes), or nullptr once the
  // consumer has closed the ring.
  char* next_empty();
  // Producer: hands the block from next_empty() to the consumer with `size` bytes filled.
  // REQUIRES: 1 <= size <= block_size().
  void publish(std::size_t size);
  // Producer: no more blocks will be published.
  void finish();

  // Consumer: waits for the next published block and returns it; an empty span once the
  // producer has finished and every block has been taken.
  std::span<char> next_full();
  // Consumer: gives back the block from next_full().
  void give_back();
  // Consumer: takes no more blocks; the producer's next_empty() fails from now on.
  void close();

 private:
  char* block(std::uint64_t number) { return storage_.get() + (number % count_) * block_size_; }

  const std::size_t count_;
  const std::size_t block_size_;
  std::unique_ptr<char[]> storage_;
  std::vector<std::size_t> sizes_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;  // blocks published so far
  std::uint64_t taken_ = 0;      // blocks the consumer has taken
  std::uint64_t returned_ = 0;   // blocks the consumer has given back
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace vorsa
