// Word wrapping of an entry's text into the 80 columns of the file list.
//
// wrap_text lays a text out as lines of at most kLineWidth columns. The first word stands at the
// start column and so does the text of every further line, whose start is padded with blanks; the
// caller has already written whatever stands in the columns before. Lines are joined by a line feed,
// with none after the last.
//
// Ownership: the text is only read; the caller owns the output string, which wrap_text empties and
// fills. Its capacity is kept, so laying out one entry after another allocates nothing once the
// string has grown to kMaxLaidOutText.
//
// Invariants:
//   1. No line of the output reaches past column kLineWidth. Reason: a word is placed behind the
//      previous one only when it ends in column kLineWidth at the latest, and a word too long for a
//      line of its own stops the layout. Enforced by: the length checks in wrap_text().
//   2. The output never holds more than kMaxLaidOutText characters; what would pass the limit is
//      dropped, and the output stays a prefix of the full layout. Reason: the list's entry buffer
//      holds 9,999 characters. Enforced by: every character goes through one bounded append.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorsa {

constexpr int kLineWidth = 80;
// Blanks that pad the start of a continuation line come from a run of this many.
constexpr int kMaxPadding = 39;
constexpr std::size_t kMaxLaidOutText = 9999;

// Lays `text` out from `start_column` (1-based) into `out`. Words are runs of characters other
// than the blank (0x20); tabs and every other byte belong to words. Returns 0 when every word was
// placed, or -1 at the first word longer than kLineWidth - start_column, with `out` holding the
// layout of the words before it.
// REQUIRES: start_column >= 1.
int wrap_text(int start_column, std::string_view text, std::string& out);

}  // namespace vorsa
