// Fuzz target: word wrapping. The first byte gives the start column (1 to 80), the rest is the
// text. Beside memory safety it checks what wrapping promises: no line past column 80, never
// more than the laid-out limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catlist/wrap_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  int start_column = 1 + data[0] % vorsa::kLineWidth;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static vorsa::LaidOutText out;  // large: kept out of the fuzzer's stack
  vorsa::wrap_text(start_column, text, out);
  if (out.size() > vorsa::kMaxLaidOutText) std::abort();
  // The first line begins at the start column; every further line at column 1.
  std::size_t column = static_cast<std::size_t>(start_column) - 1;
  for (char c : out.view()) {
    if (c == '\n') {
      column = 0;
      continue;
    }
    if (++column > static_cast<std::size_t>(vorsa::kLineWidth)) std::abort();
  }
  return 0;
}
