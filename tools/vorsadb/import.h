// Importing records from a tab-separated file (tools/vorsadb/tsv.h) into a database.
//
// The import runs in two passes. The first reads every line and checks that it parses, that
// it has exactly as many fields as the data file, that its record fits in one slot and that
// its key in every view fits in the index. Only when the whole file passes does the second
// pass add the records, one db_add each, in file order. So a malformed line is reported with
// its line number and nothing of the file is added; the database changes only by whole
// records.
#pragma once

#include <iosfwd>
#include <string>

namespace vorsa::vorsadb {

struct ImportRequest {
  std::string name;       // database name
  std::string file;       // host path of the tab-separated file
  bool progress = false;  // draw a progress bar on `err` while adding
};

// Imports the file. Messages go to `err`; a summary line to `out`. Returns 0 when every record
// was added; 1 when the file is malformed (nothing added) or the engine failed while adding
// (the records before the failing one stay); 2 when the database or the file cannot be opened
// or read (a pipe cannot: the file is read twice).
// SIGINT, SIGTERM or SIGHUP stop it between two records (tools/vorsadb/stop_signals.h): the
// records added so far are written out with the index in step, the status is 1, and the caller
// then ends the program by the signal (end_by_stop_signal).
// Runs the engine itself: no other OpenDatabase may be alive.
int import_records(const ImportRequest& request, std::ostream& out, std::ostream& err);

}  // namespace vorsa::vorsadb
