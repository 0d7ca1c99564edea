// The MS-DOS text files of catlist: a reader that hands out a catalogue in line pieces and a writer
// that stores line ends as CR LF.
//
// The catalogue arrives with CR LF line ends. TextReader drops every CR byte, treats a 0x1A byte as
// the end of the file, and delivers the text in pieces of at most 79 characters, exactly as an
// 80-byte line buffer (79 characters and a terminator) fills: a line feed stays at the end of the
// piece it ends, and a longer line comes as several pieces. TextWriter turns every line feed it is
// given into CR LF.
//
// Both move the file's bytes in large blocks on a thread of their own (ReadAhead, WriteBehind),
// so that the kernel's copying runs beside the conversion. Most catalogue lines are short and end
// in CR LF or LF inside a block: the reader hands such a line out where it lies in the block,
// with its CR overwritten by the line feed, and only builds a piece byte by byte for the rest (a
// line of 79 characters or more, a CR or NUL inside a line, a line that straddles two blocks).
//
// Ownership: the caller opens and closes the file descriptors; a reader or writer only uses them
// while it lives. A piece returned by TextReader::next_piece points into the reader and stays valid
// until the next call.
//
// Invariants:
//   1. A piece takes 1 to kPieceCapacity characters from the file, none of them a CR. Reason: an
//      80-byte line buffer with its terminator holds 79. Enforced by: the in-place path takes only
//      lines of at most kPieceCapacity - 1 characters with their line feed; build_piece() stops
//      copying at kPieceCapacity and skips CR.
//   2. A piece holds a line feed only as its last character. Enforced by: both paths stop behind
//      the first line feed.
//   3. A piece holds no NUL byte: its text ends at the first NUL, as a NUL-terminated line buffer
//      reads; the bytes behind the NUL, up to the piece's end, are lost. Enforced by: the in-place
//      path leaves a line with a NUL to build_piece(), which cuts the piece there.
//   4. Once the end of input has been seen (end of file, 0x1A or a read error), the reader reads
//      the descriptor no more. Enforced by: ReadAhead, which stops there.
//   5. The writer stores exactly the bytes it is given, with each line feed preceded by a CR, in the
//      order given, or reports a failure. Enforced by: write() translates, WriteBehind writes in
//      order, flush() reports.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "catlist/byte_scan.h"
#include "catlist/read_ahead.h"
#include "catlist/write_behind.h"

namespace vorsa {

class TextReader {
 public:
  // Characters in one piece: an 80-byte line buffer less its terminator.
  static constexpr std::size_t kPieceCapacity = 79;
  static constexpr char kEndOfFileMark = 0x1A;
  static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 18;

  // REQUIRES: fd is open for reading; block_size > 0.
  explicit TextReader(int fd, std::size_t block_size = kDefaultBlockSize);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Stores the next line piece in `piece` and returns true, or returns false at the end of input:
  // the end of the file, a 0x1A byte, or a read error (which ends the input like the end of the
  // file; read_failed() then tells it apart). A piece whose first byte is NUL is returned empty.
  bool next_piece(std::string_view& piece) {
    return take_whole_line(piece) || build_piece(piece);
  }

  bool read_failed() const { return input_.read_failed(); }

 private:
  // A whole line within the block: at most kPieceCapacity - 1 characters and a line end (LF or
  // CR LF) — at most this many bytes from the line's start to its line feed.
  static constexpr std::size_t kWholeLineBytes = kPieceCapacity + 1;

  // Hands out the line at the read position where it lies, if it is a whole line without CR or
  // NUL before its line end; false (and nothing read) otherwise.
  bool take_whole_line(std::string_view& piece) {
    char* const line = block_ + begin_;
    const std::size_t window = std::min(end_ - begin_, kWholeLineBytes);
    const char* stop = find_any_of<'\n', '\r', '\0'>(line, line + window);
    if (stop == line + window) return false;  // no line end in reach
    const std::size_t length = static_cast<std::size_t>(stop - line);
    if (length == kPieceCapacity) return false;  // a piece of its own before the line end
    std::size_t taken = length + 1;
    if (*stop == '\r') {
      if (begin_ + taken == end_ || stop[1] != '\n') return false;
      line[length] = '\n';
      ++taken;
    } else if (*stop != '\n') {
      return false;  // NUL
    }
    begin_ += taken;
    piece = std::string_view(line, length + 1);
    return true;
  }

  // Builds the next piece byte by byte across blocks; false at the end of input.
  bool build_piece(std::string_view& piece);
  // Takes the next block; false at the end of input.
  bool next_block();

  ReadAhead input_;
  char* block_ = nullptr;
  std::size_t begin_ = 0;  // next unread byte of block_
  std::size_t end_ = 0;    // one past the last byte of block_
  char piece_[kPieceCapacity];
};

class TextWriter {
 public:
  static constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 18;

  // REQUIRES: fd is open for writing; block_size >= 2.
  explicit TextWriter(int fd, std::size_t block_size = kDefaultBlockSize);
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Buffers `text` with every line feed written as CR LF. After a failed write to the file the
  // writer drops everything it is given.
  void write(std::string_view text);

  // Writes out everything buffered and waits until it is in the file. Returns false when any
  // write to the file has failed. Ends the writing: nothing written after it reaches the file.
  // Does not close the descriptor.
  bool flush();

  // True once a write to the file is known to have failed; that becomes known a block or two
  // after the failing data, and for certain at flush().
  bool failed() const { return output_.failed(); }

 private:
  // Copies `bytes` into the blocks, handing full blocks over.
  void append(const char* bytes, std::size_t size);
  // Hands the current block over and takes an empty one; false when the writing has ended.
  bool next_block();

  WriteBehind output_;
  char* block_ = nullptr;  // nullptr when there is none (before the first write, after a failure)
  std::size_t used_ = 0;
};

}  // namespace vorsa
