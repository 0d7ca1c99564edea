// Free space in the data file: holes (slots with a negative length) are kept in the database's
// B-tree twice, by size and by address, through the free-space handle. New records go into the
// largest hole when it is big enough (whole, or its front part), a released slot merges with
// a neighbouring hole, and the data file never shrinks.
//
// Size entry, one per hole (inserted with duplicates allowed: holes may share a size):
//
//   key byte | content
//   0        | 0xFF
//   1        | high byte of the hole's body size
//   2        | low byte of the hole's body size
//   record address: the hole's RecordAddress
//
// Address entry, one per hole (inserted with duplicates not allowed):
//
//   key byte | content
//   0        | 0xFE
//   1 .. 4   | the hole's RecordAddress, most significant byte first
//   record address: the hole's body size
//
// Sizes and addresses are big-endian so that byte order (db_compare_keys) sorts them
// numerically; the last entry of the whole tree is the size entry of the largest hole (the
// highest address among holes of that size).
//
// Invariants:
//   1. A hole's two entries are created, moved and removed together, and its slot length is
//      written before they change. Reason: the entries describe the slot. Enforced by: every
//      change goes through db_move_hole, db_remove_hole_entries or the insert pair of
//      db_release_space.
//   2. A hole's body is at most 32767 bytes. Reason: its length word is signed 16-bit.
//      Enforced by: release merges only while the merged body stays within that size.
//   3. A record never gets a slot more than 2 bytes larger than its fields need, and a split
//      leaves a hole of at least 1 byte. Reason: a hole needs its length word and a body.
//      Enforced by: db_find_space hands out the whole hole when the rest would be smaller, and
//      db_update cuts a tail off in place only when it leaves such a hole.
#include <cstdint>

#include "engine/db/data_file.h"
#include "engine/db/db_internal.h"
#include "engine/platform/file_io.h"

namespace vorsa {
namespace {

constexpr std::uint8_t kAddressPrefix = 0xFE;
constexpr std::uint8_t kSizePrefix = 0xFF;
constexpr int kSizeKeyLength = 1 + 2;
constexpr int kAddressKeyLength = 1 + 4;
constexpr std::uint16_t kFreeKeyReadSize = 10;  // room for either kind of free-space key

struct SizeKey {
  std::uint8_t bytes[kSizeKeyLength];
};
struct AddressKey {
  std::uint8_t bytes[kAddressKeyLength];
};

SizeKey size_key(std::int16_t size) {
  auto u = static_cast<std::uint16_t>(size);
  return {{kSizePrefix, static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)}};
}

AddressKey address_key(RecordAddress address) {
  auto u = static_cast<std::uint32_t>(address);
  return {{kAddressPrefix, static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
           static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)}};
}

struct Hole {
  RecordAddress address;  // 0 = no hole
  std::int16_t size;
};

// The hole whose address entry is under the free-space cursor; none when the cursor is on
// another kind of entry or on none. A failing index call sets db_error 9 and counts as none.
Hole hole_under_cursor(IndexHandle* handle) {
  RecordAddress size = 0;
  int current = ix_current(handle, &size);
  if (current != 1) {
    if (current == -1) db_error = 9;
    return {0, 0};
  }
  std::uint8_t key[kFreeKeyReadSize] = {};  // a shorter key reads as zeros behind its end
  if (ix_current_key(handle, key, sizeof key) != 1) {
    db_error = 9;
    return {0, 0};
  }
  if (key[0] != kAddressPrefix) return {0, 0};
  auto address = static_cast<RecordAddress>((static_cast<std::uint32_t>(key[1]) << 24) |
                                            (static_cast<std::uint32_t>(key[2]) << 16) |
                                            (static_cast<std::uint32_t>(key[3]) << 8) | key[4]);
  return {address, static_cast<std::int16_t>(size)};
}

// Whether the data file holds the hole a free-space entry describes: a slot at its address
// whose length marks a hole of its size. A damaged index must never make a live record's slot
// free space. 1; -1 with db_error 9 when the slot is something else (or lies in the header,
// before the first record), or the slot length read's code when it cannot be read.
int hole_in_file(Database* db, const Hole& hole) {
  if (hole.address < db->first_record) return db_fail(9);  // in the header: never a slot
  std::int16_t length = 0;
  if (db_read_slot_length(db->descriptor, hole.address, &length) != 1) return -1;
  if (length != -hole.size) return db_fail(9);
  return 1;
}

// Slot a (body a_size) ends where slot b begins.
bool adjacent(RecordAddress a, long a_size, RecordAddress b) {
  return static_cast<long long>(a) + a_size + kSlotLengthSize == b;
}

// The largest hole (its size entry is the last entry of the tree), or none. -1 with db_error 9
// when the index fails or the entry is not a size entry a slot can have.
int largest_hole(IndexHandle* handle, Hole* hole) {
  *hole = {0, 0};
  RecordAddress address = 0;
  int last = ix_last(handle, &address);
  if (last == -1) return db_fail(9);
  if (last != 1) return 1;
  std::uint8_t key[kFreeKeyReadSize] = {};
  if (ix_current_key(handle, key, sizeof key) != 1) return db_fail(9);
  if (key[0] != kSizePrefix) return 1;
  long size = (static_cast<long>(key[1]) << 8) | key[2];
  // A size entry beyond what a slot length can hold cannot describe a hole.
  if (size > kMaxSlotBody || address <= 0) return db_fail(9);
  *hole = {address, static_cast<std::int16_t>(size)};
  return 1;
}

}  // namespace

