// Key replacement: one entry of an index, a (key, record address) pair, becomes another pair
// in one call. Pairs equal in the tree's order change nothing; a new pair that belongs in
// the old pair's leaf and fits there replaces it in place; otherwise the old pair is deleted
// and the new one inserted. In every way the calling handle's cursor, when it stood on the
// old entry, ends on the entry that followed it.

#include "engine/index/index_internal.h"

namespace vorsa {

// The descent of a search, without moving any cursor. Returns 2 with the pair's leaf and
// position when the pair is in the tree, 3 with the leaf and the position where it would go
// when not, -1 with (20, 19) for an empty tree, (20, 6) / (20, 9) when a node is not got or
// not released, (20, 22) when a node on the way is damaged.
int ix_locate(IndexHandle* h, const KeyRef& k, std::int32_t* leaf, int* position) {
  std::int32_t block = h->file->root_block;
  if (block == 0) return ix_fail(20, 19);
  for (int depth = 1;; ++depth) {
    std::uint8_t* node = ix_get_node(h, block);
    if (node == nullptr) return ix_fail(20, 6);
    // A leaf lies tree_height levels down; a longer or shorter way, or a block without a
    // child, is damage.
    const bool misplaced_leaf = node_is_leaf(node) && depth != h->file->tree_height;
    if (misplaced_leaf ||
        (!node_is_leaf(node) && (depth >= h->file->tree_height || node_leftmost(node) == kFreeMark))) {
      ix_release_clean(h, node);
      return ix_fail(20, kCauseNodeDamaged);
    }
    const NodeSearch s = ix_node_search(h, k, node);
    const bool leaf_node = node_is_leaf(node);
    std::int32_t next = 0;
    if (!leaf_node) next = node_child_at(node, s.outcome == 0 ? s.position : s.position - 1);
    if (ix_release_clean(h, node) != 1) return ix_fail(20, 9);
    if (leaf_node) {
      *leaf = block;
      *position = s.position;
      return s.outcome == 0 ? IX_FOUND : IX_NOT_FOUND;
    }
    block = next;
  }
}

namespace {

// Inserts the new pair after the old one has left the tree. Whether an equal key refuses the new
// pair was decided before anything changed, at the new pair's place; it is not asked again
// here: the deletion may have merged leaves and brought an equal key next to that place, and a
// refusal now would leave the old pair gone under a status that says nothing changed.
int insert_decided(IndexHandle* h, const KeyRef& new_pair) {
  return ix_insert(h, new_pair.key, new_pair.length, new_pair.address, 1);
}

// Old and new pair are equal in the tree's order: nothing is written; the calling handle's
// cursor steps on when it stands on that entry. 1, or -1 ((20, 21) the pair is not in the
// tree, else the pair of the locate or of the step). The pair is located by a descent from the
// root even when the cursor's own entry is the pair: the descent's reads, the pool's order
// and a failure on the way are what a caller sees of this step.
int replace_equal(IndexHandle* h, const KeyRef& old_pair) {
  if (h->cursor_state != IX_ON_ENTRY) return 1;
  std::int32_t leaf = 0;
  int position = 0;
  const int found = ix_locate(h, old_pair, &leaf, &position);
  if (found == -1) return -1;
  if (found != IX_FOUND) return ix_fail(20, 21);
  if (h->cursor_block == leaf && h->cursor_index == position && ix_step_next(h) == -1) return -1;
  return 1;
}

// Old and new pair differ. The new pair's leaf D is pinned while it is searched and, when
// the old pair lies in D as well, while the old entry leaves it and the new one goes in in
// place. Every way through the whole tree (the deletion of an old pair in another leaf, the
// insertion of a new pair that no longer fits in D) runs with D released, so that it has the
// whole pool: holding D across them would need one buffer more than the smallest pool has,
// and a pool that runs dry half way through a change leaves a damaged tree.
int replace_different(IndexHandle* h, const KeyRef& old_pair, const KeyRef& new_pair) {
  std::int32_t d_block = 0;
  int d = 0;
  if (ix_locate(h, new_pair, &d_block, &d) != IX_NOT_FOUND) return ix_fail(21, 18);
  std::uint8_t* node = ix_get_node(h, d_block);
  if (node == nullptr) return ix_fail(20, 6);
  if (ix_duplicate_refused(h, new_pair, node, d) == 1) {
    ix_release_clean(h, node);
    return ix_fail(21, 17);
  }
  std::int32_t o_block = 0;
  int o = 0;
  const int found = ix_locate(h, old_pair, &o_block, &o);
  if (found != IX_FOUND) {
    ix_release_clean(h, node);
    return found == -1 ? -1 : ix_fail(20, 21);
  }

  if (o_block != d_block) {
    const int released = ix_release_clean(h, node);
    if (ix_delete(h, old_pair.key, old_pair.length, old_pair.address) != 1) {
      ix_last_op = 16;
      return -1;
    }
    const int r = insert_decided(h, new_pair);
    ix_last_op = 16;
    if (r != 1) return -1;
    return released == 1 ? 1 : ix_fail(21, 9);
  }

  ix_remove_with_cursors(h, d_block, node, o);
  if (o < d) --d;
  if (ix_range_fits(h, new_pair, node, d, 0, node_count(node) - 1) == 1) {
    const int r = ix_insert_with_cursors(h, new_pair, d_block, node, d);
    // D changed when the old entry left it, also when the insertion failed afterwards.
    const int released = ix_release_changed(h, node);
    if (r != 1) return -1;
    return released == 1 ? 1 : ix_fail(21, 8);
  }
  // D lost the old entry: it goes back to the cache as changed before the insertion descends.
  const int released = ix_release_changed(h, node);
  const int r = insert_decided(h, new_pair);
  ix_last_op = 16;
  if (r != 1) return -1;
  return released == 1 ? 1 : ix_fail(21, 8);
}

}  // namespace

// Public: 1 when the tree holds the new pair instead of the old one (or they are equal), -1
// on failure with the pair set, except for a new key that cannot be inserted (no pair). There is no
// undo: when the insertion fails after the old pair left, neither pair is in the tree.
int ix_replace(IndexHandle* h, const void* old_key, std::uint16_t old_length, RecordAddress old_address,
               const void* new_key, std::uint16_t new_length, RecordAddress new_address,
               std::int16_t duplicates_allowed) {
  ix_last_op = 16;
  if (!ix_check_handle(h)) return -1;
  // A new key that ix_insert would refuse (too long for the configured block size or for
  // the file's own, or empty) is refused here before the old pair leaves the tree.
  if (ix_key_fits(new_length) != 1 || new_length == 0 || new_length > ix_file_block_size(h) - 28) return -1;
  const KeyRef old_pair{static_cast<const std::uint8_t*>(old_key), old_length, old_address, 1, 0};
  const KeyRef new_pair{static_cast<const std::uint8_t*>(new_key), new_length, new_address, duplicates_allowed, 0};
  if (ix_compare_entry(h, old_pair, new_pair.key, new_pair.length, new_pair.address) == 0)
    return replace_equal(h, old_pair);
  return replace_different(h, old_pair, new_pair);
}

}  // namespace vorsa
