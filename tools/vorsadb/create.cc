/*
 * Turns a CreateRequest into a data file and an index file on disk. create_database checks the
 * request, resolves the name to paths, writes both files directly, and then runs the engine to
 * insert one catalogue key per view. Later steps lean on the earlier checks, since sizes are
 * narrowed to 16 bits without being tested again. Checking and writing build their bytes with the
 * same functions, catalogue_key and data_file_header, so the size tested is the size stored.
 * split_names and parse_view_option only cut text apart and leave judging the names to
 * validate_create.
 */
#include "tools/vorsadb/create.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/db/db_internal.h"
#include "engine/index/index.h"
#include "engine/platform/ascii_case.h"
#include "tools/vorsadb/data_file.h"
#include "tools/vorsadb/database_files.h"
#include "tools/vorsadb/index_scan.h"

namespace vorsa::vorsadb {
namespace {

constexpr int kKeyOverhead = 28;  // the index accepts keys of at most block size - 28 bytes

bool same_name(const std::string& a, const std::string& b) { return equal_ignoring_ascii_case(a, b); }

// Names are stored NUL-terminated in both the header and the catalogue key, so a NUL inside a name
// would split it into two.
bool valid_name(const std::string& name) { return !name.empty() && name.find('\0') == std::string::npos; }

bool has_duplicate(const std::vector<std::string>& names, std::string* duplicate) {
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (same_name(names[i], names[j])) {
        *duplicate = names[j];
        return true;
      }
  return false;
}

bool validate_view(const CreateRequest& request, const ViewOption& view, std::string* error) {
  if (!valid_name(view.name)) {
    *error = "a view needs a name";
    return false;
  }
  if (view.key_fields.empty()) {
    *error = "view \"" + view.name + "\" names no key field";
    return false;
  }
  // An empty field name, as left by "v=" or a trailing comma, also fails here, because
  // validate_create has already refused empty names in request.fields.
  for (const auto& field : view.key_fields) {
    bool known = false;
    for (const auto& f : request.fields) known = known || same_name(f, field);
    if (!known) {
      *error = "view \"" + view.name + "\" names the field \"" + field + "\", which the database does not have";
      return false;
    }
  }
  // The block size must already be known to be at least 128. The limit is then 100 or more, while
  // a size below 28 would go negative and wrap to a huge unsigned value.
  std::size_t limit = static_cast<std::size_t>(request.block_size - kKeyOverhead);
  if (catalogue_key(view).size() > limit) {
    *error = "the definition of view \"" + view.name + "\" is longer than the " + std::to_string(limit) +
             " bytes a key may have at this block size";
    return false;
  }
  return true;
}

// Creates a new file with these bytes; false when it exists or cannot be written.
bool write_new_file(const std::string& host_path, const std::vector<std::uint8_t>& bytes) {
  // O_EXCL makes the existence test and the creation one step, so a file that appears after
  // create_database looked is still refused. That failure returns before the unlink below, which
  // therefore only removes a file made here.
  int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // The close comes first in the condition so that it runs even after a short write, and its own
  // failure counts too.
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(host_path.c_str());
  return ok;
}

// Enters the view definitions through the engine, on a handle with the layer's compare.
bool write_catalogue(const CreateRequest& request, const DatabasePaths& paths, std::string* error) {
  if (db_init(kToolBuffers, request.block_size) != 1) {
    *error = "the engine cannot start: " + db_error_text(db_error);
    return false;
  }
  bool ok = true;
  IndexHandle* h = ix_open(paths.index_path.c_str(), db_compare_keys);
  if (h == nullptr) {
    *error = "the engine cannot open the new index file (ix_error " + std::to_string(ix_error) + ", ix_cause " +
             std::to_string(ix_cause) + ")";
    ok = false;
  }
  for (std::size_t i = 0; ok && i < request.views.size(); ++i) {
    // The narrowing of the key size below loses nothing, as validate_view held the key to the
    // block size minus 28, at most 32739 bytes.
    std::vector<std::uint8_t> key = catalogue_key(request.views[i]);
    if (ix_insert(h, key.data(), static_cast<std::uint16_t>(key.size()), static_cast<RecordAddress>(i + 1), 0) != 1) {
      *error = "the engine refused the definition of view \"" + request.views[i].name + "\" (ix_error " +
               std::to_string(ix_error) + ", ix_cause " + std::to_string(ix_cause) + ")";
      ok = false;
    }
  }
  // ix_close stands before the test of ok, so an open handle is closed even after a refused
  // insert, whose error text is then kept. The handle must be closed before db_shutdown.
  if (h != nullptr && ix_close(h) != 1 && ok) {
    *error = "the new index file could not be written (ix_error " + std::to_string(ix_error) + ")";
    ok = false;
  }
  db_shutdown();
  return ok;
}

}  // namespace

std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // There is always one more name than there are commas: "" gives one empty name and "A," gives
  // "A" and "". A start equal to the length is still valid for substr.
  while (true) {
    std::size_t comma = list.find(',', start);
    names.emplace_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return names;
    start = comma + 1;
  }
}

