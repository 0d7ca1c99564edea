// Adding, updating and deleting records: the record's slot is written in the data file
// (placed through free_space.cc) and its key in every indexed view is inserted, replaced or
// deleted, so that every view stays in step with the records.
//
// Field arrays: the layer reads only the first F entries of a caller's array (F = the data
// file's field count). A NULL among them counts as an empty field, both in the record written
// and in the keys built from it, so that the keys match what a later read of the record gives.
//
// Where views stand afterwards: the view db_add worked through stands on the new record; after
// db_update and db_delete every indexed view's state is taken from its handle's cursor (the
// view worked through then stands on the entry that followed the record's old entry, or is
// after its last record), a physical view stands on the updated record or has stepped on past
// the deleted one.
#include <cstdlib>

#include "engine/db/data_file.h"
#include "engine/db/db_internal.h"

namespace vorsa {
namespace {

char empty_field[1] = {0};

// The caller's first field_count entries with NULL turned into "", then a NULL; none when
// memory runs out.
char** normalized_fields(char** fields, int field_count) {
  auto* out = static_cast<char**>(std::malloc(sizeof(char*) * (static_cast<std::size_t>(field_count) + 1)));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < field_count; ++i) out[i] = fields[i] != nullptr ? fields[i] : empty_field;
  out[field_count] = nullptr;
  return out;
}

// The body size of a record, or -1 with db_error 7 when it cannot be held by one slot: over
// 32767 bytes, or none at all (a database without fields), since a length word of 0 is the
// end of the record area to the physical walk.
int measure(char** fields, int field_count, std::int16_t* n) {
  long body = db_record_body_size(fields, field_count);
  if (body <= 0) return db_fail(7);
  *n = static_cast<std::int16_t>(body);
  return 1;
}

// Puts a record into a new slot (a hole or the end of the file). The slot's bytes are
// composed first, so that running out of memory takes no space. 1 with *address, or -1 with
// db_error 5, 7 or 9; space taken from a hole before a failed write stays taken.
int write_new_record(Database* db, char** fields, std::int16_t n, RecordAddress* address) {
  SlotImage slot;
  if (!slot.compose(fields, db->field_count, false)) return -1;
  RecordAddress at = db_find_space(db, &n);
  if (at == 0) return -1;
  if (slot.write(db->descriptor, at, n) != 1) return -1;
  *address = at;
  return 1;
}

// Takes an indexed view's state from its handle's cursor after its key changed: on one of the
// view's entries 1, on an entry of another range -3, off the ends -2 or -3. -1 (db_error 9 or
// 4) with the state unchanged when the cursor cannot be read.
int refresh_state(View* view) {
  RecordAddress ignored = 0;
  int current = ix_current(view->handle, &ignored);
  if (current == IX_BEFORE_FIRST || current == IX_AFTER_LAST) {
    view->state = static_cast<std::int16_t>(current);
    return 1;
  }
  if (current != 1) return db_fail(9);
  int test = db_prefix_test(view->handle, view->number);
  if (test < 0) return -1;
  view->state = test == 1 ? DB_ON_RECORD : DB_AFTER_LAST;
  return 1;
}

// Builds a view's key into the layer's key buffer; its length, or -1 with db_error 11.
int build_into_key_buffer(const View* view, char** fields) {
  int length = db_build_view_key(view, fields, db_layer.key_buffer, db_layer.key_buffer_size);
  if (length > 0) db_layer.key_length = static_cast<std::uint16_t>(length);
  return length;
}

// Puts the view given to db_add on the new record. -1 with db_error 2 when it is not a view of
// the database (it is then left alone), 9 when its handle cannot find the new key.
int position_on_new_record(Database* db, View* view, char** fields, RecordAddress address) {
  if (!db_view_of(db, view)) return db_fail(2);
  view->state = DB_ON_RECORD;
  if (view->number == 0) {
    view->position = address;
    return 1;
  }
  int length = build_into_key_buffer(view, fields);
  if (length < 0) return -1;
  RecordAddress at = address;
  if (ix_find_exact(view->handle, db_layer.key_buffer, static_cast<std::uint16_t>(length), &at) != IX_FOUND)
    return db_fail(9);
  return 1;
}

}  // namespace

// Writes a new record and inserts its key into every indexed view; the view given (if any)
// then stands on it. Failures after the record is written do not undo it: the other views are
// still processed and the result is -1 with the last failure's db_error.
int db_add(Database* db, View* view, char** fields) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  char** record = normalized_fields(fields, db->field_count);
  if (record == nullptr) return db_fail(5);
  std::int16_t n = 0;
  RecordAddress address = 0;
  if (measure(record, db->field_count, &n) != 1 || write_new_record(db, record, n, &address) != 1) {
    std::free(record);
    return -1;
  }
  int result = 1;
  for (View* v = db->views; v != nullptr; v = v->link) {
    if (v->number == 0) continue;
    int length = build_into_key_buffer(v, record);
    if (length < 0) {
      result = -1;
      continue;
    }
    if (ix_insert(v->handle, db_layer.key_buffer, static_cast<std::uint16_t>(length), address, 1) != 1)
      result = db_fail(9);
  }
  if (view != nullptr && result == 1) result = position_on_new_record(db, view, record, address);
  std::free(record);
  return result;
}

