// The MS-DOS text of catlist: a reader that hands out catalogue text in line pieces, and the
// writing of line ends as CR LF.
//
// The catalogue arrives with CR LF line ends. TextReader drops every CR byte and delivers the text
// in pieces of at most 79 characters, exactly as an 80-byte line buffer (79 characters and a
// terminator) fills: a line feed stays at the end of the piece it ends, and a longer line comes as
// several pieces. The text it reads is in memory and already ends where the catalogue's first
// 0x1A ends it (the caller reads the file; see parallel_conversion.h). Most lines are short and
// end in CR LF or LF: the reader hands such a line out where it lies, with its CR overwritten by
// the line feed, and builds a piece byte by byte only for the rest (a line of 79 characters or
// more, a CR or NUL inside a line). append_crlf() writes list text with CR LF line ends.
//
// Ownership: the caller owns the text, which the reader may change while it reads it. A piece
// returned by TextReader::next_piece points into the text or the reader and stays valid until
// the next call.
//
// Invariants:
//   1. A piece takes 1 to kPieceCapacity characters from the text, none of them a CR. Reason: an
//      80-byte line buffer with its terminator holds 79. Enforced by: the in-place path takes only
//      lines of at most kPieceCapacity - 1 characters with their line feed; build_piece() stops
//      copying at kPieceCapacity and skips CR.
//   2. A piece holds a line feed only as its last character. Enforced by: both paths stop behind
//      the first line feed.
//   3. A piece holds no NUL byte: its text ends at the first NUL, as a NUL-terminated line buffer
//      reads; the bytes behind the NUL, up to the piece's end, are lost. Enforced by: the in-place
//      path leaves a line with a NUL to build_piece(), which cuts the piece there.
//   4. The pieces depend only on where reading starts: text that starts where a piece starts gives
//      the pieces the whole catalogue gives from there. Enforced by: a piece ends only behind a
//      line feed or at its capacity, both counted from the piece's own start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "catlist/byte_scan.h"

namespace vorsa {

class TextReader {
 public:
  // Characters in one piece: an 80-byte line buffer less its terminator.
  static constexpr std::size_t kPieceCapacity = 79;
  static constexpr char kEndOfFileMark = 0x1A;

  // Reads `text`, catalogue text that holds no 0x1A.
  explicit TextReader(std::span<char> text);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Stores the next line piece in `piece` and returns true, or returns false at the end of the
  // text. A piece whose first byte is NUL is returned empty.
  bool next_piece(std::string_view& piece) {
    return take_whole_line(piece) || build_piece(piece);
  }

 private:
  // A whole line: at most kPieceCapacity - 1 characters and a line end (LF or CR LF). The first
  // byte of its line end lies within this many bytes of the line's start, and a line of
  // kPieceCapacity characters or more has none there.
  static constexpr std::size_t kLineEndReach = kPieceCapacity;

  // Hands out the line at the read position where it lies, if it is a whole line without CR or
  // NUL before its line end; false (and nothing read) otherwise.
  bool take_whole_line(std::string_view& piece) {
    char* const line = next_;
    const std::size_t window = std::min(static_cast<std::size_t>(end_ - next_), kLineEndReach);
    // The bytes looked for are control characters below 0x10, which a line holds hardly ever
    // otherwise; the search for those is cheaper, and only when it stops at another (a tab, a
    // page break) does the exact search go on from there.
    // Mostly the text goes on for the whole reach, whose length is then known when compiling.
    const char* stop = window == kLineEndReach ? find_low_control_in<kLineEndReach>(line)
                                               : find_low_control(line, line + window);
    if (stop == line + window) return false;  // no line end in reach
    // Mostly the line ends in CR LF: that way through is tested first and laid out straight.
    if (*stop != '\r') [[unlikely]] {
      if (*stop != '\n' && *stop != '\0') {
        stop = find_any_of<'\n', '\r', '\0'>(stop + 1, line + window);
        if (stop == line + window) return false;
      }
      if (*stop == '\0') return false;
      if (*stop == '\n') {
        const std::size_t length = static_cast<std::size_t>(stop - line);
        next_ += length + 1;
        piece = std::string_view(line, length + 1);
        return true;
      }
    }
    if (stop + 1 == end_ || stop[1] != '\n') return false;
    const std::size_t length = static_cast<std::size_t>(stop - line);
    line[length] = '\n';
    next_ += length + 2;
    piece = std::string_view(line, length + 1);
    return true;
  }

  // Builds the next piece byte by byte; false at the end of the text.
  bool build_piece(std::string_view& piece);

  // The read position and the text's end are kept as pointers: a line taken in place then costs
  // no additions to find its bytes.
  char* next_;        // the next unread byte of the text
  char* const end_;   // just behind the text
  char piece_[kPieceCapacity];
};

// Appends `text` to `list` with every line feed written as CR LF.
void append_crlf(std::string& list, std::string_view text);

}  // namespace vorsa
