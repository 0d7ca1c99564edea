// Space accounting of a node: bytes in use, free bytes, the size of a run of entries, and
// whether a new entry fits beside a run. Layout: engine/index/node_format.h.
#include "engine/index/index_internal.h"

namespace vorsa {

namespace {

// Entries in the entry array: a branch without any child (entry_count -1) has none.
int entries_in_array(const std::uint8_t* node) { return node_count(node) < 0 ? 0 : node_count(node); }

}  // namespace

// A key must be at least one byte long: an empty key would take its neighbour's key offset
// and look shared. The limit is signed, so that block sizes 26 to 28 refuse every key.
int ix_key_fits(std::uint16_t key_length) {
  const int limit = static_cast<int>(ix_manager.block_size) - 28;
  return key_length >= 1 && static_cast<int>(key_length) <= limit ? 1 : 0;
}

int ix_node_used(const IndexHandle* h, const std::uint8_t* node) {
  return kNodeHeaderSize + entries_in_array(node) * node_entry_size(node) +
         (ix_file_block_size(h) - node_key_start(node));
}

int ix_node_free(const IndexHandle* h, const std::uint8_t* node) {
  return ix_file_block_size(h) - ix_node_used(h, node);
}

// Shared key copies inside the run are counted once: the run's key bytes go from the first
// entry's key to the end of the last entry's key.
int ix_range_bytes(const std::uint8_t* node, int s, int e) {
  if (s < 0) s = 0;
  if (e < s) return 0;
  return (e - s + 1) * node_entry_size(node) + entry_key_offset(node, e) + entry_key_length(node, e) -
         entry_key_offset(node, s);
}

int ix_range_fits(IndexHandle* h, const KeyRef& k, const std::uint8_t* node, int p, int s, int e) {
  bool shares = false;
  if (s <= e && s <= p && p <= e + 1) {
    shares = (p > s && ix_key_shares(h, k, node, p - 1)) || (p <= e && ix_key_shares(h, k, node, p));
  }
  int needed = node_entry_size(node) + (shares ? 0 : k.length);
  // A key that lands between two entries on one copy without sharing it (it compares equal
  // to them but is of another length) parts them: the entries before it get a copy of their
  // own (ix_insert_entry).
  if (!shares && s < p && p <= e && entry_key_offset(node, p - 1) == entry_key_offset(node, p))
    needed += entry_key_length(node, p);
  return ix_file_block_size(h) - kNodeHeaderSize - ix_range_bytes(node, s, e) >= needed ? 1 : 0;
}

}  // namespace vorsa
