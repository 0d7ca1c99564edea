/*
 * Tests the reader on small files built byte by byte. with_records puts a record area behind a
 * fixed two-field header, and read writes the bytes to a temporary file and parses them, expecting
 * success. Faults in the name block or slot chain are therefore looked for in problems, while
 * files too short for their header call read_data_file directly.
 */
#include "tools/vorsadb/data_file.h"

#include <gtest/gtest.h>

#include "engine/testing/temp_dir.h"

namespace vorsa::vorsadb {
namespace {

using Bytes = std::vector<unsigned char>;

// A data file with fields "a" and "bc" and the given record area.
Bytes with_records(const Bytes& area) {
  // This header is 4 + 5 = 9 bytes long, so the first slot in these tests is at byte 9.
  std::vector<std::uint8_t> header = data_file_header({"a", "bc"});
  Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), area.begin(), area.end());
  return bytes;
}

DataFile read(const Bytes& bytes) {
  // The directory only has to last for this call, since the DataFile holds its own copy of the
  // bytes.
  vorsa::testing::TempDir dir;
  dir.write("T.DB", bytes);
  DataFile data;
  std::string error;
  EXPECT_TRUE(read_data_file(dir.file("T.DB"), &data, &error)) << error;
  return data;
}

TEST(DataFile, HeaderIsNameBlockSizeFieldCountAndNames) {
  EXPECT_EQ(data_file_header({"desc", "name"}),
            (std::vector<std::uint8_t>{10, 0, 2, 0, 'd', 'e', 's', 'c', 0, 'n', 'a', 'm', 'e', 0}));
  DataFile data = read(with_records({}));
  EXPECT_EQ(data.field_names, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(data.first_record, 4 + 5);
  EXPECT_TRUE(data.slots.empty());
  EXPECT_TRUE(data.problems.empty());
}

TEST(DataFile, WalksRecordsAndHoles) {
  // A record "x","yz" (5 bytes), a hole of 3, a record with 2 spare bytes.
  DataFile data = read(with_records({5, 0, 'x', 0, 'y', 'z', 0, 0xFD, 0xFF, 9, 9, 9, 5, 0, 0, 'q', 0, 7, 7}));
  ASSERT_EQ(data.slots.size(), 3u);
  EXPECT_EQ(data.slots[0].address, 9);
  // Each slot adds 2 length bytes to its body: 9 + 2 + 5 = 16, then 16 + 2 + 3 = 21. FD FF is -3,
  // which marks the hole.
  EXPECT_EQ(data.slots[1].address, 16);
  EXPECT_EQ(data.slots[1].length, -3);
  EXPECT_EQ(data.slots[2].address, 21);
  EXPECT_TRUE(data.problems.empty());
  bool complete = false;
  EXPECT_EQ(record_fields(data, data.slots[0], &complete), (std::vector<std::string>{"x", "yz"}));
  EXPECT_TRUE(complete);
  // The leading NUL is an empty first field, and the two spare bytes after "q" must neither become
  // a field nor make the record incomplete.
  EXPECT_EQ(record_fields(data, data.slots[2], &complete), (std::vector<std::string>{"", "q"}));
  EXPECT_TRUE(complete);
}

TEST(DataFile, RecordsCutShortAreIncomplete) {
  const Bytes cases[] = {
      {2, 0, 'x', 0},            // one field of two
      {4, 0, 'x', 0, 'y', 'z'},  // the last field has no NUL
  };
  for (const Bytes& area : cases) {
    DataFile data = read(with_records(area));
    ASSERT_EQ(data.slots.size(), 1u);
    // Starts as true so that the test fails if record_fields leaves it unset.
    bool complete = true;
    record_fields(data, data.slots[0], &complete);
    EXPECT_FALSE(complete);
  }
}

TEST(DataFile, BrokenSlotChainStopsTheWalkWithOneProblem) {
  // Where a good slot comes first, it covers bytes 9 to 12 and the fault sits at byte 13. The
  // second case has 17 bytes in all, so 2 remain behind the length at 13. In the last case F0 FF
  // is -16, a hole claiming 16 bytes with only one present.
  const struct {
    Bytes area;
    std::size_t slots_before;
    std::string problem;
  } cases[] = {
      {{2, 0, 'x', 0, 0, 0, 'y', 0}, 1, "has length 0"},
      {{2, 0, 'x', 0, 9, 0, 'y', 0}, 1, "claims 9 bytes but the file ends after 2"},
      {{2, 0, 'x', 0, 7}, 1, "ends inside the slot length at byte 13"},
      {{0xF0, 0xFF, 1}, 0, "claims 16 bytes"},
  };
  for (const auto& c : cases) {
    DataFile data = read(with_records(c.area));
    EXPECT_EQ(data.slots.size(), c.slots_before);
    ASSERT_EQ(data.problems.size(), 1u);
    EXPECT_NE(data.problems[0].find(c.problem), std::string::npos) << data.problems[0];
  }
}

TEST(DataFile, ShortHeadersCannotBeRead) {
  vorsa::testing::TempDir dir;
  // An empty file, a header one byte short, and a full header whose name block claims 5 bytes but
  // has 2.
  const Bytes cases[] = {{}, {5, 0, 1}, {5, 0, 1, 0, 'a', 0}};
  for (const Bytes& bytes : cases) {
    dir.write("T.DB", bytes);
    DataFile data;
    std::string error;
    EXPECT_FALSE(read_data_file(dir.file("T.DB"), &data, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(DataFile, NameBlockWithTooFewNamesIsAProblem) {
  // The block size matches the bytes present, so the file is readable and only the field count is
  // wrong.
  DataFile data = read({2, 0, 3, 0, 'a', 0});
  ASSERT_EQ(data.problems.size(), 1u);
  EXPECT_NE(data.problems[0].find("holds 1 names, the header says 3"), std::string::npos) << data.problems[0];
}

}  // namespace
}  // namespace vorsa::vorsadb
