// Cutting a catalogue into parts that can be converted side by side.
//
// A product line starts the entry text and the state afresh, so a part of the catalogue that
// begins with one can be converted without the parts before it; only the file name, size and
// date carry over (see Converter). find_cut() chooses where a buffer full of catalogue text ends
// its part, leaving the rest for the next: before the last product line within reach of the
// buffer's end; failing that (a very long description), behind the last line end within reach;
// failing that (a very long line), behind the last piece that ends in the buffer. The two
// fallbacks give a part that continues the one before it, which is converted after it, from the
// state it ended in.
//
// Invariants:
//   1. A cut falls where a line piece begins, so the parts give the pieces the whole catalogue
//      gives. Reason: the buffer begins where a piece begins, and a cut is behind a line feed or
//      behind a piece counted from the buffer's start. Enforced by: find_cut().
//   2. A cut before a product line is made only where the line, read as a piece, is handled as a
//      product line. Enforced by: the line is taken whole, short and plain, and tested with
//      Converter::begins_product.
//   3. Dropping CR bytes changes no piece: the reader drops every CR anyway. find_cut() removes
//      them only when it must count pieces, so that a buffer of CRs still moves on.
#pragma once

#include <cstddef>

namespace vorsa {

struct Cut {
  std::size_t at = 0;           // the part is the buffer's first `at` bytes
  bool before_product = false;  // the rest begins with a product line
};

// Chooses the cut for a full buffer of `size` bytes that begins where a piece begins and is not
// the catalogue's end; it leaves fewer than `reach` bytes behind it. May drop CR bytes from the
// buffer, making `size` smaller.
// REQUIRES: size > 0; reach >= TextReader::kPieceCapacity.
Cut find_cut(char* bytes, std::size_t& size, std::size_t reach);

}  // namespace vorsa
