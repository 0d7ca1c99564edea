// The MS-DOS text files of catlist: a reader that hands out a catalogue in line pieces and a writer
// that stores line ends as CR LF.
//
// The catalogue arrives with CR LF line ends. TextReader drops every CR byte, treats a 0x1A byte as
// the end of the file, and delivers the text in pieces of at most 79 characters, exactly as an
// 80-byte line buffer (79 characters and a terminator) fills: a line feed stays at the end of the
// piece it ends, and a longer line comes as several pieces. TextWriter turns every line feed it is
// given into CR LF. Both read and write through one large buffer each, so that a catalogue of any
// size streams through at the speed of the underlying file.
//
// Ownership: the caller opens and closes the file descriptors; a reader or writer only uses them
// while it lives. A piece returned by TextReader::next_piece points into the reader and stays valid
// until the next call.
//
// Invariants:
//   1. A piece takes 1 to kPieceCapacity characters from the file, none of them a CR. Reason: an
//      80-byte line buffer with its terminator holds 79. Enforced by: next_piece stops copying at
//      kPieceCapacity and skips CR.
//   2. A piece holds a line feed only as its last character. Enforced by: next_piece stops behind
//      the first line feed it copies.
//   3. A piece holds no NUL byte: its text ends at the first NUL, as a NUL-terminated line buffer
//      reads; the bytes behind the NUL, up to the piece's end, are lost. Enforced by: next_piece.
//   4. Once the end of input has been seen (end of file, 0x1A or a read error), the reader reads
//      the descriptor no more. Enforced by: the ended_ flag, set once and never cleared.
//   5. The writer stores exactly the bytes it is given, with each line feed preceded by a CR, in the
//      order given, or reports a failure. Enforced by: write() translates and flush() reports.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vorsa {

class TextReader {
 public:
  // Characters in one piece: an 80-byte line buffer less its terminator.
  static constexpr std::size_t kPieceCapacity = 79;
  static constexpr char kEndOfFileMark = 0x1A;
  static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 18;

  // REQUIRES: fd is open for reading; buffer_size > 0.
  explicit TextReader(int fd, std::size_t buffer_size = kDefaultBufferSize);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Stores the next line piece in `piece` and returns true, or returns false at the end of input:
  // the end of the file, a 0x1A byte, or a read error (which ends the input like the end of the
  // file; read_failed() then tells it apart). A piece whose first byte is NUL is returned empty.
  bool next_piece(std::string_view& piece);

  bool read_failed() const { return read_failed_; }

 private:
  // Refills the buffer; false (and the input ended) at end of file or on a read error.
  bool fill();

  int fd_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;  // next unread byte of buffer_
  std::size_t end_ = 0;    // one past the last valid byte of buffer_
  bool ended_ = false;
  bool read_failed_ = false;
  char piece_[kPieceCapacity];
};

class TextWriter {
 public:
  static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 18;

  // REQUIRES: fd is open for writing; buffer_size >= 2.
  explicit TextWriter(int fd, std::size_t buffer_size = kDefaultBufferSize);
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Buffers `text` with every line feed written as CR LF. After a failed write to the file the
  // writer drops everything it is given; failed() tells so.
  void write(std::string_view text);

  // Writes out everything buffered. Returns false when any write to the file has failed, now or
  // earlier. Does not close the descriptor.
  bool flush();

  bool failed() const { return failed_; }

 private:
  void put(char c);
  void drain();

  int fd_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace vorsa
