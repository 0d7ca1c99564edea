// View keys and the one key order of a database's B-tree.
//
// View key (the key of one record in one indexed view):
//
//   key byte(s) | content
//   0           | the low byte of the view number
//   1 ..        | for each key field in field-map order: the record's value of that field,
//               | its characters and one NUL
//
// Its record address is the record's RecordAddress. First key bytes divide the tree into
// ranges: 0x00 the catalogue, 0x01..0x7F the views, 0xFE and 0xFF the free space.
//
// Every handle the layer opens compares with db_compare_keys, so that node editing, shifts and
// splits see one order whichever handle makes them: free-space keys (first byte 0xFE or 0xFF)
// compare as plain bytes, so that their big-endian sizes and addresses order numerically and
// two different sizes never count as equal; every other key compares case-insensitively
// (ix_compare_default). The first byte alone decides between ranges in both orders, so the
// mixed order is a total one.
#include <cassert>
#include <cstring>

#include "engine/db/db_internal.h"

namespace vorsa {
namespace {

constexpr std::uint8_t kFirstFreeSpacePrefix = 0xFE;

bool is_free_space_key(const std::uint8_t* key, std::uint16_t length) {
  return length > 0 && key[0] >= kFirstFreeSpacePrefix;
}

}  // namespace

int db_compare_bytes(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b,
                     std::uint16_t b_length) {
  if (a_length == 0) return b_length == 0 ? 0 : -1;
  if (b_length == 0) return 1;
  std::uint16_t common = a_length < b_length ? a_length : b_length;
  for (std::uint16_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

int db_compare_keys(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b,
                    std::uint16_t b_length) {
  if (is_free_space_key(a, a_length) || is_free_space_key(b, b_length))
    return db_compare_bytes(a, a_length, b, b_length);
  return ix_compare_default(a, a_length, b, b_length);
}

// Builds the view's key of a record into buffer: the view number's low byte, then each key
// field with its NUL; a NULL field ends the key. -1 with db_error 11 when the key would not fit
// in size bytes (the buffer then holds a partial key that nobody uses).
// REQUIRES: size >= 1; fields has an entry for every field number in the view's map.
int db_build_view_key(const View* view, char** fields, std::uint8_t* buffer, int size) {
  assert(size >= 1);
  buffer[0] = static_cast<std::uint8_t>(view->number & 0xFF);
  int length = 1;
  for (int i = 0; i < view->key_field_count; ++i) {
    const char* value = fields[view->field_map[i]];
    if (value == nullptr) break;
    int bytes = static_cast<int>(std::strlen(value)) + 1;
    if (length + bytes > size) {
      db_error = 11;
      return -1;
    }
    std::memcpy(buffer + length, value, static_cast<std::size_t>(bytes));
    length += bytes;
  }
  return length;
}

}  // namespace vorsa
