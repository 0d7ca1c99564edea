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

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "catlist/bounded_text.h"

namespace vorsa {

constexpr int kLineWidth = 80;
// Blanks that pad the start of a continuation line come from a run of this many.
constexpr int kMaxPadding = 39;
constexpr std::size_t kMaxLaidOutText = 9999;

using LaidOutText = BoundedText<kMaxLaidOutText>;

// A layout as the file list holds it: the characters wrap_text gives into a LaidOutText, with
// each line feed written as CR LF, and a CR LF behind the last line once end_line() is called.
// The limit of kMaxLaidOutText counts a line break as the one character it is in the layout, so
// the text is that of the LaidOutText with its line ends written out.
class ListLayout {
 public:
  void clear() {
    size_ = 0;
    room_ = kMaxLaidOutText;
  }
  void append(std::string_view text) {
    const std::size_t n = std::min(text.size(), room_);
    if (n == 0) return;  // an empty view may have no data at all
    // The counts are brought up to date before the copy: after the library call they would
    // have to be loaded from the object again.
    char* const to = chars_ + size_;
    size_ += n;
    room_ -= n;
    std::memcpy(to, text.data(), n);
  }
  void append(char c) {
    if (room_ == 0) return;
    if (c == '\n') chars_[size_++] = '\r';
    chars_[size_++] = c;
    --room_;
  }
  // A line break and the blanks that start the next line, as append('\n') and append(padding)
  // give them, in one step when they fit.
  void break_line(std::string_view padding) {
    if (room_ <= padding.size()) {
      append('\n');
      append(padding);
      return;
    }
    chars_[size_] = '\r';
    chars_[size_ + 1] = '\n';
    std::memcpy(chars_ + size_ + 2, padding.data(), padding.size());
    size_ += 2 + padding.size();
    room_ -= 1 + padding.size();
  }
  // Closes the last line, outside the limit.
  void end_line() {
    chars_[size_++] = '\r';
    chars_[size_++] = '\n';
  }
  std::string_view view() const { return {chars_, size_}; }

 private:
  std::size_t size_ = 0;
  std::size_t room_ = kMaxLaidOutText;  // characters of the layout still taken
  char chars_[2 * kMaxLaidOutText + 2];  // every character a line break at worst, and a line end
};

// Lays `text` out from `start_column` (1-based) into `out`. Words are runs of characters other
// than the blank (0x20); tabs and every other byte belong to words. Returns 0 when every word was
// placed, or -1 at the first word longer than kLineWidth - start_column, with `out` holding the
// layout of the words before it.
// REQUIRES: start_column >= 1.
int wrap_text(int start_column, std::string_view text, LaidOutText& out);
// The same layout written as the list holds it. REQUIRES: `text` holds no line feed.
int wrap_text(int start_column, std::string_view text, ListLayout& out);

}  // namespace vorsa
