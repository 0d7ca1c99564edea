#include "tools/vorsadb/export.h"

#include <ostream>
#include <vector>

#include "engine/db/database.h"
#include "tools/vorsadb/data_file.h"
#include "tools/vorsadb/database_files.h"
#include "tools/vorsadb/tsv.h"

namespace vorsa::vorsadb {
namespace {

int export_physical(const DatabasePaths& paths, std::ostream& out, std::ostream& err) {
  DataFile data;
  std::string error;
  if (!read_data_file(paths.data_host, &data, &error)) {
    err << error << "\n";
    return 2;
  }
  for (const Slot& s : data.slots) {
    if (s.length < 0) continue;
    bool complete = false;
    std::vector<std::string> fields = record_fields(data, s, &complete);
    fields.resize(static_cast<std::size_t>(data.field_count));  // missing fields export as empty
    out << tsv_format_line(fields) << "\n";
  }
  for (const auto& problem : data.problems) err << "warning: " << problem << "\n";
  return data.problems.empty() ? 0 : 1;
}

// Reads the view's current record into *fields; false with a message on failure.
bool read_current(Database* db, View* view, std::vector<std::string>* fields, std::ostream& err) {
  std::int16_t length = 0;
  if (db_record_size(db, view, &length) != 1) {
    err << "a record of view \"" << view->name << "\" cannot be read: " << db_error_text(db_error) << "\n";
    return false;
  }
  if (length <= 0) {  // the entry's address names a hole, or a slot of no record at all
    err << "a record of view \"" << view->name << "\" cannot be read: its entry leads to "
        << (length < 0 ? "a hole" : "an empty slot") << " in the data file (vorsadb check tells more)\n";
    return false;
  }
  // With a buffer of the slot length the layer reads all but the body's last byte, which is
  // the last field's NUL or a spare byte, so every field arrives whole.
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  std::vector<char*> pointers(static_cast<std::size_t>(db->field_count) + 1, nullptr);
  if (db_read(db, view, pointers.data(), buffer.data(), length) != 1) {
    err << "a record of view \"" << view->name << "\" cannot be read: " << db_error_text(db_error) << "\n";
    return false;
  }
  fields->clear();
  for (int i = 0; i < db->field_count; ++i) fields->emplace_back(pointers[i] != nullptr ? pointers[i] : "");
  return true;
}

int export_view(Database* db, const std::string& name, std::ostream& out, std::ostream& err) {
  View* view = db_find_view(db, name.c_str());
  if (view == nullptr) {
    err << "there is no view \"" << name << "\"\n";
    return 1;
  }
  std::vector<std::string> fields;
  int step = db_first(db, view);
  while (step == DB_ON_RECORD) {
    if (!read_current(db, view, &fields, err)) return 1;
    out << tsv_format_line(fields) << "\n";
    step = db_next(db, view);
  }
  if (step != DB_AFTER_LAST) {
    err << "walking view \"" << name << "\" failed: " << db_error_text(db_error) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int export_records(const ExportRequest& request, std::ostream& out, std::ostream& err) {
  OpenDatabase db(request.name, Access::kLookOnly);
  if (db.get() == nullptr) {
    err << db.error() << "\n";
    return 2;
  }
  return request.view.empty() ? export_physical(db.paths(), out, err) : export_view(db.get(), request.view, out, err);
}

}  // namespace vorsa::vorsadb
