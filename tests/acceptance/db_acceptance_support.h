// Support for the database layer's black-box checks: a database laid out as bytes in a
// temporary directory mapped as drive D:, the exact bytes of its data file, and the free-space
// entries of its index read through a handle of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/database.h"
#include "engine/index/index.h"
#include "engine/platform/file_io.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"

namespace vorsa::acceptance {

using Bytes = std::vector<unsigned char>;
using Fields = std::vector<std::string>;

// One entry of the index: its key bytes and its record address.
struct IndexEntry {
  Bytes key;
  RecordAddress address;
  bool operator==(const IndexEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const IndexEntry& e) {
  out << "{";
  for (unsigned char b : e.key) out << std::hex << static_cast<int>(b) << " ";
  return out << std::dec << "@" << e.address << "}";
}

inline IndexEntry size_entry(int size, RecordAddress address) {
  return {{0xFF, static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)}, address};
}

inline IndexEntry address_entry(RecordAddress address, int size) {
  auto u = static_cast<std::uint32_t>(address);
  return {{0xFE, static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
           static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)},
          size};
}

// The two entries of each hole (address, size), in the order the tree keeps them: every
// address entry by address, then every size entry by size and address.
inline std::vector<IndexEntry> entries_of_holes(std::vector<std::pair<RecordAddress, int>> holes) {
  std::sort(holes.begin(), holes.end());
  std::vector<IndexEntry> out;
  for (auto [a, s] : holes) out.push_back(address_entry(a, s));
  std::sort(holes.begin(), holes.end(), [](auto x, auto y) { return std::pair(x.second, x.first) < std::pair(y.second, y.first); });
  for (auto [a, s] : holes) out.push_back(size_entry(s, a));
  return out;
}

// Every index entry from the first key >= `from` to the end of the tree, read through a
// handle of its own on the database's index file (it sees the blocks still in the cache).
inline std::vector<IndexEntry> index_entries_from(Database* db, Bytes from) {
  std::vector<IndexEntry> out;
  IndexHandle* handle = ix_open(db->index_path, nullptr);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return out;
  RecordAddress address = 0;
  int r = ix_find(handle, from.data(), static_cast<std::uint16_t>(from.size()), &address);
  if (r == IX_FOUND || r == IX_NOT_FOUND) r = ix_current(handle, &address);
  while (r == 1) {
    std::uint16_t length = 0;
    EXPECT_EQ(ix_current_key_length(handle, &length), 1);
    Bytes key(length);
    EXPECT_EQ(ix_current_key(handle, key.data(), length), 1);
    out.push_back({key, address});
    r = ix_next(handle, &address);
  }
  EXPECT_EQ(ix_close(handle), 1);
  return out;
}

inline std::vector<IndexEntry> free_space_entries(Database* db) { return index_entries_from(db, {0xFE}); }

// Writes a little-endian 16-bit word into a byte image, growing it when needed.
inline void put_word(Bytes& bytes, std::size_t at, std::int16_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<unsigned char>(static_cast<std::uint16_t>(value));
  bytes[at + 1] = static_cast<unsigned char>(static_cast<std::uint16_t>(value) >> 8);
}

// Writes a slot length and the fields (each with its NUL) behind it into a byte image.
inline void put_record(Bytes& bytes, std::size_t at, std::int16_t slot_length, const Fields& fields) {
  put_word(bytes, at, slot_length);
  std::size_t p = at + 2;
  for (const std::string& f : fields) {
    if (bytes.size() < p + f.size() + 1) bytes.resize(p + f.size() + 1);
    std::copy(f.begin(), f.end(), bytes.begin() + static_cast<long>(p));
    bytes[p + f.size()] = 0;
    p += f.size() + 1;
  }
}

// Where two byte images first differ, in plain words; empty when they are equal.
inline std::string byte_difference(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return "";
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  auto at = [](const Bytes& b, std::size_t k) { return k < b.size() ? std::to_string(b[k]) : std::string("end"); };
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         ", first difference at " + std::to_string(i) + ": " + at(actual, i) + " where " + at(expected, i) +
         " was expected";
}

inline int body_of(const Fields& fields) {
  int n = 0;
  for (const std::string& f : fields) n += static_cast<int>(f.size()) + 1;
  return n;
}

// A field array of F + 1 entries pointing into values (held by the caller).
inline std::vector<char*> field_array(Fields& values) {
  std::vector<char*> out;
  for (std::string& v : values) out.push_back(v.data());
  out.push_back(nullptr);
  return out;
}

// Fixture: drive D: is a temporary directory; databases are opened as "D:\NAME"; the layer is
// shut down after every test.
class DbAcceptance : public ::testing::Test {
 protected:
  void SetUp() override { drives_.map("D=" + dir_.path().string()); }
  void TearDown() override { db_shutdown(); }

  testing::TestDatabaseFiles make(const testing::TestDatabaseLayout& layout, const std::string& base = "FILES") {
    return testing::write_test_database(dir_, base, layout);
  }
  Database* open(const std::string& base = "FILES") { return db_open(("D:\\" + base).c_str()); }
  Bytes data_bytes(const std::string& base = "FILES") { return dir_.read(base + ".DB"); }

  // The current record of a view read with a buffer of `size` bytes: F + 1 entries, "<null>"
  // for a NULL entry. Every entry starts out pointing at "<unset>", so that one the read
  // leaves alone (a missing field, or the terminating NULL) shows.
  Fields read(Database* db, View* view, int size = 4000) {
    static char unset[] = "<unset>";
    std::vector<char*> fields(static_cast<std::size_t>(db->field_count) + 1, unset);
    std::vector<char> buffer(static_cast<std::size_t>(size));
    int r = db_read(db, view, fields.data(), buffer.data(), static_cast<std::int16_t>(size));
    EXPECT_EQ(r, 1) << "db_error " << db_error;
    Fields out;
    for (char* f : fields) out.push_back(f == nullptr ? "<null>" : f);
    return out;
  }
  // Field 0 of the current record, or "-" when the view is not on a record.
  std::string current(Database* db, View* view) {
    return view->state == DB_ON_RECORD ? read(db, view)[0] : "-";
  }
  // Moves the view to the record whose field 0 is `first`; false when there is none.
  bool go_to(Database* db, View* view, const std::string& first) {
    int r = db_first(db, view);
    while (r == 1 && read(db, view)[0] != first) r = db_next(db, view);
    return r == 1;
  }
  // Field 0 of every record of a view, walking forward from its first.
  Fields walk(Database* db, View* view) {
    Fields out;
    for (int r = db_first(db, view); r == 1; r = db_next(db, view)) out.push_back(read(db, view)[0]);
    return out;
  }

  testing::TempDir dir_;
  testing::DriveSetup drives_;
};

}  // namespace vorsa::acceptance