// Rewrites the current record of a view with new fields: in place when it is not longer than
// its slot (a tail of 3 bytes or more becomes a hole), else in a new slot with the old one
// released; then every view's key is replaced. Returns the view's state (-2, -3) without
// changing anything when it is not on a record. A failure before the record is written
// changes nothing; after it, the views are still brought to the written record and the result
// is -1. A database without its index keeps every slot length (no hole can be recorded) and
// refuses an update that would move the record (db_error 9) before changing anything.
int db_update(Database* db, View* view, char** fields) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  if (!db_view_of(db, view)) return db_fail(2);
  RecordAddress old_address = 0;
  int located = db_locate_current(view, &old_address);
  if (located != 1) return located;

  char** record = normalized_fields(fields, db->field_count);
  auto* new_key = static_cast<std::uint8_t*>(std::malloc(db_layer.key_buffer_size));
  if (record == nullptr || new_key == nullptr) {
    std::free(record);
    std::free(new_key);
    return db_fail(5);
  }
  std::int16_t n = 0;
  FetchedRecord* old = nullptr;
  int result = measure(record, db->field_count, &n);
  if (result == 1) {
    old = db_fetch_record(db->descriptor, old_address, db->field_count);
    if (old == nullptr) result = -1;
  }

  RecordAddress new_address = old_address;
  bool written = false;
  if (result == 1 && old->length < n) {
    if (db->free_space == nullptr) {
      result = db_fail(9);
    } else if (write_new_record(db, record, n, &new_address) == 1) {
      written = true;
      if (db_release_space(db, old_address, old->length) != 1) result = -1;
    } else {
      result = -1;
    }
  } else if (result == 1) {
    std::int16_t length = old->length;
    bool cut_tail = db->free_space != nullptr && n + kSlotLengthSize < length;
    std::int16_t slot = cut_tail ? n : length;
    RecordAddress tail = old_address + n + kSlotLengthSize;
    auto tail_size = static_cast<std::int16_t>(length - n - kSlotLengthSize);
    // The tail's length word goes out with the record, so that the slot chain stays walkable
    // even when recording the hole fails; entering the hole does not write it a second time.
    auto tail_word = static_cast<std::int16_t>(-tail_size);
    SlotImage image;
    if (image.compose(record, db->field_count, cut_tail) &&
        image.write(db->descriptor, old_address, slot, tail_word) == 1) {
      written = true;
      if (cut_tail && db_release_space(db, tail, tail_size, true) != 1) result = -1;
    } else {
      result = -1;
    }
  }

  if (written) {
    for (View* v = db->views; v != nullptr; v = v->link) {
      if (v->number == 0) {
        v->position = new_address;
        v->state = DB_ON_RECORD;
        continue;
      }
      int old_length = build_into_key_buffer(v, old->fields);
      int new_length = old_length < 0 ? -1 : db_build_view_key(v, record, new_key, db_layer.key_buffer_size);
      if (old_length < 0 || new_length < 0) {
        result = -1;
        continue;
      }
      if (ix_replace(v->handle, db_layer.key_buffer, static_cast<std::uint16_t>(old_length), old_address, new_key,
                     static_cast<std::uint16_t>(new_length), new_address, 1) != 1)
        result = db_fail(9);
      if (refresh_state(v) != 1) result = -1;
    }
  }
  if (old != nullptr) db_release_fetched(old);
  std::free(record);
  std::free(new_key);
  return result;
}

// Deletes the current record of a view: its slot becomes free space and its key leaves every
// indexed view; every physical view steps on. -1 with db_error 4 when the view is not on a
// record, 9 on a database without its index (nothing is changed then), and the codes of the
// failing step otherwise; a failure to release the slot leaves every key in place.
int db_delete(Database* db, View* view) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  if (!db_view_of(db, view)) return db_fail(2);
  if (view->state != DB_ON_RECORD) return db_fail(4);
  if (db->free_space == nullptr) return db_fail(9);
  RecordAddress address = 0;
  int located = db_locate_current(view, &address);
  if (located != 1) return located;
  FetchedRecord* old = db_fetch_record(db->descriptor, address, db->field_count);
  if (old == nullptr) return -1;
  if (db_release_space(db, address, old->length) != 1) {
    db_release_fetched(old);
    return -1;
  }
  int result = 1;
  for (View* v = db->views; v != nullptr; v = v->link) {
    if (v->number == 0) {
      // Reaching the end of the file is no failure of the delete.
      std::int16_t code = db_error;
      int step = db_physical_next(db, v);
      if (step == -1) result = -1;
      else db_error = code;
      continue;
    }
    int length = build_into_key_buffer(v, old->fields);
    if (length < 0) {
      result = -1;
      continue;
    }
    if (ix_delete(v->handle, db_layer.key_buffer, static_cast<std::uint16_t>(length), address) != 1) {
      result = db_fail(9);
      continue;
    }
    if (refresh_state(v) != 1) result = -1;
  }
  db_release_fetched(old);
  return result;
}

}  // namespace vorsa
