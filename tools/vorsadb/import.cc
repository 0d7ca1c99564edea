/*
 * Opens the database, checks the whole input file and then adds its lines as records.
 * import_records runs validate_file and add_records over one stream, rewound in between; the first
 * pass's record count gives the second its progress total and is compared with the number added at
 * the end. Both passes poll StopSignals before handling a line. Once adding has begun, the flush
 * and the close run whatever happened, and the first failure decides the message.
 */
#include "tools/vorsadb/import.h"

#include <fstream>
#include <ostream>
#include <vector>

#include "engine/db/database.h"
#include "engine/index/index.h"
#include "tools/vorsadb/data_file.h"
#include "tools/vorsadb/database_files.h"
#include "tools/vorsadb/progress.h"
#include "tools/vorsadb/stop_signals.h"
#include "tools/vorsadb/tsv.h"

namespace vorsa::vorsadb {
namespace {

constexpr int kKeyOverhead = 28;  // the index accepts keys of at most block size - 28 bytes

struct ViewKey {
  std::string name;
  std::vector<int> fields;  // key field numbers
};

// The key fields of every indexed view, by field number.
std::vector<ViewKey> view_keys(Database* db) {
  std::vector<ViewKey> keys;
  for (View* v = db->views; v != nullptr; v = v->link) {
    if (v->number == 0) continue;
    ViewKey k{v->name, {}};
    for (int i = 0; i < v->key_field_count; ++i) k.fields.push_back(v->field_map[i]);
    keys.push_back(k);
  }
  return keys;
}

// Why this record cannot be stored, or "" when it can.
std::string record_refusal(const std::vector<std::string>& fields, Database* db, const std::vector<ViewKey>& keys) {
  // Checked first, because the key loop below indexes fields by field number without a bounds
  // test.
  if (static_cast<int>(fields.size()) != db->field_count)
    return std::to_string(fields.size()) + " fields, the database has " + std::to_string(db->field_count);
  std::size_t body = 0;
  for (const auto& f : fields) body += f.size() + 1;
  if (body > kMaxSlotBody)
    return "the record takes " + std::to_string(body) + " bytes, more than the " + std::to_string(kMaxSlotBody) +
           " a slot can hold";
  const std::size_t key_limit = static_cast<std::size_t>(ix_block_size() - kKeyOverhead);
  for (const auto& k : keys) {
    // A key costs one byte plus, for each key field, its size and one more: "AB" and "C" make 1 +
    // 3 + 2 = 6. With blocks of 2048 bytes the limit is 2048 - 28 = 2020.
    std::size_t length = 1;
    for (int f : k.fields) length += fields[static_cast<std::size_t>(f)].size() + 1;
    if (length > key_limit)
      return "its key in view \"" + k.name + "\" takes " + std::to_string(length) + " bytes, more than the " +
             std::to_string(key_limit) + " the index allows";
  }
  return "";
}

// First pass: every line must make a storable record. Counts the records into *count.
bool validate_file(std::istream& in, Database* db, long* count, std::ostream& err) {
  std::vector<ViewKey> keys = view_keys(db);
  std::string line, reason;
  std::vector<std::string> fields;
  for (long number = 1; std::getline(in, line); ++number) {
    if (StopSignals::received() != 0) {
      err << "interrupted while checking the file; nothing was imported\n";
      return false;
    }
    // A failed parse skips the second test and keeps its own reason; otherwise the assignment puts
    // the refusal there, so the message below serves both cases.
    if (!tsv_parse_line(line, &fields, &reason) || !(reason = record_refusal(fields, db, keys)).empty()) {
      err << "line " << number << ": " << reason << "; nothing was imported\n";
      return false;
    }
    *count = number;
  }
  return true;
}

// Second pass: adds every line as one record.
bool add_records(std::istream& in, Database* db, long total, bool progress, long* added, std::ostream& err) {
  ProgressBar bar(err, total, progress);
  std::string line, reason;
  std::vector<std::string> fields;
  std::vector<char*> pointers;
  while (std::getline(in, line)) {
    if (StopSignals::received() != 0) {
      bar.finish();
      err << "interrupted after " << *added << " of " << total << " records were added; those are in the database\n";
      return false;
    }
    tsv_parse_line(line, &fields, &reason);
    pointers.clear();
    // The pointers lead into the strings of fields, so they hold only until the next line is
    // parsed; a null pointer ends the list.
    for (auto& f : fields) pointers.push_back(f.data());
    pointers.push_back(nullptr);
    if (db_add(db, nullptr, pointers.data()) != 1) {
      bar.finish();
      err << "line " << (*added + 1) << ": the engine could not add the record: " << db_error_text(db_error) << "; "
          << *added << " records before it were added\n";
      return false;
    }
    ++*added;
    bar.update(*added);
  }
  bar.finish();
  return true;
}

}  // namespace

int import_records(const ImportRequest& request, std::ostream& out, std::ostream& err) {
  StopSignals stop;  // outlives the database: a stop signal cannot cut its close short
  OpenDatabase db(request.name);
  if (db.get() == nullptr) {
    err << db.error() << "\n";
    return 2;
  }
  if (db.get()->index_path == nullptr) {
    err << "the index of " << db.paths().data_path << " cannot be used (" << unusable_index_text(db.open_status())
        << "); records are not imported into a database without its index\n";
    return 2;
  }
  std::ifstream in(request.file, std::ios::binary);
  if (!in) {
    err << "cannot read " << request.file << "\n";
    return 2;
  }
  // The file is read twice, so it must be one that can be read again from its start (a pipe
  // cannot), and a read error must not pass for its end.
  if (!in.seekg(0)) {
    err << "cannot read " << request.file << " twice (it is checked whole before anything is added); "
        << "give a regular file; nothing was imported\n";
    return 2;
  }
  long total = 0;
  if (!validate_file(in, db.get(), &total, err)) return 1;
  // getline stops alike at the end and on a read error. The bad bit tells them apart, and it must
  // be read before clear() wipes it.
  if (in.bad()) {
    err << "reading " << request.file << " failed; nothing was imported\n";
    return 2;
  }
  // The first pass ended with the fail bit set, and seekg does not move the stream while it is.
  in.clear();
  in.seekg(0);
  long added = 0;
  bool ok = add_records(in, db.get(), total, request.progress, &added, err);
  // A count that differs from the first pass shows that the file did not read the same twice.
  if (ok && (in.bad() || added != total)) {
    err << "reading " << request.file << " again failed after " << added << " of its " << total
        << " records were added\n";
    ok = false;
  }
  // db_flush stands before the ok test so that it also runs after a stop or a failed add, for the
  // records already added; ok merely holds back a second message.
  if (db_flush(db.get()) != 1 && ok) {
    err << "the index could not be written: " << db_error_text(db_error) << "\n";
    ok = false;
  }
  // Closing comes before the summary line, so success is reported only when the close succeeded
  // too.
  if (!db.close() && ok) {
    err << "the database could not be closed in full: " << db_error_text(db_error) << "\n";
    ok = false;
  }
  if (ok) out << "imported " << added << " records into " << db.paths().data_path << "\n";
  return ok ? 0 : 1;
}

}  // namespace vorsa::vorsadb
