// The fixer's walk: every record of one view in key order, cutting a first field of
// kFieldCutLength characters or more down to kFieldCutLength - 1 and writing the record back
// through the database layer, so that every view of the database stays in step.
//
// The walk owns its field array (sized from the database's field count, so no database is
// too wide for it) and one record buffer at a time; the Database and View stay the caller's.
//
// Invariants:
//   1. Only a record that was read completely is examined. Reason: a failed read leaves the
//      field array without valid pointers. Enforced by: examine_record measures field 0 only
//      after db_record_size and db_read both returned 1.
//   2. The walk ends. Reason: a damaged or failing index must not hang a repair run. Enforced
//      by: kStepRetryLimit failed steps in a row end it, and so does stepping onto more
//      records than the view can hold (2 visits for each record the data file has room for,
//      since a record whose key changed may be met a second time; see walk_step_limit).
#pragma once

#include <cstdio>

#include "engine/db/database.h"

namespace vorsa::fieldfix {

constexpr std::size_t kFieldCutLength = 512;  // a first field this long or longer is cut
constexpr int kStepRetryLimit = 16;           // failed db_next calls in a row before giving up

// The walk's end: 0 it reached the view's end or a key was pressed with every record it met
// examined; kWalkFailed a record could not be read or written back, or the walk had to give up.
constexpr int kWalkDone = 0;
constexpr int kWalkFailed = 9;

// Walks view of db from its first record (see above). Prints "Fixing %s\n" with field 1 on
// out before each record it mends, and one plain-words line on err for each failure. Stops
// before examining a record when a key is waiting at the console. A failed write-back ends
// the walk at once: the database may then be out of step, and going on would only add to it.
int walk_view(Database* db, View* view, std::FILE* out, std::FILE* err);

// Most successful steps a walk of db may take before it is taken as running in a circle.
long walk_step_limit(Database* db);

}  // namespace vorsa::fieldfix
