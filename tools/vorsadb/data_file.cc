/*
 * Reads a data file into memory and splits it into header, field names and slots, and builds the
 * header for a new one. read_data_file makes sure the header and name block are present, after
 * which read_header and walk_slots can index the bytes. walk_slots needs the first_record that
 * read_header sets. Faults found after those size checks go into problems and do not fail the
 * read. record_fields later cuts one slot's body into fields, relying on the bounds walk_slots has
 * checked.
 */
#include "tools/vorsadb/data_file.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>


namespace vorsa::vorsadb {
namespace {

std::string at(std::int32_t address) { return "at byte " + std::to_string(address); }

// The cast brings back the sign: the bytes FD FF read as 65533 and become -3, a hole of 3 bytes.
std::int16_t get_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(data_get_u16(p)); }

void read_header(DataFile* data) {
  const std::uint8_t* b = data->bytes.data();
  data->name_block_size = data_get_u16(b + kDataNameBlockSizeOffset);
  data->field_count = get_i16(b + kDataFieldCountOffset);
  data->first_record = kDataHeaderSize + data->name_block_size;
  // The names are walked NUL to NUL inside the block; a block that holds fewer names than the
  // field count is a fault the engine does not detect itself.
  std::size_t pos = kDataHeaderSize;
  std::size_t end = static_cast<std::size_t>(data->first_record);
  for (int i = 0; i < data->field_count; ++i) {
    std::size_t nul = pos;
    while (nul < end && b[nul] != 0) ++nul;
    // A last name that reaches the end of the block without a NUL counts as missing. With block
    // size 2, field count 3 and the bytes "a" NUL, the second search starts at the end, so one
    // name is reported against three.
    if (nul >= end) {
      data->problems.push_back("the field-name block holds " + std::to_string(i) + " names, the header says " +
                               std::to_string(data->field_count));
      break;
    }
    data->field_names.emplace_back(reinterpret_cast<const char*>(b + pos), nul - pos);
    pos = nul + 1;
  }
  if (data->field_count < 0) data->problems.push_back("the header gives a negative field count");
  // Behind the names the block may hold zero bytes only: more names there mean a field count
  // lower than the fields the records hold, whose last fields every reader would then drop.
  if (data->field_count >= 0 && static_cast<int>(data->field_names.size()) == data->field_count) {
    while (pos < end && b[pos] == 0) ++pos;
    if (pos < end)
      data->problems.push_back("the field-name block holds more than the " + std::to_string(data->field_count) +
                               " names the header's field count gives");
  }
}

void walk_slots(DataFile* data) {
  const std::size_t size = data->bytes.size();
  std::size_t a = static_cast<std::size_t>(data->first_record);
  // A chain that ends exactly at the end of the file leaves the loop without a problem.
  while (a < size) {
    auto address = static_cast<std::int32_t>(a);
    // Must come before the length is read, as a single leftover byte would otherwise be read past
    // the end.
    if (a + kSlotLengthSize > size) {
      data->problems.push_back("the file ends inside the slot length " + at(address));
      return;
    }
    std::int16_t length = get_i16(data->bytes.data() + a);
    if (length == 0) {
      data->problems.push_back("the slot " + at(address) + " has length 0, which ends the record area " +
                               std::to_string(size - a) + " bytes before the end of the file");
      return;
    }
    if (length == INT16_MIN) {
      data->problems.push_back("the slot " + at(address) + " has length -32768: a hole holds at most 32767 bytes");
      return;
    }
    // A hole's length is negative, so the distance to the next slot is its absolute value. A slot
    // at byte 16 with length -3 is followed by one at 16 + 2 + 3 = 21.
    std::size_t body = static_cast<std::size_t>(std::abs(static_cast<int>(length)));
    if (a + kSlotLengthSize + body > size) {
      data->problems.push_back("the slot " + at(address) + " claims " + std::to_string(body) +
                               " bytes but the file ends after " + std::to_string(size - a - kSlotLengthSize));
      return;
    }
    // A slot is stored only after its whole body is known to lie in the file, which lets
    // record_fields read it without checking against the file size.
    data->slots.push_back(Slot{address, length});
    a += kSlotLengthSize + body;
  }
}

}  // namespace

// Expects a fresh DataFile: the bytes are replaced, but names, slots and problems are appended to
// what is there.
bool read_data_file(const std::string& host_path, DataFile* data, std::string* error) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + host_path;
    return false;
  }
  data->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The fixed header has to be complete before the name block size can be read from it for the
  // second check.
  if (data->bytes.size() < kDataHeaderSize) {
    *error = "the data file is shorter than its 4-byte header";
    return false;
  }
  std::size_t name_block_size = data_get_u16(data->bytes.data() + kDataNameBlockSizeOffset);
  if (data->bytes.size() < kDataHeaderSize + name_block_size) {
    *error = "the data file ends inside its field-name block";
    return false;
  }
  read_header(data);
  walk_slots(data);
  return true;
}

std::vector<std::string> record_fields(const DataFile& data, const Slot& s, bool* complete) {
  std::vector<std::string> fields;
  const char* p = reinterpret_cast<const char*>(data.bytes.data()) + s.address + kSlotLengthSize;
  // A hole gets no bytes to split, so it yields no fields.
  std::size_t left = s.length > 0 ? static_cast<std::size_t>(s.length) : 0;
  bool terminated = true;
  // Stopping at the field count leaves spare bytes alone: with two fields, the body NUL, "q", NUL,
  // 7, 7 gives "" and "q" and is complete. A body of "x" NUL runs out after one field and is
  // incomplete, though that field has its NUL.
  while (static_cast<int>(fields.size()) < data.field_count && left > 0) {
    std::size_t n = 0;
    while (n < left && p[n] != '\0') ++n;
    fields.emplace_back(p, n);
    terminated = n < left;  // a field cut by the end of the body has no NUL
    std::size_t used = terminated ? n + 1 : n;
    p += used;
    left -= used;
  }
  *complete = terminated && static_cast<int>(fields.size()) == data.field_count;
  return fields;
}

std::vector<std::uint8_t> data_file_header(const std::vector<std::string>& field_names) {
  std::vector<std::uint8_t> bytes(kDataHeaderSize);
  for (const auto& name : field_names) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
  }
  // Filled in last, when the size of the names is known. Both values are cut to 16 bits, so the
  // caller must keep the name block within 65535 bytes, as validate_create does.
  data_put_u16(bytes.data() + kDataNameBlockSizeOffset, static_cast<std::uint16_t>(bytes.size() - kDataHeaderSize));
  data_put_u16(bytes.data() + kDataFieldCountOffset, static_cast<std::uint16_t>(field_names.size()));
  return bytes;
}

}  // namespace vorsa::vorsadb
