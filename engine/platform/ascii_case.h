// Case folding of the system's names: drive paths, file names, view and field names. Only the
// letters a-z fold, to A-Z; every other byte (digits, punctuation, bytes above 0x7F) stands for
// itself, whatever the host's locale, so that a name means the same on every host.
// Header-only; nothing here allocates or keeps state.
#pragma once

#include <string_view>

namespace vorsa {

// c with a-z folded to A-Z.
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when a and b are of one length and equal byte for byte after folding a-z.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace vorsa
