// Views and the catalogue: loading the views of a database from the catalogue entries of its
// index, the physical view "Physical Index", finding a view by name and the two listings.
//
// Catalogue entry (one per view, an ordinary entry of the database's B-tree):
//
//   key byte(s) | content
//   0           | 0x00, the catalogue prefix
//   1 ..        | the view name, NUL-terminated
//   then        | the names of the key fields in key order, each NUL-terminated, up to the end
//               | of the key
//
// The entry's record address holds the view number in its low 16 bits. Number 0 defines a
// physical view (its field list is not read); 1 to 127 an indexed view whose keys start with
// that byte (view_keys.cc).
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "engine/db/db_internal.h"
#include "engine/platform/ascii_case.h"

namespace vorsa {
namespace {

constexpr std::uint8_t kCataloguePrefix = 0x00;
constexpr const char* kPhysicalViewName = "Physical Index";

// Names of views and fields are equal without regard to the case of a..z.
bool same_name(const char* a, const char* b) { return equal_ignoring_ascii_case(a, b); }

char* copy_bytes(const std::uint8_t* bytes, std::size_t n) {
  auto* out = static_cast<char*>(std::malloc(n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, bytes, n);
  out[n] = 0;
  return out;
}

// A fresh view with state before-first and no position; none when memory runs out.
View* new_view(Database* db, std::int16_t number) {
  auto* view = static_cast<View*>(std::calloc(1, sizeof(View)));
  if (view == nullptr) return nullptr;
  view->number = number;
  view->database = db;
  view->state = DB_BEFORE_FIRST;
  view->position = 0;
  return view;
}

// The identity field map over every field of the data file (the physical view's key fields).
bool give_identity_map(View* view, std::int16_t field_count) {
  view->key_field_count = field_count;
  view->field_map = static_cast<std::int16_t*>(std::malloc(sizeof(std::int16_t) * (field_count > 0 ? field_count : 1)));
  if (view->field_map == nullptr) return false;
  for (std::int16_t i = 0; i < field_count; ++i) view->field_map[i] = i;
  return true;
}

// Field number of the first data file field with that name, or -1.
int field_number(const Database* db, const char* name) {
  for (int i = 0; i < db->field_count; ++i)
    if (same_name(db->field_names[i], name)) return i;
  return -1;
}

// Fills the field map of an indexed view from the field list of its catalogue key: one entry
// per NUL-terminated name. Fails with 5 or with 12 for a name that no field of the data file
// has.
int map_key_fields(View* view, const std::uint8_t* list, std::size_t list_length) {
  int count = 0;
  for (std::size_t i = 0; i < list_length; ++i)
    if (list[i] == 0) ++count;
  view->key_field_count = static_cast<std::int16_t>(count);
  view->field_map = static_cast<std::int16_t*>(std::malloc(sizeof(std::int16_t) * (count > 0 ? count : 1)));
  if (view->field_map == nullptr) return db_fail(5);
  const auto* name = reinterpret_cast<const char*>(list);
  for (int k = 0; k < count; ++k) {
    int number = field_number(view->database, name);
    if (number < 0) return db_fail(12);
    view->field_map[k] = static_cast<std::int16_t>(number);
    name += std::strlen(name) + 1;
  }
  return 1;
}

// Builds a view from a catalogue key (prefix byte included). None on failure, with db_error
// 5, 9 (its handle could not be opened) or 12 (a field it names does not exist); nothing of the
// view stays allocated or open then.
View* view_from_catalogue(Database* db, const std::uint8_t* key, std::size_t length, std::int16_t number) {
  View* view = new_view(db, number);
  if (view == nullptr) {
    db_fail(5);
    return nullptr;
  }
  // The name runs from byte 1 to its NUL; a key without one ends the name at the key's end.
  const std::uint8_t* name = key + 1;
  std::size_t room = length - 1;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(name, 0, room));
  std::size_t name_length = nul == nullptr ? room : static_cast<std::size_t>(nul - name);
  std::size_t list_offset = nul == nullptr ? length : 1 + name_length + 1;
  int result = 1;
  view->name = copy_bytes(name, name_length);
  if (view->name == nullptr) result = db_fail(5);
  if (result == 1 && number != 0) {
    view->handle = ix_open(db->index_path, db_compare_keys);
    if (view->handle == nullptr) result = db_fail(9);
  }
  if (result == 1) {
    if (number != 0) {
      result = map_key_fields(view, key + list_offset, length - list_offset);
    } else if (!give_identity_map(view, db->field_count)) {
      result = db_fail(5);
    }
  }
  if (result != 1) {
    std::int16_t code = db_error;
    db_free_view(view);
    db_error = code;
    return nullptr;
  }
  return view;
}

// Makes room for `needed` entries in one of the layer's listing arrays (db_view_names,
// db_field_names). False with db_error 5 when memory runs out; the array is gone then.
bool reserve_listing(char*** array, int* capacity, int needed) {
  if (*capacity >= needed) return true;
  std::free(*array);
  *capacity = 0;
  *array = static_cast<char**>(std::malloc(sizeof(char*) * needed));
  if (*array == nullptr) {
    db_fail(5);
    return false;
  }
  *capacity = needed;
  return true;
}

// A view number whose low byte, the first byte of the view's keys, is the catalogue's (0, for
// any number but the physical view's 0) or the free space's (0xFE, 0xFF) would put the view's
// keys among those entries: records added through it would come back as view definitions or as
// holes of the data file, and a walk of it (numbers -1 and -2 pass the prefix test) would take
// free-space entries for records. A catalogue that holds one is damaged.
bool number_collides(std::int16_t number) {
  const int low = number & 0xFF;
  return (low == kCataloguePrefix && number != 0) || low == 0xFE || low == 0xFF;
}

}  // namespace

int db_free_view(View* view) {
  int result = 1;
  if (view->handle != nullptr && ix_close(view->handle) != 1) result = db_fail(9);
  std::free(view->name);
  std::free(view->field_map);
  std::free(view);
  return result;
}

// Opens the catalogue and free-space handles and one handle per indexed view, and puts a view
// on the database's list for every catalogue entry (so the list ends up in reverse key order).
// -1 with db_error 5, 9 or 12; what was opened and loaded stays for the caller to close.
int db_load_views(Database* db, const char* index_path) {
  db->index_path = strdup(index_path);
  if (db->index_path == nullptr) return db_fail(5);
  db->catalogue = ix_open(db->index_path, db_compare_keys);
  if (db->catalogue == nullptr) return db_fail(12);
  db->free_space = ix_open(db->index_path, db_compare_keys);
  if (db->free_space == nullptr) return db_fail(12);
  db->views = nullptr;
  db->view_count = 0;

  std::uint8_t* key = db_layer.key_buffer;
  std::uint16_t size = db_layer.key_buffer_size;
  for (;;) {
    RecordAddress address = 0;
    int step = ix_next(db->catalogue, &address);
    if (step == IX_AFTER_LAST) return 1;
    if (step != 1) return db_fail(9);
    std::uint16_t length = 0;
    if (ix_current_key_length(db->catalogue, &length) != 1) return db_fail(9);
    if (ix_current_key(db->catalogue, key, size) != 1) return db_fail(9);
    if (length > size) length = size;  // only the bytes the buffer holds are read
    if (length == 0 || key[0] != kCataloguePrefix) return 1;
    // More definitions than a view count can hold: the catalogue's leaves run in a circle.
    if (db->view_count == INT16_MAX) return db_fail(9);
    if (number_collides(static_cast<std::int16_t>(address))) return db_fail(9);
    View* view = view_from_catalogue(db, key, length, static_cast<std::int16_t>(address));
    if (view == nullptr) return -1;
    ++db->view_count;
    list_push(db->views, view);
  }
}

int db_give_physical_view(Database* db) {
  View* view = new_view(db, 0);
  if (view == nullptr) return db_fail(5);
  view->name = strdup(kPhysicalViewName);
  if (view->name == nullptr || !give_identity_map(view, db->field_count)) {
    db_free_view(view);
    return db_fail(5);
  }
  db->view_count = 1;
  list_push(db->views, view);
  return 1;
}

View* db_find_view(Database* db, const char* name) {
  db_error = 0;
  if (!db_database_open(db)) {
    db_fail(1);
    return nullptr;
  }
  for (View* view = db->views; view != nullptr; view = view->link)
    if (name != nullptr && same_name(view->name, name)) return view;
  db_fail(db->index_path != nullptr ? 8 : 12);
  return nullptr;
}

char** db_view_names(Database* db) {
  db_error = 0;
  if (!db_database_open(db)) {
    if (db == nullptr) {
      std::free(db_layer.view_names);
      db_layer.view_names = nullptr;
      db_layer.view_names_capacity = 0;
    } else {
      db_fail(1);
    }
    return nullptr;
  }
  if (!reserve_listing(&db_layer.view_names, &db_layer.view_names_capacity, db->view_count + 1)) return nullptr;
  int i = 0;
  for (View* view = db->views; view != nullptr && i < db->view_count; view = view->link)
    db_layer.view_names[i++] = view->name;
  db_layer.view_names[i] = nullptr;
  return db_layer.view_names;
}

char** db_field_names(Database* db, View* view) {
  db_error = 0;
  if (!db_database_open(db)) {
    db_fail(1);
    return nullptr;
  }
  if (!db_view_of(db, view)) {
    db_fail(2);
    return nullptr;
  }
  if (!reserve_listing(&db_layer.field_names, &db_layer.field_names_capacity, view->key_field_count + 1))
    return nullptr;
  for (int i = 0; i < view->key_field_count; ++i) db_layer.field_names[i] = db->field_names[view->field_map[i]];
  db_layer.field_names[view->key_field_count] = nullptr;
  return db_layer.field_names;
}

}  // namespace vorsa
