#include "catlist/catalogue_parts.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>

#include "catlist/converter.h"
#include "catlist/text_stream.h"

namespace vorsa {
namespace {

// Whether the line at `line` (up to `end`) is a whole short line without CR or NUL before its
// line end that is handled as a product line.
bool is_product_line(const char* line, const char* end) {
  constexpr std::size_t kMost = TextReader::kPieceCapacity - 1;
  const char* const limit = std::min(end, line + kMost + 2);  // the characters, CR and LF
  const char* stop = find_any_of<'\n', '\r', '\0'>(line, limit);
  std::size_t length = static_cast<std::size_t>(stop - line);
  if (stop == limit || length > kMost) return false;
  if (*stop == '\r' && !(stop + 1 < end && stop[1] == '\n')) return false;
  if (*stop == '\0') return false;
  char piece[TextReader::kPieceCapacity];
  std::memcpy(piece, line, length);
  piece[length++] = '\n';
  return Converter::begins_product(std::string_view(piece, length));
}

}  // namespace

Cut find_cut(char* bytes, std::size_t& size, std::size_t reach) {
  assert(size > 0);
  assert(reach >= TextReader::kPieceCapacity);
  const std::size_t nearest = size > reach ? size - reach : 0;
  // Line starts within reach, from the last one back.
  std::size_t last_line_start = 0;
  for (std::size_t line_start = size; line_start > nearest; --line_start) {
    if (bytes[line_start - 1] != '\n') continue;
    if (last_line_start == 0) last_line_start = line_start;
    if (line_start < size && is_product_line(bytes + line_start, bytes + size)) {
      return {line_start, true};
    }
  }
  if (last_line_start != 0) return {last_line_start, false};

  // No line end within reach: count pieces, with the CRs (which do not count) dropped.
  char* const end = std::remove(bytes, bytes + size, '\r');
  size = static_cast<std::size_t>(end - bytes);
  std::size_t boundary = 0;
  std::size_t in_piece = 0;
  for (std::size_t i = 0; i < size; ++i) {
    ++in_piece;
    if (bytes[i] == '\n' || in_piece == TextReader::kPieceCapacity) {
      in_piece = 0;
      boundary = i + 1;
    }
  }
  return {boundary, false};
}

}  // namespace vorsa
