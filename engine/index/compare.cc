// Key order: the default compare function and the full order of (key, record address).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Folds only the letters a to z; every other byte keeps its unsigned value.
constexpr std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> fold{};
  for (int c = 0; c < 256; ++c) fold[c] = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return fold;
}();

std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The first position from i on, below n, where a and b differ; n when there is none. Eight
// bytes are compared at a time, and where they differ the lowest differing byte of the two
// words is the first one (little-endian loads put the earlier byte lower).
int first_difference(const std::uint8_t* a, const std::uint8_t* b, int i, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t x = load8(a + i) ^ load8(b + i);
      if (x != 0) return i + std::countr_zero(x) / 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

// Bytes that are equal are equal folded too, so runs of equal bytes are skipped eight at a
// time and only bytes that differ are folded.
int ix_compare_default(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b,
                       std::uint16_t b_length) {
  if (a_length == 0) return b_length == 0 ? 0 : -1;
  if (b_length == 0) return 1;
  const int n = std::min(a_length, b_length);
  for (int i = first_difference(a, b, 0, n); i < n; i = first_difference(a, b, i + 1, n)) {
    const unsigned ca = kFold[a[i]];
    const unsigned cb = kFold[b[i]];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

// The handle's compare function decides; equal keys sort by signed record address.
int ix_compare_entry(IndexHandle* h, const KeyRef& k, const std::uint8_t* key, std::uint16_t length,
                     RecordAddress address) {
  const int c = h->compare(k.key, k.length, key, length);
  if (c != 0) return c < 0 ? -1 : 1;
  if (k.address < address) return -1;
  return k.address > address ? 1 : 0;
}

}  // namespace vorsa
