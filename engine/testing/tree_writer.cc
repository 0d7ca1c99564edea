/*
 * Builds an index file as bytes, from the leaves up. Sorted entries are cut into runs, each run is
 * laid out as one block, and the first item of each run becomes an item of the level above, until
 * a single node is left as the root. The header in block 0 is filled in and sealed last, because
 * it names the root, the outer leaves and the last block. Entries must arrive in the order of the
 * shape's compare, since build_tree does not sort them.
 */
#include "engine/testing/tree_writer.h"

#include <algorithm>
#include <cassert>
#include <fstream>
#include <stdexcept>

#include "engine/index/node_format.h"
#include "engine/testing/index_files.h"

namespace vorsa::testing {

namespace {

CompareFunction or_default(CompareFunction compare) { return compare != nullptr ? compare : ix_compare_default; }

bool same_key(CompareFunction compare, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  return compare(a.data(), static_cast<std::uint16_t>(a.size()), b.data(), static_cast<std::uint16_t>(b.size())) == 0;
}

// Bytes that entry i adds to a node being filled whose last entry is `previous`.
int entry_cost(int entry_size, const NodeEntry& e, const NodeEntry* previous, CompareFunction compare) {
  // Equal keys are stored once per node, so only the first of a run pays for its bytes. This has
  // to match the sharing in layout_node.
  const bool shares = previous != nullptr && same_key(compare, previous->key, e.key);
  return entry_size + (shares ? 0 : static_cast<int>(e.key.size()));
}

// Cuts one level into runs of items, each run one node. A leaf run is at least one entry; a
// branch run at least two children (leftmost and one entry) when two remain.
std::vector<std::pair<std::size_t, std::size_t>> cut_level(const std::vector<NodeEntry>& items, bool leaf,
                                                           const TreeShape& shape, CompareFunction compare) {
  const int entry_size = leaf ? kLeafEntrySize : kBranchEntrySize;
  const int space = shape.block_size - kNodeHeaderSize;
  const int target = std::max(1, static_cast<int>(space * shape.fill));
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < items.size()) {
    const std::size_t begin = i;
    // A branch's first item becomes its leftmost child and takes no entry.
    if (!leaf) ++i;
    int used = 0;
    int entries = 0;
    const NodeEntry* previous = nullptr;
    while (i < items.size()) {
      const int cost = entry_cost(entry_size, items[i], previous, compare);
      const bool first = entries == 0;
      const bool over_target = used + cost > target;
      const bool over_count = shape.max_entries > 0 && entries >= shape.max_entries;
      // The first entry is taken even over the target, or a large key in a leaf would keep the
      // loop from advancing. With a target of 40 and entries costing 15, the third would bring 45,
      // so the run closes with two. A max_entries of 0 sets no limit.
      if (!first && (over_target || over_count)) break;
      assert(used + cost <= space);
      used += cost;
      ++entries;
      previous = &items[i];
      ++i;
    }
    // When a single item is left for a branch, this run holds just its leftmost child and no
    // entries.
    runs.emplace_back(begin, i);
  }
  return runs;
}

void put_header(std::vector<std::uint8_t>& b, const IndexHeader& h) {
  // The fields take bytes 0 to 23 without gaps; the check value that seal() reads back follows at
  // 24.
  put_i16(&b[0], h.block_size);
  put_i32(&b[2], h.root_block);
  put_i32(&b[6], h.last_block);
  put_i32(&b[10], h.first_leaf);
  put_i32(&b[14], h.last_leaf);
  put_i32(&b[18], h.free_head);
  put_i16(&b[22], h.tree_height);
}

}  // namespace

TreeEntry tree_entry(std::string_view key, RecordAddress address) {
  return TreeEntry{std::vector<std::uint8_t>(key.begin(), key.end()), address};
}

// Use the compare that the TreeShape will carry, or the entries reach build_tree in the wrong
// order.
void sort_entries(std::vector<TreeEntry>& entries, CompareFunction compare) {
  compare = or_default(compare);
  std::stable_sort(entries.begin(), entries.end(), [compare](const TreeEntry& a, const TreeEntry& b) {
    const int c = compare(a.key.data(), static_cast<std::uint16_t>(a.key.size()), b.key.data(),
                          static_cast<std::uint16_t>(b.key.size()));
    if (c != 0) return c < 0;
    return a.address < b.address;
  });
}

// Entries follow the node header and key bytes fill the block from its end downwards. Only
// neighbours are compared for sharing, so equal keys must stand next to each other.
std::vector<std::uint8_t> layout_node(std::int16_t block_size, std::int32_t leftmost, std::int32_t prev,
                                      std::int32_t next, const std::vector<NodeEntry>& entries,
                                      CompareFunction compare) {
  compare = or_default(compare);
  std::vector<std::uint8_t> node(static_cast<std::size_t>(block_size), 0);
  std::uint8_t* n = node.data();
  set_node_leftmost(n, leftmost);
  set_node_prev(n, prev);
  set_node_next(n, next);
  const int count = static_cast<int>(entries.size());
  set_node_count(n, static_cast<std::int16_t>(count));
  // Key offsets from the last entry down: a run of equal keys shares the bytes of its first.
  std::vector<int> offsets(entries.size());
  int key_start = block_size;
  // With block size 512 and the keys "ab", "ab", "c", the "c" goes to 511 and both "ab" entries
  // get offset 509, which is also the final key_start.
  for (int i = count - 1; i >= 0;) {
    int run_begin = i;
    while (run_begin > 0 && same_key(compare, entries[run_begin - 1].key, entries[run_begin].key)) --run_begin;
    const std::vector<std::uint8_t>& stored = entries[run_begin].key;
    key_start -= static_cast<int>(stored.size());
    std::copy(stored.begin(), stored.end(), node.begin() + key_start);
    for (int j = run_begin; j <= i; ++j) offsets[j] = key_start;
    i = run_begin - 1;
  }
  set_node_key_start(n, static_cast<std::uint16_t>(key_start));
  for (int i = 0; i < count; ++i) {
    set_entry_key_offset(n, i, static_cast<std::uint16_t>(offsets[i]));
    set_entry_key_length(n, i, static_cast<std::uint16_t>(entries[i].key.size()));
    set_entry_address(n, i, entries[i].address);
    if (leftmost != kLeafMark) set_entry_child(n, i, entries[i].child);
  }
  // The lowest key byte must not reach into the entry array growing towards it.
  assert(key_start >= kNodeHeaderSize + count * node_entry_size(n));
  return node;
}

