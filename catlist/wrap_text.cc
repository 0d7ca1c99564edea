#include "catlist/wrap_text.h"

#include <algorithm>
#include <cassert>

#include "catlist/byte_scan.h"

namespace vorsa {
namespace {

constexpr std::string_view kPadding = "                                       ";
static_assert(kPadding.size() == kMaxPadding);

// `at` stands just behind a word placed on a line, with `room` characters left before the line
// would pass its end. Returns the length of the longest stretch from `at` made of words that each
// follow one blank and that all fit in `room`: copied as it stands, it is what placing those words
// one by one would give. 0 when the next word does not fit or does not follow a single blank.
std::size_t fitting_run(const char* at, const char* end, long room) {
  if (room < 2 || end - at < 2) return 0;  // a run takes a blank and a word at least
  const std::size_t reach =
      std::min(static_cast<std::size_t>(room), static_cast<std::size_t>(end - at));
  // A second blank in a row ends the run; the blank before it ends a word.
  const std::size_t pair = static_cast<std::size_t>(find_pair(at, at + reach, ' ') - at);
  if (pair < reach) return pair;
  // The run ends where a word ends: at the end of the text or before a blank, never on a blank.
  std::size_t length = reach;
  if (at + length < end && at[length] != ' ') {
    while (length > 0 && at[length - 1] != ' ') --length;  // the last word does not fit whole
  }
  if (length > 0 && at[length - 1] == ' ') --length;
  return length;
}

// The layout, into either kind of output.
template <typename Out>
int lay_out(int start_column, std::string_view text, Out& out) {
  assert(start_column >= 1);
  out.clear();
  const std::string_view padding =
      kPadding.substr(0, static_cast<std::size_t>(std::min(start_column - 1, kMaxPadding)));
  const long longest_word = kLineWidth - start_column;
  long column = start_column;  // where the next character goes

  const char* at = text.data();
  const char* const end = at + text.size();
  while (true) {
    while (at < end && *at == ' ') ++at;
    if (at == end) return 0;
    const char* word_end = find_any_of<' '>(at, end);
    const long n = word_end - at;
    if (n > longest_word) return -1;
    if (column + n > kLineWidth) {
      if constexpr (requires { out.break_line(padding); }) {
        out.break_line(padding);
      } else {
        out.append('\n');
        out.append(padding);
      }
      column = start_column;
    } else if (column != start_column) {
      out.append(' ');
      column += 1;
    }
    column += n;
    // Behind the word, every word within one blank of the one before goes on this line as long
    // as it fits: a word of length m still fits while column + m <= kLineWidth, that is while the
    // stretch " word ... word" is at most kLineWidth + 1 - column long.
    const std::size_t run = fitting_run(word_end, end, kLineWidth + 1 - column);
    out.append(std::string_view(at, static_cast<std::size_t>(word_end - at) + run));
    column += static_cast<long>(run);
    at = word_end + run;
  }
}

}  // namespace

int wrap_text(int start_column, std::string_view text, LaidOutText& out) {
  return lay_out(start_column, text, out);
}

int wrap_text(int start_column, std::string_view text, ListLayout& out) {
  assert(text.find('\n') == std::string_view::npos);
  return lay_out(start_column, text, out);
}

}  // namespace vorsa
