// Key order: the default compare function and the full order of (key, record address).
#include <algorithm>

#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Folds only the letters a to z; every other byte keeps its unsigned value.
unsigned fold(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned>(c - 'a' + 'A') : c; }

}  // namespace

int ix_compare_default(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b,
                       std::uint16_t b_length) {
  if (a_length == 0) return b_length == 0 ? 0 : -1;
  if (b_length == 0) return 1;
  const int n = std::min(a_length, b_length);
  for (int i = 0; i < n; ++i) {
    const unsigned ca = fold(a[i]);
    const unsigned cb = fold(b[i]);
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