bool parse_view_option(std::string_view text, ViewOption* view, std::string* error) {
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    *error = "a view is given as VIEW=FIELD[,FIELD...], not \"" + std::string(text) + "\"";
    return false;
  }
  // Only the first "=" separates, so "v=a=b" names the single field "a=b". The view is written
  // only once the form has been accepted.
  view->name = std::string(text.substr(0, eq));
  view->key_fields = split_names(text.substr(eq + 1));
  return true;
}

std::vector<std::uint8_t> catalogue_key(const ViewOption& view) {
  std::vector<std::uint8_t> key{0x00};
  // For view "bbs" on "a" and "bc" the key is the prefix byte, then 4, 2 and 3 bytes, 10 in all.
  auto add = [&key](const std::string& s) {
    for (char c : s) key.push_back(static_cast<std::uint8_t>(c));
    key.push_back(0);
  };
  add(view.name);
  for (const auto& field : view.key_fields) add(field);
  return key;
}

bool validate_create(const CreateRequest& request, std::string* error) {
  std::string duplicate;
  // Only the lower bound needs a test, because a 16-bit signed block size cannot exceed 32767.
  if (request.block_size < kMinBlockSize) {
    *error = "the block size must lie between " + std::to_string(kMinBlockSize) + " and " + std::to_string(kMaxBlockSize);
    return false;
  }
  if (request.fields.empty()) {
    *error = "a database needs at least one field";
    return false;
  }
  for (const auto& f : request.fields) {
    if (!valid_name(f)) {
      *error = "field names must not be empty";
      return false;
    }
  }
  if (has_duplicate(request.fields, &duplicate)) {
    *error = "the field \"" + duplicate + "\" is given twice";
    return false;
  }
  // Measured on the built vector, since the length stored inside the header is already cut to 16
  // bits. The limit bounds the field count as well: a non-empty name takes at least 2 bytes with
  // its NUL, so at most 32767 fit, which the signed count can hold.
  if (data_file_header(request.fields).size() - kDataHeaderSize > 0xFFFF) {
    *error = "the field names take more than the 65535 bytes the header can hold";
    return false;
  }
  if (request.views.size() > kMaxViews) {
    *error = "a database can have at most " + std::to_string(kMaxViews) + " views";
    return false;
  }
  std::vector<std::string> view_names;
  for (const auto& v : request.views) {
    if (!validate_view(request, v, error)) return false;
    view_names.push_back(v.name);
  }
  if (has_duplicate(view_names, &duplicate)) {
    *error = "the view \"" + duplicate + "\" is given twice";
    return false;
  }
  return true;
}

bool create_database(const CreateRequest& request, std::string* error) {
  DatabasePaths paths;
  if (!validate_create(request, error) || !resolve_database(request.name, &paths, error)) return false;
  if (paths.data_exists || paths.index_exists) {
    *error = (paths.data_exists ? paths.data_path : paths.index_path) + " already exists; nothing was changed";
    return false;
  }
  if (!write_new_file(paths.data_host, data_file_header(request.fields))) {
    *error = "cannot create " + paths.data_host;
    return false;
  }
  bool index_made = write_new_file(paths.index_host, empty_index_file(request.block_size));
  if (!index_made) *error = "cannot create " + paths.index_host;
  // The catalogue is attempted only on an index file made by this call. The engine is shut down
  // again by the time the files may be removed.
  bool ok = index_made && write_catalogue(request, paths, error);
  if (!ok) {
    std::remove(paths.data_host.c_str());
    // Without this condition, an index file that someone else created in the meantime would be
    // deleted.
    if (index_made) std::remove(paths.index_host.c_str());
  }
  return ok;
}

}  // namespace vorsa::vorsadb
