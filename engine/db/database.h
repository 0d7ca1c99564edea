// Database layer: a database is a data file (".DB": field names and records in slots) and an
// index file (".IDX": one B-tree holding the catalogue of views, every view's keys and the
// free-space keys). A View is a named ordering of the records and at the same time a cursor.
//
// The layer owns every Database and View from db_open to db_close (or db_shutdown). Field
// arrays and record buffers belong to the caller. The arrays returned by db_view_names and
// db_field_names belong to the layer and are overwritten by the next call.
//
// Results: objects or none; 1 success, -1 failure with db_error set; cursor operations also
// return the view states -2 and -3. A failed index call shows as db_error 9, with ix_error and
// ix_cause telling more.
//
// db_error codes: 0 none; 1 not an open database; 2 not a view of that database; 3 already
// open; 4 no current record; 5 out of memory; 6 the physical view cannot step back; 7 data
// file I/O failed or short header; 8 no view of that name; 9 an index operation failed;
// 10 the data file cannot be opened; 11 a view key does not fit the key buffer; 12 the index
// file cannot be opened, a view names a missing field, or no view of that name while running
// without the index; 16 the name cannot be resolved; 22 already initialised.
//
// Invariants:
//   1. Every Database is on the list of open databases from db_open until db_close frees it;
//      every operation checks its Database (and View) against the lists before using it.
//   2. A database that runs without its index has exactly one view, "Physical Index"
//      (number 0), no index file path and no index handles.
#pragma once

#include <cstdint>

#include "engine/index/index.h"

namespace vorsa {

constexpr std::int16_t DB_ON_RECORD = 1;
constexpr std::int16_t DB_BEFORE_FIRST = -2;
constexpr std::int16_t DB_AFTER_LAST = -3;

struct Database;

struct View {
  View* link;                  // the database's view list
  std::int16_t number;         // 0 physical, 1..127 indexed
  char* name;
  IndexHandle* handle;         // none for the physical view
  Database* database;
  std::int16_t key_field_count;
  std::int16_t* field_map;     // key field numbers in the data file's field order
  std::int16_t state;          // DB_ON_RECORD, DB_BEFORE_FIRST or DB_AFTER_LAST
  RecordAddress position;      // current record of a physical view, 0 = none
};

struct Database {
  Database* link;              // list of open databases
  char* data_path;             // resolved, ending in ".DB"
  std::int16_t descriptor;     // -1 while no file is open
  std::int16_t field_count;
  char** field_names;          // field_count + 1 entries into name_block, the last NULL
  char* name_block;
  RecordAddress first_record;  // name block size + 4
  char* index_path;            // resolved, ending in ".IDX"; none without the index
  IndexHandle* catalogue;      // default compare
  IndexHandle* free_space;     // free-space compare
  std::int16_t view_count;
  View* views;                 // most recently added first
};

extern std::int16_t db_error;

int db_init(std::int16_t buffer_count, std::int16_t block_size);
int db_shutdown();
Database* db_open(const char* name);
int db_close(Database*);
int db_flush(Database*);

View* db_find_view(Database*, const char* name);
char** db_view_names(Database*);
char** db_field_names(Database*, View*);

int db_first(Database*, View*);
int db_next(Database*, View*);
int db_prev(Database*, View*);
int db_record_size(Database*, View*, std::int16_t* length);
int db_read(Database*, View*, char** fields, char* buffer, std::int16_t size);

int db_add(Database*, View*, char** fields);
int db_update(Database*, View*, char** fields);
int db_delete(Database*, View*);

}  // namespace vorsa
