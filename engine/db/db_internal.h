// Internal interface of the database layer: its process-wide state and the steps its files
// share (name resolution, record I/O, views and keys, cursors, free space). Besides engine/db/
// and tests, only the programs include it, for name resolution (db_data_file_path,
// db_index_file_path, kResolvedPathLimit) and the key order of the index (db_compare_keys),
// so that they mean the same files and the same order as the layer.
//
// The layer owns everything in db_layer: the key buffer from the first db_open to db_shutdown,
// the listing arrays until the next listing of their kind or db_shutdown.
//
// Failure contract: steps that return int give 1 (or a count) on success and -1 on failure
// with db_error set; steps that return an address give 0 on failure with db_error set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/db/database.h"

namespace vorsa {

// ---- Layer state (database.cc) -------------------------------------------------------------
struct DatabaseLayer {
  Database* open;                // list of open databases, newest first
  std::uint8_t* key_buffer;      // every key read from or built for the index passes here
  std::uint16_t key_buffer_size; // the index manager's block size at the first db_open
  std::uint16_t key_length;      // length of the key last built
  char** view_names;             // result array of db_view_names
  int view_names_capacity;
  char** field_names;            // result array of db_field_names
  int field_names_capacity;
};
extern DatabaseLayer db_layer;

// The failure result of every int step: sets db_error to code and returns -1.
inline int db_fail(std::int16_t code) {
  db_error = code;
  return -1;
}

bool db_database_open(Database* db);             // on the list of open databases
bool db_view_of(Database* db, View* view);       // on the database's view list

// ---- Name resolution (names.cc) -------------------------------------------------------------
constexpr int kResolvedPathLimit = 78;  // 77 characters and the terminator
// Resolves a loose database name into the canonical drive path; false when a rule fails.
bool db_resolve_name(const char* name, char* out, int limit);
// Replaces (or appends) the extension of a resolved path; false when it would not fit.
bool db_set_extension(char* path, const char* extension, int limit);
bool db_data_file_path(const char* name, char* out, int limit);   // extension ".DB"
bool db_index_file_path(const char* name, char* out, int limit);  // extension ".IDX"
// The open database with the same data file path, or none (db_error 16 when unresolvable).
Database* db_find_open(const char* name);

// ---- Record I/O (record_io.cc) ---------------------------------------------------------------
int db_read_header(Database* db, const char* path);
int db_read_slot_length(int fd, RecordAddress address, std::int16_t* length);
int db_read_record_bytes(int fd, RecordAddress address, int count, char* buffer);
int db_write_slot_length(int fd, RecordAddress address, std::int16_t value);
// A record's slot as one positioned write carries it: its length word, the fields with their
// NULs (a NULL field as an empty one) and, when asked for, the length word of the slot behind
// it (a tail cut off to become a hole, so that the slot chain never shows a record without the
// length behind it). It is composed before the slot's place is chosen, so that running out of
// memory fails before any hole is taken. Bytes of a slot behind its last field (a slot larger
// than the record) are left as the file holds them.
class SlotImage {
 public:
  // Holds the first field_count fields; false with db_error 5 when memory runs out.
  bool compose(char** fields, int field_count, bool with_tail);
  // Writes the slot at address with that slot length and, for an image with a tail, the
  // tail's length word (the slot length must then be the record's body). 1; -1 with db_error
  // 7 when the write fails (the slot may then be partly written).
  int write(int fd, RecordAddress address, std::int16_t slot_length, std::int16_t tail_length = 0);

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_ = 0;
  bool with_tail_ = false;
};
void db_split_record(char* buffer, int count, char** fields, int field_count);
// Sum of the byte lengths of the first field_count fields (a NULL counts as an empty field),
// or -1 when that body would exceed the 32767 bytes a slot can hold.
long db_record_body_size(char** fields, int field_count);

struct FetchedRecord {
  char* buffer;          // the whole slot body
  std::int16_t length;   // the slot length
  char** fields;         // field_count + 1 entries into buffer
};
// Reads the slot at address into a fresh holder; none with db_error 5 or 7.
FetchedRecord* db_fetch_record(int fd, RecordAddress address, int field_count);
int db_release_fetched(FetchedRecord* record);

// ---- Views and keys (views.cc, view_keys.cc) -------------------------------------------------
int db_load_views(Database* db, const char* index_path);
int db_give_physical_view(Database* db);
// Key length, or -1 with db_error 11.
int db_build_view_key(const View* view, char** fields, std::uint8_t* buffer, int size);
// The compare function of every handle the layer opens: byte order for free-space keys
// (first byte 0xFE or 0xFF), the default order otherwise.
int db_compare_keys(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b,
                    std::uint16_t b_length);
// Plain unsigned byte order, a shorter key first.
int db_compare_bytes(const std::uint8_t* a, std::uint16_t a_length, const std::uint8_t* b,
                     std::uint16_t b_length);
// Frees a view and closes its handle; -1 with db_error 9 when the close failed (the view is
// freed all the same).
int db_free_view(View* view);

// ---- Cursors (cursor.cc) ---------------------------------------------------------------------
// 1 the entry under the cursor belongs to the view, 0 it does not, -1 with db_error.
int db_prefix_test(IndexHandle* handle, std::int16_t view_number);
// 1 with *address; otherwise the state (-2, -3) or -1 to return (db_error 7 for an index entry
// whose address lies before the first record).
int db_locate_current(View* view, RecordAddress* address);
int db_physical_next(Database* db, View* view);

// ---- Free space (free_space.cc) ----------------------------------------------------------------
RecordAddress db_find_space(Database* db, std::int16_t* n);
// A hole of its own gets its length word (-size) written, unless the caller has written that
// word already (word_written).
int db_release_space(Database* db, RecordAddress address, std::int16_t size, bool word_written = false);
RecordAddress db_move_hole(Database* db, std::int16_t old_size, RecordAddress old_address,
                           std::int16_t new_size, RecordAddress new_address);
RecordAddress db_remove_hole_entries(Database* db, std::int16_t size, RecordAddress address);

}  // namespace vorsa
