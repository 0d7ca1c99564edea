// Exporting records as tab-separated lines (tools/vorsadb/tsv.h), the inverse of import.
//
// Without a view the records come in physical order, read straight from the data file's slot
// chain (a database with an index has no physical view to walk). With a view they come in
// that view's key order, read through the engine (db_first, db_next, db_read). Exporting a
// freshly imported file gives back the same bytes.
#pragma once

#include <iosfwd>
#include <string>

namespace vorsa::vorsadb {

struct ExportRequest {
  std::string name;  // database name
  std::string view;  // "" = physical order
};

// Writes one line per record to `out`, messages to `err`. Returns 0 when every record was
// written; 1 when the view does not exist or a record could not be read (the lines before it
// are written); 2 when the database cannot be opened. Runs the engine itself: no other
// OpenDatabase may be alive.
int export_records(const ExportRequest& request, std::ostream& out, std::ostream& err);

}  // namespace vorsa::vorsadb
