// Writes a file on a thread of its own, behind the program that produces the data.
//
// WriteBehind starts a thread that takes the blocks the program fills and writes each of them
// whole to the descriptor, in order, retrying short and interrupted writes. The program asks
// for an empty block, fills it, and submits it with its length; finish() waits until everything
// submitted has been written.
//
// A failed write ends the writing: the thread stops, every later request for a block fails, and
// failed() becomes true. The program learns of a failure a block or two after the data that
// caused it; finish() always reports it.
//
// Ownership: the caller opens and closes the descriptor; it must stay open until finish() has
// returned or the WriteBehind is destroyed (which finishes it).
//
// Invariants:
//   1. The file receives the submitted blocks, in order, each whole, up to the first failed
//      write, and nothing else. Enforced by: the thread writes block by block and stops at the
//      first failure.
//   2. When finish() returns true, every submitted byte has been written to the descriptor.
//      Enforced by: finish() ends the ring and waits for the thread to drain it.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "catlist/block_ring.h"

namespace vorsa {

class WriteBehind {
 public:
  static constexpr std::size_t kBlockCount = 4;

  // REQUIRES: fd is open for writing; block_size >= 1.
  WriteBehind(int fd, std::size_t block_size);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  std::size_t block_size() const { return ring_.block_size(); }

  // Waits for a free block and returns it (block_size() bytes), or nullptr once a write has
  // failed or finish() has been called.
  char* next_block();
  // Hands the block from next_block() over with its first `size` bytes to be written; a block
  // with nothing in it is simply given up.
  // REQUIRES: size <= block_size().
  void submit(std::size_t size);

  // Waits until every submitted block has been written. Returns false when any write failed.
  // Nothing can be submitted after it.
  bool finish();

  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  void run();
  bool write_all(const char* bytes, std::size_t size);

  const int fd_;
  BlockRing ring_;
  bool holding_ = false;
  bool finished_ = false;
  std::atomic<bool> failed_{false};
  std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace vorsa
