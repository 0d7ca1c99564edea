// Reading a data file (".DB") directly, for export in physical order, check and stats. The
// byte layout (header, field-name block, slot chain) is the database layer's, documented in
// engine/db/data_file.h; a slot length of 0 ends a physical walk there as it does here.
//
// The whole file is read into memory; every length read from it is bounds-checked, and a
// slot chain that breaks a rule ends the walk with a problem in plain words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/data_file.h"

namespace vorsa::vorsadb {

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
