// Reading a data file (".DB") directly, for export in physical order, check and stats.
//
// Layout (all numbers little-endian):
//   offset | width | field           | meaning
//   0      | 2     | name block size | N, bytes of the field-name block
//   2      | 2     | field count     | F, fields of every record (signed)
//   4      | N     | field names     | F names, each NUL-terminated
//   4 + N  | ...   | record area     | slots up to the end of the file
// Slot at address A: a signed 16-bit slot length L, then abs(L) body bytes. L > 0 is a live
// record (its F fields, each NUL-terminated, possibly followed by spare bytes); L < 0 a hole;
// L = 0 is never written and ends a physical walk. The next slot starts at A + 2 + abs(L).
//
// The whole file is read into memory; every length read from it is bounds-checked, and a
// slot chain that breaks a rule ends the walk with a problem in plain words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorsa::vorsadb {

constexpr int kDataHeaderSize = 2 + 2;
constexpr int kMaxSlotBody = 32767;  // the slot length is a signed 16-bit number

struct Slot {
  std::int32_t address;
  std::int16_t length;  // > 0 live record, < 0 hole
};

struct DataFile {
  std::vector<std::uint8_t> bytes;
  std::uint16_t name_block_size = 0;
  std::int16_t field_count = 0;
  std::vector<std::string> field_names;
  std::int32_t first_record = 0;
  std::vector<Slot> slots;             // the chain from the first record, in file order
  std::vector<std::string> problems;   // where the chain or the header breaks a rule
};

// Reads the file at host_path and walks its slot chain. Fails with a reason only when the
// file cannot be read or its header is cut short; problems in the record area are listed in
// data->problems and the walk stops at the first break.
bool read_data_file(const std::string& host_path, DataFile* data, std::string* error);

// The fields of the live record in slot s, split as the database layer splits a body: at
// most F fields, fewer when the body ends early; *complete is false then, and also when
// the last field runs to the end of the body without its NUL.
std::vector<std::string> record_fields(const DataFile& data, const Slot& s, bool* complete);

// The bytes of a data file header for these field names.
std::vector<std::uint8_t> data_file_header(const std::vector<std::string>& field_names);

}  // namespace vorsa::vorsadb
