// Statistics of a database for a person to read at a glance: records, holes, the shape of the
// index tree (height, nodes per level and how full they are) and its free blocks.
//
// Reads both files directly (tools/vorsadb/data_file.h, tools/vorsadb/index_scan.h) and runs
// no engine operation, so it shows the files exactly as they are on disk.
#pragma once

#include <iosfwd>
#include <string>

#include "tools/vorsadb/data_file.h"
#include "tools/vorsadb/database_files.h"
#include "tools/vorsadb/index_scan.h"

namespace vorsa::vorsadb {

struct DatabaseStats {
  DatabasePaths paths;
  std::vector<std::string> field_names;
  long data_bytes = 0;
  long records = 0;
  long record_bytes = 0;  // slot bodies of live records
  long holes = 0;
  long hole_bytes = 0;    // hole bodies
  long largest_hole = 0;
  bool has_index = false;
  std::string index_error;  // why the index shape is missing
  IndexShape index;
  std::vector<std::string> problems;  // breaks met while reading, from both files
};

// Gathers the statistics. Fails with a reason when the name cannot be resolved or the data
// file cannot be read; an unreadable index leaves has_index false with index_error set.
bool gather_stats(const std::string& name, DatabaseStats* stats, std::string* error);

void print_stats(const DatabaseStats& stats, std::ostream& out);

}  // namespace vorsa::vorsadb