TreeImage build_tree(const std::vector<TreeEntry>& entries, const TreeShape& shape) {
  assert(shape.block_size >= 32);
  const CompareFunction compare = or_default(shape.compare);
  TreeImage image;
  // Block 0 is kept for the header, so nodes are numbered from 1 and 0 can mean no neighbour.
  image.blocks.emplace_back(static_cast<std::size_t>(shape.block_size), 0);
  image.header.block_size = shape.block_size;

  std::vector<NodeEntry> items;
  for (const TreeEntry& e : entries) items.push_back(NodeEntry{e.key, e.address, 0});
  bool leaf = true;
  while (!items.empty()) {
    const auto runs = cut_level(items, leaf, shape, compare);
    // A level's blocks are consecutive, so a node can name its right neighbour before that one
    // exists. Five leaves take blocks 1 to 5; two branches above them take 6 and 7, and the root
    // is 8 with a height of 3.
    const auto first_block = static_cast<std::int32_t>(image.blocks.size());
    const auto nodes = static_cast<std::int32_t>(runs.size());
    std::vector<std::int32_t> level;
    std::vector<NodeEntry> parents;
    for (std::int32_t r = 0; r < nodes; ++r) {
      const auto [begin, end] = runs[static_cast<std::size_t>(r)];
      const std::int32_t block = first_block + r;
      const std::int32_t prev = r == 0 ? 0 : block - 1;
      const std::int32_t next = r == nodes - 1 ? 0 : block + 1;
      const std::int32_t leftmost = leaf ? kLeafMark : items[begin].child;
      // A branch does not store the key of its leftmost child. That key is not lost: it goes up as
      // this node's entry in the parent level.
      const std::size_t entries_begin = leaf ? begin : begin + 1;
      std::vector<NodeEntry> node_entries(items.begin() + static_cast<std::ptrdiff_t>(entries_begin),
                                          items.begin() + static_cast<std::ptrdiff_t>(end));
      image.blocks.push_back(layout_node(shape.block_size, leftmost, prev, next, node_entries, compare));
      level.push_back(block);
      // The parent's entry for this node: the first leaf entry under it.
      parents.push_back(NodeEntry{items[begin].key, items[begin].address, block});
    }
    image.levels.push_back(level);
    if (nodes == 1) break;
    items = std::move(parents);
    leaf = false;
  }

  IndexHeader& h = image.header;
  if (!image.levels.empty()) {
    h.root_block = image.levels.back().front();
    h.first_leaf = image.levels.front().front();
    h.last_leaf = image.levels.front().back();
    h.tree_height = static_cast<std::int16_t>(image.levels.size());
  }
  for (int i = 0; i < shape.free_blocks; ++i) {
    const auto block = static_cast<std::int32_t>(image.blocks.size());
    std::vector<std::uint8_t> free_block(static_cast<std::size_t>(shape.block_size), 0);
    set_node_leftmost(free_block.data(), kFreeMark);
    // Free blocks are chained through the prev field, ending in 0. Three of them after block 8
    // give free_head 9 and the chain 9, 10, 11, and last_block becomes 11.
    set_node_prev(free_block.data(), i == shape.free_blocks - 1 ? 0 : block + 1);
    image.blocks.push_back(std::move(free_block));
    if (i == 0) h.free_head = block;
  }
  h.last_block = static_cast<std::int32_t>(image.blocks.size()) - 1;
  image.seal();
  return image;
}

// Overwrites the header fields in block 0 from the header member, so after a change to that member
// the image must be sealed again before it is written.
void TreeImage::seal() {
  std::vector<std::uint8_t>& b = blocks.at(0);
  put_header(b, header);
  seal_index_header(b);
  header.header_check = get_i16(&b[24]);
}

std::vector<unsigned char> TreeImage::bytes() const {
  std::vector<unsigned char> out;
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

void TreeImage::write(const std::string& path) const {
  const std::vector<unsigned char> all = bytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  // A failed open also ends up here, since the stream stays in its failed state through the write.
  if (!out) throw std::runtime_error("cannot write index file " + path);
}

TreeImage write_tree(const std::string& path, const std::vector<TreeEntry>& entries, const TreeShape& shape) {
  TreeImage image = build_tree(entries, shape);
  image.write(path);
  return image;
}

DetachedHandle::DetachedHandle(std::int16_t block_size, CompareFunction compare) {
  file.block_size = block_size;
  // Points at this object's own member, so a memberwise copy would still refer to the file of the
  // original.
  handle.file = &file;
  handle.compare = or_default(compare);
  handle.cursor_state = IX_BEFORE_FIRST;
  handle.cursor_block = -1;
  handle.cursor_index = -1;
}

}  // namespace vorsa::testing
