// View cursors: db_first, db_next and db_prev for indexed and physical views, the prefix test
// that keeps an indexed view inside its own key range, and locating the current record.
//
// An indexed view moves its own index handle and tells from the first key byte under the
// cursor when it has left its range; index results -2 and -3 become the view's state. The
// physical view (number 0) moves a byte position from slot to slot, skipping holes, and
// cannot step back.
#include "engine/db/data_file.h"
#include "engine/db/db_internal.h"

namespace vorsa {
namespace {

// The one-byte key that sorts before every key of the view with that number.
std::uint8_t range_start(std::int16_t number) { return static_cast<std::uint8_t>(number & 0xFF); }

// The one-byte key that sorts right behind every key of the view with that number, in the
// order of the layer's keys (db_compare_keys: the letters a to z sort as A to Z): the byte of
// the next value that order gives a first byte. That is the number's byte plus one, except
// behind 96, whose next byte 'a' sorts as 'A', before the view's range, and behind 122 ('z',
// sorting as 'Z'), whose next byte '{' sorts behind the ranges of 91 to 96.
std::uint8_t range_end(std::int16_t number) {
  auto folded = [](int byte) { return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte; };
  int next = folded(range_start(number)) + 1;
  if (next >= 'a' && next <= 'z') next = 'z' + 1;
  return static_cast<std::uint8_t>(next);
}

// Applies the prefix test to a cursor standing on an entry: 1 and state 1 when the entry is the
// view's, out_of_range (-2 or -3) as state and result when it is not, -1 with the state kept.
int settle_on_entry(View* view, int out_of_range) {
  int test = db_prefix_test(view->handle, view->number);
  if (test < 0) return -1;
  view->state = test == 1 ? DB_ON_RECORD : static_cast<std::int16_t>(out_of_range);
  return view->state;
}

// The result of an index step that left no entry under the cursor: an end (-2 or -3) becomes
// the view's state, a failure (-1) gives db_error 9 with the state kept.
int settle_off_entry(View* view, int step) {
  if (step == IX_BEFORE_FIRST || step == IX_AFTER_LAST) {
    view->state = static_cast<std::int16_t>(step);
  } else if (step == -1) {
    db_error = 9;
  }
  return step;
}

// Physical view from the first record: skips holes; a zero length or the end of the file
// ends the walk (state -3, position 0).
int physical_first(Database* db, View* view) {
  view->position = db->first_record;
  for (;;) {
    std::int16_t length = 0;
    if (db_read_slot_length(db->descriptor, view->position, &length) != 1 || length == 0) {
      view->state = DB_AFTER_LAST;
      view->position = 0;
      return DB_AFTER_LAST;
    }
    if (length > 0) {
      view->state = DB_ON_RECORD;
      return DB_ON_RECORD;
    }
    view->position += -static_cast<RecordAddress>(length) + kSlotLengthSize;
  }
}

int indexed_first(View* view) {
  std::uint8_t key = range_start(view->number);
  RecordAddress address = 0;
  int found = ix_find(view->handle, &key, 1, &address);
  if (found == IX_FOUND || found == IX_NOT_FOUND) return settle_on_entry(view, DB_AFTER_LAST);
  if (found == IX_AFTER_LAST) {
    view->state = DB_AFTER_LAST;
    return DB_AFTER_LAST;
  }
  db_error = 9;
  return found;
}

int first(Database* db, View* view) { return view->number == 0 ? physical_first(db, view) : indexed_first(view); }

}  // namespace

int db_prefix_test(IndexHandle* handle, std::int16_t view_number) {
  std::uint8_t first_byte = 0;
  int read = ix_current_key(handle, &first_byte, 1);
  if (read == 1) return static_cast<std::int8_t>(first_byte) == view_number ? 1 : 0;
  return db_fail(read == -1 ? 9 : 4);
}

int db_locate_current(View* view, RecordAddress* address) {
  if (view->state != DB_ON_RECORD) return view->state;
  if (view->number == 0) {
    *address = view->position;
    return 1;
  }
  int current = ix_current(view->handle, address);
  if (current == IX_BEFORE_FIRST || current == IX_AFTER_LAST) {
    view->state = static_cast<std::int16_t>(current);
  } else if (current == -1) {
    db_error = 9;
  } else if (current == 1 && *address < view->database->first_record) {
    // A damaged entry: the address lies in the header and its field names, where no record
    // is, and writing the "record" back would overwrite them. As for a hole: a bad slot.
    return db_fail(7);
  }
  return current;
}

// Steps a physical view on to the next live slot, as db_next does: from state -2 to the first
// record, from -3 nowhere. The end of the file gives state -3 (db_error 7 from the failed read
// stays); the position is not reset then.
int db_physical_next(Database* db, View* view) {
  if (view->state == DB_BEFORE_FIRST) return physical_first(db, view);
  if (view->state == DB_AFTER_LAST) return DB_AFTER_LAST;
  std::int16_t length = 0;
  if (db_read_slot_length(db->descriptor, view->position, &length) != 1) return -1;
  for (;;) {
    view->position += (length < 0 ? -static_cast<RecordAddress>(length) : length) + kSlotLengthSize;
    if (db_read_slot_length(db->descriptor, view->position, &length) != 1) {
      view->state = DB_AFTER_LAST;
      return DB_AFTER_LAST;
    }
    if (length >= 0) {
      view->state = DB_ON_RECORD;
      return DB_ON_RECORD;
    }
  }
}

int db_first(Database* db, View* view) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  if (!db_view_of(db, view)) return db_fail(2);
  return first(db, view);
}

int db_next(Database* db, View* view) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  if (!db_view_of(db, view)) return db_fail(2);
  if (view->state == DB_BEFORE_FIRST) return first(db, view);
  if (view->state == DB_AFTER_LAST) return DB_AFTER_LAST;
  if (view->number == 0) return db_physical_next(db, view);
  RecordAddress address = 0;
  int step = ix_next(view->handle, &address);
  if (step == 1) return settle_on_entry(view, DB_AFTER_LAST);
  return settle_off_entry(view, step);
}

int db_prev(Database* db, View* view) {
  db_error = 0;
  if (!db_database_open(db)) return db_fail(1);
  if (!db_view_of(db, view)) return db_fail(2);
  if (view->number == 0) return db_fail(6);
  if (view->state == DB_BEFORE_FIRST) return DB_BEFORE_FIRST;
  RecordAddress address = 0;
  if (view->state == DB_AFTER_LAST) {
    // The first entry behind the view's range (or past the end of the tree): one step back
    // from there is the view's last record.
    std::uint8_t key = range_end(view->number);
    int found = ix_find(view->handle, &key, 1, &address);
    if (found == IX_BEFORE_FIRST) {
      view->state = DB_BEFORE_FIRST;
      return DB_BEFORE_FIRST;
    }
    if (found == -1) return db_fail(9);
  }
  int step = ix_prev(view->handle, &address);
  if (step == 1) return settle_on_entry(view, DB_BEFORE_FIRST);
  return settle_off_entry(view, step);
}

}  // namespace vorsa
