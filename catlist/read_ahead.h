// Reads a file on a thread of its own, a few blocks ahead of the program that uses the data.
//
// ReadAhead starts a thread that reads the descriptor block by block into a BlockRing and stops
// at the end of the file, at a read error, or behind the block that holds the end mark byte (an
// MS-DOS text file ends at its first 0x1A). The data it delivers ends just before that mark. The
// program takes the blocks in file order with next(); the bytes of the block it holds are its
// own to change until it asks for the next one.
//
// Ownership: the caller opens and closes the descriptor; it must stay open while the ReadAhead
// lives. The destructor stops the thread and waits for it, which takes at most the read under
// way.
//
// Invariants:
//   1. The blocks, joined in order, are exactly the file's bytes up to (not including) the first
//      end mark, or up to the end of the file or the first failed read. Enforced by: run()
//      publishes every byte it reads up to the mark and nothing else.
//   2. After the end of input has been seen (end of file, the end mark, or a read error), the
//      descriptor is read no more. Enforced by: run() returns there.
//   3. read_failed() is true only when a read failed; it is settled once next() has returned the
//      end. Enforced by: the flag is set before the ring is finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <thread>

#include "catlist/block_ring.h"

namespace vorsa {

class ReadAhead {
 public:
  static constexpr std::size_t kBlockCount = 4;

  // REQUIRES: fd is open for reading; block_size >= 1.
  ReadAhead(int fd, std::size_t block_size, char end_mark);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Gives back the block returned before, if any, and returns the next one; an empty span at the
  // end of input.
  std::span<char> next();

  bool read_failed() const { return read_failed_.load(std::memory_order_acquire); }

 private:
  void run();

  const int fd_;
  const char end_mark_;
  BlockRing ring_;
  bool holding_ = false;
  std::atomic<bool> read_failed_{false};
  std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace vorsa
