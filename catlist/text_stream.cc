#include "catlist/text_stream.h"

#include <cassert>
#include <cstring>

namespace vorsa {

TextReader::TextReader(int fd, std::size_t block_size)
    : input_(fd, block_size, kEndOfFileMark) {
  assert(block_size > 0);
}

bool TextReader::next_block() {
  const std::span<char> block = input_.next();
  block_ = block.data();
  begin_ = 0;
  end_ = block.size();
  return !block.empty();
}

// Copies bytes into the piece until it holds a line feed or kPieceCapacity characters, or the input
// ends. CR bytes are skipped and do not count. Runs of other bytes are found with one search and
// copied whole.
bool TextReader::build_piece(std::string_view& piece) {
  std::size_t length = 0;
  while (length < kPieceCapacity) {
    if (begin_ == end_ && !next_block()) break;
    const char* from = block_ + begin_;
    const std::size_t span = std::min(end_ - begin_, kPieceCapacity - length);
    const std::size_t run = static_cast<std::size_t>(find_any_of<'\n', '\r'>(from, from + span) - from);
    std::memcpy(piece_ + length, from, run);
    length += run;
    begin_ += run;
    if (run == span) continue;

    const char c = from[run];
    ++begin_;
    if (c == '\r') continue;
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

TextWriter::TextWriter(int fd, std::size_t block_size) : output_(fd, block_size) {
  assert(block_size >= 2);
}

bool TextWriter::next_block() {
  if (block_ != nullptr) output_.submit(used_);
  block_ = output_.next_block();
  used_ = 0;
  return block_ != nullptr;
}

void TextWriter::append(const char* bytes, std::size_t size) {
  while (size > 0) {
    if (block_ == nullptr || used_ == output_.block_size()) {
      if (!next_block()) return;
    }
    const std::size_t room = std::min(output_.block_size() - used_, size);
    std::memcpy(block_ + used_, bytes, room);
    used_ += room;
    bytes += room;
    size -= room;
  }
}

void TextWriter::write(std::string_view text) {
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    const std::size_t run =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data())
                      : text.size();
    append(text.data(), run);
    if (lf == nullptr) break;
    append("\r\n", 2);
    text.remove_prefix(run + 1);
  }
}

bool TextWriter::flush() {
  if (block_ != nullptr) {
    output_.submit(used_);
    block_ = nullptr;
    used_ = 0;
  }
  return output_.finish();
}

}  // namespace vorsa
