// Word wrapping of an entry's text into the 80 columns of the file list.
//
// wrap_text lays a text out as lines of at most kLineWidth columns. The first word stands at the
// start column and so does the text of every further line, whose start is padded with blanks; the
// caller has already written whatever stands in the columns before. Lines are joined by a line feed,
// with none after the last.
//
// Words that follow each other with one blank between them, as most words of a description do,
// stand on the line exactly as in the text; the layout copies such a run of words in one piece,
// up to the last word that still fits, instead of word by word.
//
// Ownership: the text is only read; the caller owns the output, which wrap_text empties and fills.
//
// Invariants:
//   1. No line of the output reaches past column kLineWidth. Reason: a word is placed behind the
//      previous one only when it ends in column kLineWidth at the latest, and a word too long for a
//      line of its own stops the layout. Enforced by: the length checks in wrap_text() and in
//      fitting_run(), which takes a run only as far as its last word fits.
//   2. The output never holds more than kMaxLaidOutText characters; what would pass the limit is
//      dropped, and the output stays a prefix of the full layout. Reason: the list's entry buffer
//      holds 9,999 characters. Enforced by: the output is a BoundedText of that capacity.
#pragma once

#include <cstddef>
#include <string_view>

#include "catlist/bounded_text.h"

namespace vorsa {

constexpr int kLineWidth = 80;
// Blanks that pad the start of a continuation line come from a run of this many.
constexpr int kMaxPadding = 39;
constexpr std::size_t kMaxLaidOutText = 9999;

using LaidOutText = BoundedText<kMaxLaidOutText>;

// Lays `text` out from `start_column` (1-based) into `out`. Words are runs of characters other
// than the blank (0x20); tabs and every other byte belong to words. Returns 0 when every word was
// placed, or -1 at the first word longer than kLineWidth - start_column, with `out` holding the
// layout of the words before it.
// REQUIRES: start_column >= 1.
int wrap_text(int start_column, std::string_view text, LaidOutText& out);

}  // namespace vorsa
