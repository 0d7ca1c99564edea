// Test support: databases made for tests, and a check of a database's files against each other.
//
// write_test_database lays out both files of a database directly as bytes: the data file
// (header with the field names, then the given slots: records and holes one after the other)
// and the index (the catalogue entries of the given views, every indexed view's key of every
// record, and the two free-space entries of every hole), through the tree writer, so that a
// fixture does not depend on the engine's insertion code. The tree uses the layer's one key
// order (db_compare_keys). Records are then added, changed and deleted through the engine.
//
// check_database compares an open database's data file with its index: every indexed view must
// hold exactly the keys of the live records, and the free-space entries exactly the holes met
// by walking the slot chain; the index's own structure is checked too (ix_check). It reads the
// index through a handle of its own on the same index file, so it sees the blocks still waiting
// in the cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "engine/testing/temp_dir.h"

namespace vorsa::testing {

struct ViewDefinition {
  std::string name;
  std::int16_t number = 1;          // 0 defines a physical view
  std::vector<std::string> fields;  // key fields in key order
};

// One slot of a data file being laid out: a live record, or a hole of hole_size body bytes.
struct TestSlot {
  std::vector<std::string> fields;  // the record's fields (fewer than F: the body ends early)
  int spare = 0;                    // extra body bytes behind the last field (a larger slot)
  int hole_size = 0;                // > 0: the slot is a hole of this body size
};
TestSlot record_slot(std::vector<std::string> fields, int spare = 0);
TestSlot hole_slot(int size);

struct TestDatabaseLayout {
  std::vector<std::string> fields;
  std::vector<ViewDefinition> views;
  std::vector<TestSlot> slots;
  std::int16_t block_size = 512;
};

struct TestDatabaseFiles {
  std::string data_path;                // host path of NAME.DB
  std::string index_path;               // host path of NAME.IDX
  std::vector<RecordAddress> addresses; // address of each slot, in the order given
};

// Writes base + ".DB" and base + ".IDX" into dir (base in upper case, at most 8 characters).
// Throws std::runtime_error when the files cannot be written or the index does not fit.
TestDatabaseFiles write_test_database(const TempDir& dir, const std::string& base, const TestDatabaseLayout& layout);

// Catalogue key of a view: 0x00, the name, NUL, each field name and NUL.
std::vector<std::uint8_t> catalogue_key(const ViewDefinition& view);
// View key: the view number's low byte, then each value and a NUL.
std::vector<std::uint8_t> view_key(std::int16_t number, const std::vector<std::string>& values);

// Bytes of a data file holding only the header for these field names.
std::vector<unsigned char> data_file_header(const std::vector<std::string>& fields);

// Every disagreement between the data file and the index of an open database, in plain words;
// empty when the two agree. REQUIRES: db is open and runs with its index.
std::vector<std::string> check_database(Database* db);

// Every live record of an open database in slot order: its address and its fields as read
// from the data file (a field missing from the body is left out).
struct StoredRecord {
  RecordAddress address;
  std::vector<std::string> fields;
};
std::vector<StoredRecord> stored_records(Database* db);

// What breaks the slot chain of the data file (a zero length, a slot past the end of the file);
// empty when it can be walked from the first record to the end.
std::vector<std::string> slot_chain_problems(Database* db);

// The holes of the slot chain: (address, body size).
std::vector<std::pair<RecordAddress, int>> stored_holes(Database* db);

}  // namespace vorsa::testing
