// Key order: the default compare function and the full order of (key, record address).
#include <algorithm>
#include <array>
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

}  // namespace

// Bytes that are equal are equal folded too, so runs of equal bytes are skipped eight at a
// time and only bytes that differ are folded.
int ix_compare_default(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b,
                       std::uint16_t b_length) {
  if (a_length == 0) return b_length == 0 ? 0 : -1;
  if (b_length == 0) return 1;
  const int n = std::min(a_length, b_length);
  int i = 0;
  while (i < n) {
    while (i + 8 <= n && load8(a + i) == load8(b + i)) i += 8;
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) break;
    const unsigned ca = kFold[a[i]];
    const unsigned cb = kFold[b[i]];
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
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
