// Test support for the host file layer's tests: file contents made to a pattern, and what a
// read of such a file must return.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vorsa::testing {

// `size` bytes that differ from position to position (and from seed to seed).
inline std::vector<unsigned char> byte_pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + seed);
  return bytes;
}

// What a read of n bytes at pos returns from a file holding `bytes`: short at its end, nothing
// past it.
inline std::vector<unsigned char> expected_read(const std::vector<unsigned char>& bytes, std::size_t pos,
                                                std::size_t n) {
  if (pos >= bytes.size()) return {};
  const std::size_t end = std::min(bytes.size(), pos + n);
  return {bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(end)};
}

}  // namespace vorsa::testing
