#include "catlist/text_stream.h"

#include <cassert>
#include <cstring>

namespace vorsa {

TextReader::TextReader(std::span<char> text)
    : next_(text.data()), end_(text.data() + text.size()) {
  assert(text.empty() || std::memchr(text.data(), kEndOfFileMark, text.size()) == nullptr);
}

// Copies bytes into the piece until it holds a line feed or kPieceCapacity characters, or the text
// ends. CR bytes are skipped and do not count. Runs of other bytes are found with one search and
// copied whole.
bool TextReader::build_piece(std::string_view& piece) {
  std::size_t length = 0;
  while (length < kPieceCapacity && next_ < end_) {
    const char* from = next_;
    const std::size_t span =
        std::min(static_cast<std::size_t>(end_ - next_), kPieceCapacity - length);
    const std::size_t run =
        static_cast<std::size_t>(find_any_of<'\n', '\r'>(from, from + span) - from);
    std::memcpy(piece_ + length, from, run);
    length += run;
    next_ += run;
    if (run == span) continue;

    const char c = from[run];
    ++next_;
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

void append_crlf(std::string& list, std::string_view text) {
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    if (lf == nullptr) {
      list.append(text);
      return;
    }
    const std::size_t run = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    list.append(text.data(), run);
    list.append("\r\n", 2);
    text.remove_prefix(run + 1);
  }
}

}  // namespace vorsa
