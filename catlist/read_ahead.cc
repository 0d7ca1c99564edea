/*
 * Moves blocks between two threads through ring_: run() fills an empty block with one read and
 * publishes it, and next() gives back the block it handed out before taking another.
 */
#include "catlist/read_ahead.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vorsa {

ReadAhead::ReadAhead(int fd, std::size_t block_size, char end_mark)
    : fd_(fd), end_mark_(end_mark), ring_(kBlockCount, block_size), thread_([this] { run(); }) {
  assert(fd >= 0);
}

ReadAhead::~ReadAhead() {
  ring_.close();
  thread_.join();
}

void ReadAhead::run() {
  while (char* block = ring_.next_empty()) {
    ssize_t got = ::read(fd_, block, ring_.block_size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_failed_.store(true, std::memory_order_release);
    if (got <= 0) break;
    const std::size_t size = static_cast<std::size_t>(got);
    const void* mark = std::memchr(block, end_mark_, size);
    if (mark == nullptr) {
      ring_.publish(size);
      continue;
    }
    const std::size_t before_mark = static_cast<std::size_t>(static_cast<const char*>(mark) - block);
    // A mark at index 0 publishes nothing, because next() treats an empty block as the end of
    // input.
    if (before_mark > 0) ring_.publish(before_mark);
    break;
  }
  ring_.finish();
}

std::span<char> ReadAhead::next() {
  // False before the first block and after the end, when there is nothing to give back.
  if (holding_) ring_.give_back();
  const std::span<char> block = ring_.next_full();
  holding_ = !block.empty();
  return block;
}

}  // namespace vorsa
