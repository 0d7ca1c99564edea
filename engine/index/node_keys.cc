// Key equality between a KeyRef and stored entries, and the sharing of key bytes between
// equal neighbours. Equality is the handle's compare function alone; record addresses play
// no part. Only equal keys of one length share a copy: every entry on a copy then reads
// exactly the copy's bytes, and the key area stays packed as its entries say. (A compare
// function may find keys of different lengths equal; a longer key on a shorter copy would
// read past it.)
#include "engine/index/index_internal.h"

namespace vorsa {

int ix_key_shared(const std::uint8_t* node, int i) {
  const std::uint16_t offset = entry_key_offset(node, i);
  if (i > 0 && entry_key_offset(node, i - 1) == offset) return 1;
  if (i < node_count(node) - 1 && entry_key_offset(node, i + 1) == offset) return 1;
  return 0;
}

int ix_same_key(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int i) {
  return h->compare(k.key, k.length, entry_key(node, i), entry_key_length(node, i)) == 0 ? 1 : 0;
}

int ix_key_shares(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int i) {
  return k.length == entry_key_length(node, i) && ix_same_key(h, k, node, i) == 1 ? 1 : 0;
}

// Entry p is asked first, so a new entry placed before an equal key shares that key's copy.
int ix_same_key_near(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p,
                     std::uint16_t* key_offset) {
  if (p < node_count(node) && ix_key_shares(h, k, node, p)) {
    *key_offset = entry_key_offset(node, p);
    return 1;
  }
  if (p > 0 && ix_key_shares(h, k, node, p - 1)) {
    *key_offset = entry_key_offset(node, p - 1);
    return 1;
  }
  return 0;
}

int ix_duplicate_refused(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p) {
  if (p < node_count(node) && ix_same_key(h, k, node, p)) return k.duplicates_allowed == 0 ? 1 : 0;
  if (p > 0 && ix_same_key(h, k, node, p - 1)) return k.duplicates_allowed == 0 ? 1 : 0;
  return 0;
}

int ix_entries_same_key(IndexHandle* h, const std::uint8_t* node1, int i, const std::uint8_t* node2, int j) {
  if (entry_key_length(node1, i) != entry_key_length(node2, j)) return 0;
  return h->compare(entry_key(node1, i), entry_key_length(node1, i), entry_key(node2, j),
                    entry_key_length(node2, j)) == 0
             ? 1
             : 0;
}

}  // namespace vorsa
