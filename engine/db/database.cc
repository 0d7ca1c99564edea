// The database as an object: the layer's process-wide state, initialisation and shutdown,
// opening, flushing and closing databases, and the layer's status code db_error.
#include <cstdlib>
#include <cstring>

#include "engine/db/db_internal.h"
#include "engine/platform/at_exit.h"
#include "engine/platform/file_io.h"

namespace vorsa {

std::int16_t db_error = 0;
DatabaseLayer db_layer = {};

namespace {

constexpr std::int16_t kDefaultBufferCount = 5;
constexpr std::int16_t kDefaultBlockSize = 512;

void run_shutdown_at_exit() { db_shutdown(); }

void free_listing_arrays() {
  std::free(db_layer.view_names);
  db_layer.view_names = nullptr;
  db_layer.view_names_capacity = 0;
  std::free(db_layer.field_names);
  db_layer.field_names = nullptr;
  db_layer.field_names_capacity = 0;
}

// Closes the index side of a database: its handles and every view. Returns -1 with db_error 9
// when an ix_close failed; everything is taken apart all the same.
int close_index(Database* db) {
  int result = 1;
  std::free(db->index_path);
  db->index_path = nullptr;
  for (IndexHandle** handle : {&db->catalogue, &db->free_space}) {
    if (*handle != nullptr && ix_close(*handle) != 1) result = db_fail(9);
    *handle = nullptr;
  }
  while (db->views != nullptr) {
    View* view = db->views;
    list_remove(db->views, view);
    if (db_free_view(view) != 1) result = -1;
    --db->view_count;
  }
  db->view_count = 0;
  return result;
}

// Closes the data file and frees the database record after taking it off the list of open
// databases. Returns -1 with db_error 7 when closing the descriptor failed.
int close_data_file(Database* db) {
  int result = 1;
  std::free(db->data_path);
  if (db->descriptor >= 0 && host_close(db->descriptor) != 0) result = db_fail(7);
  std::free(db->field_names);
  std::free(db->name_block);
  list_remove(db_layer.open, db);
  std::free(db);
  return result;
}

// Takes apart a database that failed to open, keeping the db_error of the failure.
void discard(Database* db) {
  std::int16_t code = db_error;
  close_index(db);
  close_data_file(db);
  db_error = code;
}

}  // namespace

bool db_database_open(Database* db) { return db != nullptr && list_contains(db_layer.open, db); }

bool db_view_of(Database* db, View* view) { return view != nullptr && list_contains(db->views, view); }

int db_init(std::int16_t buffer_count, std::int16_t block_size) {
  if (ix_block_size() != 0) return db_fail(22);
  host_at_exit(run_shutdown_at_exit);
  if (ix_init(buffer_count, block_size) != 1) return db_fail(9);
  db_error = 0;
  return 1;
}

// Closes every open database and shuts the index manager down. Reports the first close
// failure, overridden by 9 when the index manager's shutdown fails. Safe to run again.
int db_shutdown() {
  db_error = 0;
  free_listing_arrays();
  std::int16_t remembered = 0;
  while (db_layer.open != nullptr) {
    if (db_close(db_layer.open) != 1 && remembered == 0) remembered = db_error;
  }
  if (ix_block_size() != 0 && ix_shutdown() != 1) remembered = 9;
  std::free(db_layer.key_buffer);
  db_layer.key_buffer = nullptr;
  db_layer.key_buffer_size = 0;
  db_layer.key_length = 0;
  db_error = remembered;
  return remembered == 0 ? 1 : -1;
}

// Opens the data file and the index of a database. Without a usable index the database opens
// with the single view "Physical Index" and db_error keeps the failure's code (12 when the
// index file cannot be opened). None when the name cannot be resolved (16), the database is
// open already (3), memory runs out (5) or the data file cannot be opened or read (10, 7);
// nothing stays allocated or open then.
Database* db_open(const char* name) {
  db_error = 0;
  if (ix_block_size() == 0 && db_init(kDefaultBufferCount, kDefaultBlockSize) != 1) return nullptr;
  if (db_find_open(name) != nullptr) {
    db_error = 3;
    return nullptr;
  }
  if (db_layer.key_buffer == nullptr) {
    auto size = static_cast<std::uint16_t>(ix_block_size());
    db_layer.key_buffer = static_cast<std::uint8_t*>(std::malloc(size));
    if (db_layer.key_buffer == nullptr) {
      db_error = 5;
      return nullptr;
    }
    db_layer.key_buffer_size = size;
    db_layer.key_length = 0;
  }
  auto* db = static_cast<Database*>(std::calloc(1, sizeof(Database)));
  if (db == nullptr) {
    db_error = 5;
    return nullptr;
  }
  db->descriptor = -1;
  list_push(db_layer.open, db);

  char data_path[kResolvedPathLimit];
  char index_path[kResolvedPathLimit];
  if (!db_data_file_path(name, data_path, kResolvedPathLimit) ||
      !db_index_file_path(name, index_path, kResolvedPathLimit)) {
    db_error = 16;
    discard(db);
    return nullptr;
  }
  if (db_read_header(db, data_path) != 1) {
    discard(db);
    return nullptr;
  }
  if (db_load_views(db, index_path) != 1) {
    std::int16_t code = db_error;
    close_index(db);
    if (db_give_physical_view(db) != 1) {
      discard(db);
      return nullptr;
    }
    db_error = code;
  }
  return db;
}

int db_close(Database* db) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  int flushed = db_flush(db);
  std::int16_t code = db_error;
  int index_closed = close_index(db);
  if (index_closed != 1) code = db_error;
  db_error = code;
  if (close_data_file(db) != 1) return -1;
  return (flushed == 1 && index_closed == 1) ? 1 : -1;
}

int db_flush(Database* db) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  int result = 1;
  for (View* view = db->views; view != nullptr; view = view->link) {
    if (view->number != 0 && ix_flush(view->handle) != 1) result = db_fail(9);
  }
  return result;
}

}  // namespace vorsa
