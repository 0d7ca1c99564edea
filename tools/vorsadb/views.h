// Listing a database's views with their key fields, through db_view_names and db_field_names.
#pragma once

#include <iosfwd>
#include <string>

namespace vorsa::vorsadb {

// Writes one line per view ("NAME: FIELD, FIELD") in the layer's view-list order. Returns 0,
// or 2 when the database cannot be opened. A database that runs without its index lists its
// physical view and says why on `err`. Runs the engine itself.
int list_views(const std::string& name, std::ostream& out, std::ostream& err);

}  // namespace vorsa::vorsadb
