#include "catlist/text_stream.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vorsa {
namespace {

// Bytes that end a run of ordinary text: line feed, CR, 0x1A.
constexpr std::array<bool, 256> kSpecialBytes = [] {
  std::array<bool, 256> special{};
  special[static_cast<unsigned char>('\n')] = true;
  special[static_cast<unsigned char>('\r')] = true;
  special[static_cast<unsigned char>(TextReader::kEndOfFileMark)] = true;
  return special;
}();

// Length of the leading run of `bytes` that holds no line feed, CR or 0x1A.
std::size_t ordinary_run(const char* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size && !kSpecialBytes[static_cast<unsigned char>(bytes[i])]) ++i;
  return i;
}

}  // namespace

TextReader::TextReader(int fd, std::size_t buffer_size)
    : fd_(fd), buffer_size_(buffer_size), buffer_(new char[buffer_size]) {
  assert(fd >= 0);
  assert(buffer_size > 0);
}

// Fails (returns false) at end of file and on a read error; either way the input has ended and
// the descriptor is not read again.
bool TextReader::fill() {
  if (ended_) return false;
  for (;;) {
    ssize_t got = ::read(fd_, buffer_.get(), buffer_size_);
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_failed_ = true;
    ended_ = true;
    return false;
  }
}

// Copies bytes into the piece until it holds a line feed or kPieceCapacity characters, or the input
// ends. CR bytes are skipped and do not count; a 0x1A byte ends the input and is not copied. Runs
// of ordinary bytes are found with memchr and copied whole.
bool TextReader::next_piece(std::string_view& piece) {
  std::size_t length = 0;
  while (length < kPieceCapacity) {
    if (begin_ == end_ && !fill()) break;
    const char* from = buffer_.get() + begin_;
    const std::size_t span = std::min(end_ - begin_, kPieceCapacity - length);
    const std::size_t run = ordinary_run(from, span);
    std::memcpy(piece_ + length, from, run);
    length += run;
    begin_ += run;
    if (run == span) continue;

    const char c = from[run];
    ++begin_;
    if (c == '\r') continue;
    if (c == kEndOfFileMark) {
      ended_ = true;
      begin_ = end_;
      break;
    }
    assert(c == '\n');
    piece_[length++] = c;
    break;
  }
  if (length == 0) return false;
  // A line buffer is read as a NUL-terminated string: its text ends at the first NUL.
  const void* nul = std::memchr(piece_, '\0', length);
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - piece_);
  piece = std::string_view(piece_, length);
  return true;
}

TextWriter::TextWriter(int fd, std::size_t buffer_size)
    : fd_(fd), buffer_size_(buffer_size), buffer_(new char[buffer_size]) {
  assert(fd >= 0);
  assert(buffer_size >= 2);
}

// Writes the whole buffer to the file. On a failed or short-and-stuck write the writer is marked
// failed and the buffer is dropped.
void TextWriter::drain() {
  std::size_t done = 0;
  while (!failed_ && done < used_) {
    ssize_t put = ::write(fd_, buffer_.get() + done, used_ - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      failed_ = true;
    }
  }
  used_ = 0;
}

void TextWriter::put(char c) {
  if (used_ == buffer_size_) drain();
  buffer_[used_++] = c;
}

void TextWriter::write(std::string_view text) {
  while (!text.empty() && !failed_) {
    const std::size_t run = std::min(text.find('\n'), text.size());
    std::string_view plain = text.substr(0, run);
    while (!plain.empty()) {
      if (used_ == buffer_size_) drain();
      const std::size_t room = std::min(buffer_size_ - used_, plain.size());
      std::memcpy(buffer_.get() + used_, plain.data(), room);
      used_ += room;
      plain.remove_prefix(room);
    }
    if (run == text.size()) break;
    put('\r');
    put('\n');
    text.remove_prefix(run + 1);
  }
  if (failed_) used_ = 0;
}

bool TextWriter::flush() {
  drain();
  return !failed_;
}

}  // namespace vorsa
