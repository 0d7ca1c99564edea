#include "catlist/wrap_text.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>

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

// What fitting_run(at, end, room) gives, read off `blanks`, the blank bits from `at` on as
// blank_bits_ahead() gives them (bits behind the text set), with `reach` = min(room, end - at).
// The run ends at the first of two blanks in a row starting within the reach (the second of them
// may be the byte just behind it: the run then ends at the same blank either way), or else at
// the last blank, or end of text, at most `reach` bytes on.
// REQUIRES: bit 0 of `blanks` is set (`at` is a blank or the end of text), reach <= 62.
std::size_t fitting_run_in(std::uint64_t blanks, std::size_t reach) {
  const std::uint64_t pairs = blanks & (blanks >> 1) & ((std::uint64_t{1} << reach) - 1);
  if (pairs != 0) return static_cast<std::size_t>(std::countr_zero(pairs));
  const std::uint64_t ends = blanks & ((std::uint64_t{2} << reach) - 1);
  return static_cast<std::size_t>(63 - std::countl_zero(ends));
}

// The layout, into either kind of output, with `Window` bytes of blank bits looked at for a line.
template <std::ptrdiff_t Window, typename Out>
int lay_out_in(int start_column, std::string_view text, Out& out) {
  assert(start_column >= 1);
  out.clear();
  const std::string_view padding =
      kPadding.substr(0, static_cast<std::size_t>(std::min(start_column - 1, kMaxPadding)));
  const long longest_word = kLineWidth - start_column;
  constexpr std::ptrdiff_t window = Window;
  long column = start_column;  // where the next character goes

  const char* at = text.data();
  const char* const end = at + text.size();
  while (true) {
    while (at < end && *at == ' ') ++at;
    if (at == end) return 0;
    // The blanks of the window ahead: a word and the run behind it mostly lie within it, so both
    // are read off these bits; a word or a line longer than the window is looked for in the text.
    const std::uint64_t blanks = blank_bits_ahead(text.data(), at, end, window);
    const char* const word_end =
        blanks != 0 ? at + std::countr_zero(blanks) : find_any_of<' '>(at, end);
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
    const long room = kLineWidth + 1 - column;
    const std::size_t run =
        blanks != 0 && n + room < window
            ? fitting_run_in(blanks >> n, static_cast<std::size_t>(std::min(room, end - word_end)))
            : fitting_run(word_end, end, room);
    out.append(std::string_view(at, static_cast<std::size_t>(word_end - at) + run));
    column += static_cast<long>(run);
    at = word_end + run;
  }
}

// A word and the run behind it take at most kLineWidth + 1 - start_column bytes of the text, and
// the byte behind them tells where they end: the blank bits looked at for a line are that many,
// in whole sixteen-byte steps, and at most 64. Their number is known when compiling the layout,
// so that its steps are laid out one behind the other.
template <typename Out>
int lay_out(int start_column, std::string_view text, Out& out) {
  switch (std::clamp((kLineWidth + 2 - start_column + 15) / 16, 1, 4)) {
    case 1:
      return lay_out_in<16>(start_column, text, out);
    case 2:
      return lay_out_in<32>(start_column, text, out);
    case 3:
      return lay_out_in<48>(start_column, text, out);
    default:
      return lay_out_in<64>(start_column, text, out);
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
