// The data file of a database (".DB"): its field names and its records, each in a slot known by
// its byte position (RecordAddress). This header holds the byte layout; record_io.cc reads and
// writes it, free_space.cc keeps the holes, and the declarations of both are in db_internal.h.
//
// Layout, all numbers little-endian:
//
//   offset | width | field            | meaning
//   0      | 2     | name block size N| bytes of the field-name block (unsigned)
//   2      | 2     | field count F    | fields of every record (signed)
//   4      | N     | field-name block | the F names, each NUL-terminated, packed from the start
//   4 + N  | ...   | record area      | slots one after the other up to the end of the file
//
// Slot at address A:
//
//   offset | width  | field         | meaning
//   A      | 2      | slot length L | signed: > 0 a live record, < 0 a hole, 0 never written
//   A + 2  | abs(L) | slot body     | live: the F fields in field order, each its characters
//          |        |               | and one NUL, possibly spare bytes behind the last NUL;
//          |        |               | hole: no record (tracked in the index, free_space.cc)
//
// The next slot starts at A + 2 + abs(L); new slots are appended at the end of the file. The
// physical walk treats a length of 0 at the first record address as the end of the area.
//
// Invariants:
//   1. A slot body is 1 to 32767 bytes. Reason: L is a signed 16-bit number, and 0 ends the
//      record area. Enforced by: record writers refuse a larger record and one of no bytes (a
//      database without fields), and hole merging stops at that size.
//   2. Every slot the layer writes starts with its length word before any other byte of it
//      counts. Reason: the physical walk follows the chain of lengths from the first record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorsa {

constexpr int kDataNameBlockSizeOffset = 0;
constexpr int kDataFieldCountOffset = 2;
constexpr int kDataHeaderSize = 2 + 2;      // N and F; the name block follows
constexpr int kSlotLengthSize = 2;          // the slot length word in front of every body
constexpr int kMaxSlotBody = 32767;         // largest body a signed 16-bit length can name
// Bytes read at once from a slot's start on: a typical record with its length word. A walk in
// key order reads slots all over the file, so every byte read past the record is wasted; a
// longer record's body is read whole, with this many bytes behind it, which also serve the
// next read of the same record.
constexpr std::size_t kSlotReadAhead = 512;

inline std::uint16_t data_get_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void data_put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace vorsa