RecordAddress db_find_space(Database* db, std::int16_t* n) {
  if (db->free_space != nullptr) {
    Hole hole;
    if (largest_hole(db->free_space, &hole) != 1) return 0;
    if (hole.address != 0 && *n <= hole.size) {
      if (hole_in_file(db, hole) != 1) return 0;
      if (*n + kSlotLengthSize >= hole.size) {
        *n = hole.size;
        return db_remove_hole_entries(db, hole.size, hole.address);
      }
      auto rest = static_cast<std::int16_t>(hole.size - *n - kSlotLengthSize);
      RecordAddress moved = db_move_hole(db, hole.size, hole.address, rest, hole.address + *n + kSlotLengthSize);
      return moved == 0 ? 0 : hole.address;
    }
  }
  std::int32_t end = host_file_size(db->descriptor);
  if (end < 0) {
    db_error = 7;
    return 0;
  }
  return end;
}

RecordAddress db_move_hole(Database* db, std::int16_t old_size, RecordAddress old_address,
                           std::int16_t new_size, RecordAddress new_address) {
  if (db_write_slot_length(db->descriptor, new_address, static_cast<std::int16_t>(-new_size)) != 1) return 0;
  SizeKey old_size_key = size_key(old_size);
  SizeKey new_size_key = size_key(new_size);
  if (ix_replace(db->free_space, old_size_key.bytes, kSizeKeyLength, old_address, new_size_key.bytes,
                 kSizeKeyLength, new_address, 1) != 1) {
    db_error = 9;
    return 0;
  }
  AddressKey old_address_key = address_key(old_address);
  AddressKey new_address_key = address_key(new_address);
  if (ix_replace(db->free_space, old_address_key.bytes, kAddressKeyLength, old_size, new_address_key.bytes,
                 kAddressKeyLength, new_size, 1) != 1) {
    db_error = 9;
    return 0;
  }
  return new_address;
}

RecordAddress db_remove_hole_entries(Database* db, std::int16_t size, RecordAddress address) {
  SizeKey by_size = size_key(size);
  AddressKey by_address = address_key(address);
  if (ix_delete(db->free_space, by_size.bytes, kSizeKeyLength, address) != 1 ||
      ix_delete(db->free_space, by_address.bytes, kAddressKeyLength, size) != 1) {
    db_error = 9;
    return 0;
  }
  return address;
}

// Makes the slot at address (body size bytes) a hole: merged with the hole in front of it
// and/or the one behind it when they touch and the merged body stays within 32767 bytes, else
// a hole of its own with two new entries. -1 with db_error 7 or 9; a failure part way can
// leave a hole without its entries (nothing rolls back).
int db_release_space(Database* db, RecordAddress address, std::int16_t size, bool word_written) {
  IndexHandle* handle = db->free_space;
  if (handle == nullptr) return db_fail(9);
  AddressKey key = address_key(address);
  RecordAddress ignored = 0;
  if (ix_find(handle, key.bytes, kAddressKeyLength, &ignored) == -1) return db_fail(9);
  Hole next = hole_under_cursor(handle);
  if (ix_prev(handle, &ignored) == -1) return db_fail(9);
  Hole prev = hole_under_cursor(handle);

  bool joins_prev = prev.address != 0 && adjacent(prev.address, prev.size, address);
  bool joins_next = next.address != 0 && adjacent(address, size, next.address);
  if ((joins_prev && hole_in_file(db, prev) != 1) || (joins_next && hole_in_file(db, next) != 1)) return -1;
  if (joins_prev && joins_next) {
    long merged = static_cast<long>(prev.size) + size + next.size + 2 * kSlotLengthSize;
    if (merged <= kMaxSlotBody) {
      if (db_move_hole(db, prev.size, prev.address, static_cast<std::int16_t>(merged), prev.address) == 0) return -1;
      return db_remove_hole_entries(db, next.size, next.address) == 0 ? -1 : 1;
    }
  } else if (joins_prev) {
    long merged = static_cast<long>(prev.size) + size + kSlotLengthSize;
    if (merged <= kMaxSlotBody)
      return db_move_hole(db, prev.size, prev.address, static_cast<std::int16_t>(merged), prev.address) == 0 ? -1 : 1;
  } else if (joins_next) {
    long merged = static_cast<long>(size) + next.size + kSlotLengthSize;
    if (merged <= kMaxSlotBody)
      return db_move_hole(db, next.size, next.address, static_cast<std::int16_t>(merged), address) == 0 ? -1 : 1;
  }

  if (!word_written && db_write_slot_length(db->descriptor, address, static_cast<std::int16_t>(-size)) != 1) return -1;
  SizeKey by_size = size_key(size);
  if (ix_insert(handle, by_size.bytes, kSizeKeyLength, address, 1) != 1) return db_fail(9);
  if (ix_insert(handle, key.bytes, kAddressKeyLength, size, 0) != 1) return db_fail(9);
  return 1;
}

}  // namespace vorsa
