/*
 * Opens the database for looking only, copies the view names, then finds each view by name to
 * print its key fields. The listing goes to out and problems go to err.
 */
#include "tools/vorsadb/views.h"

#include <ostream>
#include <vector>

#include "engine/db/database.h"
#include "tools/vorsadb/database_files.h"

namespace vorsa::vorsadb {

int list_views(const std::string& name, std::ostream& out, std::ostream& err) {
  OpenDatabase db(name, Access::kLookOnly);
  if (db.get() == nullptr) {
    err << db.error() << "\n";
    return 2;
  }
  // Not a failure: the listing goes on and the result is still 0.
  if (db.get()->index_path == nullptr)
    err << "the index cannot be used (" << unusable_index_text(db.open_status()) << "); only the physical view is there\n";
  // The names array is overwritten by the next call, so copy it first.
  std::vector<std::string> names;
  char** listed = db_view_names(db.get());
  for (int i = 0; listed != nullptr && listed[i] != nullptr; ++i) names.emplace_back(listed[i]);
  for (const auto& view_name : names) {
    View* view = db_find_view(db.get(), view_name.c_str());
    out << view_name;
    // View number 0 stands for file order, so no key fields are fetched for it. A name whose
    // lookup gives null prints with a bare colon.
    if (view != nullptr && view->number == 0) {
      out << ": every record in file order\n";
      continue;
    }
    out << ":";
    char** fields = view != nullptr ? db_field_names(db.get(), view) : nullptr;
    for (int i = 0; fields != nullptr && fields[i] != nullptr; ++i) out << (i == 0 ? " " : ", ") << fields[i];
    out << "\n";
  }
  return 0;
}

}  // namespace vorsa::vorsadb
