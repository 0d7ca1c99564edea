/*
 * The program and the writer thread meet in the ring: submit() publishes blocks, run() writes them
 * and gives them back, and failed_ carries an error the other way.
 */
#include "catlist/write_behind.h"

#include <cassert>
#include <cerrno>

#include <unistd.h>

namespace vorsa {

WriteBehind::WriteBehind(int fd, std::size_t block_size)
    : fd_(fd), ring_(kBlockCount, block_size), thread_([this] { run(); }) {
  assert(fd >= 0);
}

WriteBehind::~WriteBehind() { finish(); }

bool WriteBehind::write_all(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd_, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

void WriteBehind::run() {
  for (std::span<char> block = ring_.next_full(); !block.empty(); block = ring_.next_full()) {
    const bool written = write_all(block.data(), block.size());
    ring_.give_back();
    if (!written) {
      // Set before the ring closes, so a caller refused a block by that close already sees
      // failed() true.
      failed_.store(true, std::memory_order_release);
      ring_.close();  // the program's next request for a block fails instead of waiting
      return;
    }
  }
}

char* WriteBehind::next_block() {
  assert(!holding_);
  if (finished_) return nullptr;
  char* block = ring_.next_empty();
  holding_ = block != nullptr;
  return block;
}

void WriteBehind::submit(std::size_t size) {
  assert(holding_);
  assert(size <= ring_.block_size());
  holding_ = false;
  // run() stops at an empty span, so a zero length is not published.
  if (size > 0) ring_.publish(size);
}

bool WriteBehind::finish() {
  // The destructor comes here again after an explicit finish(), and a second join() would throw.
  if (!finished_) {
    finished_ = true;
    holding_ = false;
    ring_.finish();
    thread_.join();
  }
  return !failed();
}

}  // namespace vorsa
