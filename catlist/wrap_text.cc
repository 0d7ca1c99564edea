#include "catlist/wrap_text.h"

#include <algorithm>
#include <cassert>

namespace vorsa {
namespace {

// Appends to `out`, dropping whatever would pass kMaxLaidOutText.
void append_bounded(std::string& out, std::string_view piece) {
  const std::size_t room = kMaxLaidOutText - out.size();
  out.append(piece.substr(0, room));
}

constexpr std::string_view kPadding = "                                       ";
static_assert(kPadding.size() == kMaxPadding);

}  // namespace

int wrap_text(int start_column, std::string_view text, std::string& out) {
  assert(start_column >= 1);
  out.clear();
  const std::string_view padding =
      kPadding.substr(0, static_cast<std::size_t>(std::min(start_column - 1, kMaxPadding)));
  const long longest_word = kLineWidth - start_column;
  long column = start_column;  // where the next character goes

  std::size_t at = 0;
  while (true) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return 0;
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    at = end;

    const long n = static_cast<long>(word.size());
    if (n > longest_word) return -1;
    if (column + n > kLineWidth) {
      append_bounded(out, "\n");
      append_bounded(out, padding);
      column = start_column;
    } else if (column != start_column) {
      append_bounded(out, " ");
      column += 1;
    }
    append_bounded(out, word);
    column += n;
  }
}

}  // namespace vorsa
