#include "fieldfix/walk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/db/data_file.h"
#include "engine/platform/console.h"
#include "engine/platform/file_io.h"

namespace vorsa::fieldfix {
namespace {

constexpr const char* kProgram = "fieldfix";
// The smallest live slot: its length word and a body of at least one byte.
constexpr long kSmallestSlot = kSlotLengthSize + 1;

enum class Examined { kLeftAlone, kMended, kNotOnRecord, kUnreadable, kUpdateFailed, kStepBackFailed };

struct Walk {
  Database* db;
  View* view;
  std::FILE* out;
  std::FILE* err;
  std::vector<char*> fields;  // field count + 1 entries, at least field 0, field 1, terminator
};

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// Cuts field 0 and writes the record back, then steps back onto it: db_update leaves an
// indexed view on the entry after the record's entry, and the walk's next step must reach
// that entry.
Examined mend(Walk& walk) {
  std::fprintf(walk.out, "Fixing %s\n", or_empty(walk.fields[1]));
  walk.fields[0][kFieldCutLength - 1] = '\0';
  if (db_update(walk.db, walk.view, walk.fields.data()) != 1) {
    std::fprintf(walk.err, "%s: writing back the record \"%s\" failed (db_error %d); the walk stops\n",
                 kProgram, or_empty(walk.fields[1]), db_error);
    return Examined::kUpdateFailed;
  }
  // A physical view stays on the updated record, so there is nothing to step back over; its
  // db_prev always fails (db_error 6) and that failure costs the walk nothing.
  if (db_prev(walk.db, walk.view) == -1 && walk.view->number != 0) {
    std::fprintf(walk.err, "%s: stepping back after mending \"%s\" failed (db_error %d); "
                 "the record after it may be missed\n", kProgram, or_empty(walk.fields[1]), db_error);
    return Examined::kStepBackFailed;
  }
  return Examined::kMended;
}

// Reads the record under the view's cursor and mends it when its first field is too long.
// The record buffer lives only for this call.
Examined examine_record(Walk& walk) {
  std::int16_t length = 0;
  int found = db_record_size(walk.db, walk.view, &length);
  if (found == DB_BEFORE_FIRST || found == DB_AFTER_LAST) return Examined::kNotOnRecord;
  if (found != 1 || length <= 0) {
    std::fprintf(walk.err, "%s: the size of a record could not be read (db_error %d); it was not examined\n",
                 kProgram, db_error);
    return Examined::kUnreadable;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[length]);
  if (!buffer) {
    std::fprintf(walk.err, "%s: no memory for a record of %d bytes; it was not examined\n", kProgram, length);
    return Examined::kUnreadable;
  }
  int read = db_read(walk.db, walk.view, walk.fields.data(), buffer.get(), length);
  if (read == DB_BEFORE_FIRST || read == DB_AFTER_LAST) return Examined::kNotOnRecord;
  if (read != 1) {
    std::fprintf(walk.err, "%s: a record could not be read (db_error %d); it was not examined\n",
                 kProgram, db_error);
    return Examined::kUnreadable;
  }
  // A NULL field 0 is an empty one: a record whose later fields are cut off reads that way.
  const char* first = walk.fields[0];
  if (first == nullptr || std::strlen(first) < kFieldCutLength) return Examined::kLeftAlone;
  return mend(walk);
}

}  // namespace

long walk_step_limit(Database* db) {
  std::int32_t size = host_file_size(db->descriptor);
  long area = size > db->first_record ? size - db->first_record : 0;
  if (size < 0) area = INT32_MAX;  // unknown size: the largest data file there can be
  return 2 * (area / kSmallestSlot + 1);
}

int walk_view(Database* db, View* view, std::FILE* out, std::FILE* err) {
  std::size_t entries = std::max<std::size_t>(db->field_count, 2) + 1;
  Walk walk{db, view, out, err, std::vector<char*>(entries, nullptr)};
  const long step_limit = walk_step_limit(db);

  int step = db_first(db, view);
  if (step == DB_AFTER_LAST) return kWalkDone;
  int failed_steps = step == -1 ? 1 : 0;
  long steps = 0;
  bool failed = false;
  for (;;) {
    if (host_key_waiting()) break;
    switch (examine_record(walk)) {
      case Examined::kUpdateFailed: return kWalkFailed;
      case Examined::kUnreadable:
      case Examined::kStepBackFailed: failed = true; break;
      default: break;
    }
    step = db_next(db, view);
    if (step == DB_AFTER_LAST) break;
    if (step == -1) {
      if (++failed_steps >= kStepRetryLimit) {
        std::fprintf(err, "%s: stepping to the next record failed %d times in a row (db_error %d); "
                     "the walk gives up\n", kProgram, failed_steps, db_error);
        return kWalkFailed;
      }
      continue;
    }
    failed_steps = 0;
    if (++steps > step_limit) {
      std::fprintf(err, "%s: the view holds more entries than the data file has records; "
                   "its index is damaged and the walk gives up\n", kProgram);
      return kWalkFailed;
    }
  }
  return failed ? kWalkFailed : kWalkDone;
}

}  // namespace vorsa::fieldfix
