// Key order and the search within one node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/index_internal.h"
#include "engine/testing/tree_writer.h"

namespace vorsa {
namespace {

using testing::DetachedHandle;
using testing::NodeEntry;

// Lengths are cast to 16 bits, so the strings must stay below 65536 bytes; passing data() with
// size() lets empty strings and bytes above 0x7F through unchanged.
int compare_text(const std::string& a, const std::string& b) {
  return ix_compare_default(reinterpret_cast<const std::uint8_t*>(a.data()), static_cast<std::uint16_t>(a.size()),
                            reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<std::uint16_t>(b.size()));
}

TEST(DefaultCompare, FoldsOnlyAToZAndPutsShorterKeysFirst) {
  struct Case {
    std::string a, b;
    int result;
  };
  // The byte pairs pin down the folding. '[' (0x5B) sorts above "a" only if letters fold to upper
  // case (0x41), and '`' (0x60) would drop below 'A' if it were folded too. 0xE1 and 0xC1 differ
  // by 0x20 as letter cases do, yet stay distinct, and 0x7F before 0x80 needs unsigned bytes.
  const Case cases[] = {
      {"", "", 0},       {"", "a", -1},     {"a", "", 1},         {"abc", "ABC", 0},   {"abc", "abcd", -1},
      {"abcd", "abc", 1}, {"a", "b", -1},   {"B", "a", 1},        {"\xE1", "Z", 1},    {"\xE1", "\xC1", 1},
      {"[", "a", 1},     {"`", "A", 1},     {"{", "z", 1},        {"\x7F", "\x80", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_text(c.a, c.b), c.result) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(FullOrder, EqualKeysSortBySignedRecordAddress) {
  DetachedHandle dh(512);
  const std::uint8_t key[] = {'k'};
  const std::uint8_t upper[] = {'K'};
  const KeyRef k{key, 1, -5, 0, 0};
  // The keys tie after folding, so the address decides; read as unsigned, -5 would land above 3
  // and turn the result round.
  EXPECT_EQ(ix_compare_entry(dh.get(), k, upper, 1, 3), -1);
  EXPECT_EQ(ix_compare_entry(dh.get(), k, upper, 1, -6), 1);
  EXPECT_EQ(ix_compare_entry(dh.get(), k, upper, 1, -5), 0);
  // The key decides before the address.
  const std::uint8_t later[] = {'l'};
  // By address alone -5 is above -1000 and the result would be 1.
  EXPECT_EQ(ix_compare_entry(dh.get(), k, later, 1, -1000), -1);
}

NodeEntry node_entry(const std::string& key, RecordAddress address) {
  return NodeEntry{std::vector<std::uint8_t>(key.begin(), key.end()), address, 0};
}

TEST(NodeSearch, EmptyLeafPutsEveryKeyAfterEverything) {
  DetachedHandle dh(64);
  const std::vector<std::uint8_t> leaf = testing::layout_node(64, kLeafMark, 0, 0, {});
  const std::uint8_t key[] = {'q'};
  const NodeSearch s = ix_node_search(dh.get(), KeyRef{key, 1, 0, 0, 0}, leaf.data());
  // The outcome is 1 although nothing was compared: the search returns early when the count is
  // zero.
  EXPECT_EQ(s.outcome, 1);
  EXPECT_EQ(s.position, 0);
}

// Every probe, against a linear scan: the position is the first entry at or above the probe
// in full order, the outcome 0 on an exact match, -1 below an entry, 1 above them all.
TEST(NodeSearch, FindsTheFirstEntryAtOrAboveTheProbe) {
  DetachedHandle dh(512);
  std::vector<NodeEntry> entries;
  for (const char* k : {"b", "d", "d", "d", "f", "h", "j"}) entries.push_back(node_entry(k, 0));
  // The three "d" entries must ascend by address, because the binary search relies on full order.
  entries[1].address = -3;
  entries[2].address = 7;
  entries[3].address = 9;
  // A prefix of a sorted list is still sorted, so the growing count covers the empty leaf and both
  // odd and even sizes.
  for (int count = 0; count <= static_cast<int>(entries.size()); ++count) {
    const std::vector<NodeEntry> part(entries.begin(), entries.begin() + count);
    const std::vector<std::uint8_t> leaf = testing::layout_node(512, kLeafMark, 0, 0, part);
    for (const char* probe : {"a", "b", "c", "d", "D", "e", "h", "i", "j", "k"}) {
      for (RecordAddress address : {-4, -3, 0, 7, 8, 9, 10}) {
        const KeyRef k{reinterpret_cast<const std::uint8_t*>(probe), 1, address, 0, 0};
        // Stays at count when no entry is at or above the probe.
        int expected = count;
        for (int i = 0; i < count; ++i) {
          if (ix_compare_entry(dh.get(), k, part[i].key.data(), 1, part[i].address) <= 0) {
            expected = i;
            break;
          }
        }
        const NodeSearch s = ix_node_search(dh.get(), k, leaf.data());
        ASSERT_EQ(s.position, expected) << probe << "/" << address << " in " << count;
        // The test for count comes first, since part[count] does not exist.
        const int outcome =
            expected == count ? 1 : ix_compare_entry(dh.get(), k, part[expected].key.data(), 1, part[expected].address);
        ASSERT_EQ(s.outcome, outcome) << probe << "/" << address << " in " << count;
      }
    }
  }
}

// (key, 0) lands on the first entry of that key whose address is not negative.
TEST(NodeSearch, KeyWithAddressZeroLandsOnTheFirstNonNegativeAddress) {
  DetachedHandle dh(100);
  const std::vector<std::uint8_t> leaf = testing::layout_node(
      100, kLeafMark, 0, 0, {node_entry("key", -2), node_entry("key", 7), node_entry("key", 9)});
  // The search compares with 7 (below), then with -2 (above), and stops at position 1 with 1 as
  // its last result; comparing entry 1 again gives the -1 expected here.
  const NodeSearch s = ix_node_search(dh.get(), KeyRef{reinterpret_cast<const std::uint8_t*>("key"), 3, 0, 0, 0},
                                      leaf.data());
  EXPECT_EQ(s.outcome, -1);
  EXPECT_EQ(s.position, 1);
}

}  // namespace
}  // namespace vorsa
