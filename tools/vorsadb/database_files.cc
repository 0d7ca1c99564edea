#include "tools/vorsadb/database_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "engine/db/db_internal.h"
#include "engine/index/index.h"
#include "engine/index/index_file.h"
#include "engine/index/node_format.h"
#include "engine/platform/drives.h"
#include "engine/platform/file_io.h"

namespace vorsa::vorsadb {
namespace {

// Host path of a resolved drive path: the directory through the drive map, the last
// component looked up ignoring case; when it does not exist, the path it would be created at.
bool host_path_of(const std::string& resolved, std::string* host, bool* exists, std::string* error) {
  std::size_t cut = resolved.rfind('\\');
  if (cut == std::string::npos) {
    *error = "\"" + resolved + "\" has no directory";
    return false;
  }
  // The root keeps its backslash ("C:\"); any other directory loses the trailing one.
  std::string dir = resolved.substr(0, cut == 2 ? 3 : cut);
  std::string base = resolved.substr(cut + 1);
  std::string host_dir;
  if (!host_map_path(dir.c_str(), &host_dir)) {
    *error = "the directory " + dir + " is not reachable through the drive map";
    return false;
  }
  *exists = host_find_entry(host_dir, base, host);
  if (!*exists) *host = host_dir + (host_dir.ends_with('/') ? "" : "/") + base;
  return true;
}

// Why a name does not resolve, in the operator's terms: an unmapped drive, a working directory
// outside the drive a relative name is taken on, or else the name's form.
std::string unresolved(const std::string& name) {
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  const char letter = has_drive ? static_cast<char>(name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0]) : 0;
  if (has_drive && letter >= 'A' && letter <= 'Z') {
    std::string host;
    if (!host_map_path((std::string(1, letter) + ":\\").c_str(), &host))
      return "\"" + name + "\" names drive " + letter + ":, which VORSA_DRIVES does not map";
  }
  const bool relative = name.size() <= (has_drive ? 2u : 0u) || name[has_drive ? 2 : 0] != '\\';
  std::string current;
  if (relative && !host_current_directory(has_drive ? letter - 'A' + 1 : 0, &current)) {
    if (has_drive)
      return "\"" + name + "\" is relative to the current directory of drive " + letter +
             ":, and the working directory does not lie on that drive (see VORSA_DRIVES)";
    return "\"" + name + "\" is relative to the current directory, and the working directory lies on no drive that "
           "VORSA_DRIVES maps";
  }
  return "\"" + name + "\" is not a usable database name (drive, directory of at most 64, name of at most 8 and "
         "extension of at most 3 characters)";
}

}  // namespace

bool resolve_database(const std::string& name, DatabasePaths* paths, std::string* error) {
  char data[kResolvedPathLimit];
  char index[kResolvedPathLimit];
  if (!db_data_file_path(name.c_str(), data, kResolvedPathLimit) ||
      !db_index_file_path(name.c_str(), index, kResolvedPathLimit)) {
    *error = unresolved(name);
    return false;
  }
  paths->data_path = data;
  paths->index_path = index;
  return host_path_of(paths->data_path, &paths->data_host, &paths->data_exists, error) &&
         host_path_of(paths->index_path, &paths->index_host, &paths->index_exists, error);
}

std::int16_t read_index_block_size(const std::string& index_host) {
  int fd = ::open(index_host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint8_t bytes[2];
  ssize_t got = ::pread(fd, bytes, 2, 0);
  ::close(fd);
  if (got != 2) return 0;
  std::int16_t size = get_i16(bytes);
  return size >= kIndexHeaderSize ? size : 0;
}

OpenDatabase::OpenDatabase(const std::string& name, Access access) : access_(access) {
  if (!resolve_database(name, &paths_, &error_)) return;
  if (!paths_.data_exists) {
    error_ = "there is no data file " + paths_.data_path;
    return;
  }
  std::int16_t block_size = paths_.index_exists ? read_index_block_size(paths_.index_host) : 0;
  if (block_size == 0) block_size = kDefaultBlockSize;
  if (db_init(kToolBuffers, block_size) != 1) {
    error_ = "the engine cannot start: " + db_error_text(db_error);
    return;
  }
  // The tool has no memory bound, and an import or a check reads and writes the files over
  // and over: through mappings, each transfer is a copy instead of a system call.
  host_map_files(true);
  if (access_ == Access::kLookOnly) host_open_read_only(true);
  db_ = db_open(name.c_str());
  open_status_ = db_error;
  host_map_files(false);
  if (db_ == nullptr) error_ = "cannot open " + paths_.data_path + ": " + db_error_text(db_error);
}

bool OpenDatabase::close() {
  if (db_ == nullptr) return true;
  Database* db = db_;
  db_ = nullptr;
  return db_close(db) == 1;
}

// A command that only looks keeps its files read-only to the end: the engine may open the index
// again (vorsadb check walks it through a handle of its own).
OpenDatabase::~OpenDatabase() {
  db_shutdown();
  host_open_read_only(false);
}

std::string db_error_text(std::int16_t code) {
  switch (code) {
    case 0: return "no error";
    case 1: return "not an open database";
    case 2: return "not a view of that database";
    case 3: return "the database is already open";
    case 4: return "there is no current record";
    case 5: return "out of memory";
    case 6: return "the physical view cannot step back";
    case 7: return "reading or writing the data file failed, or its header is short";
    case 8: return "there is no view of that name";
    case 9: {
      const std::string codes = "(ix_error " + std::to_string(ix_error) + ", ix_cause " + std::to_string(ix_cause) + ")";
      if (ix_cause == 22) return "the index is damaged " + codes + "; vorsadb check tells what is wrong";
      return "an index operation failed " + codes;
    }
    case 10: return "the data file cannot be opened";
    case 11: return "a view key does not fit the key buffer";
    case 12: return "the index file cannot be opened, or a view names a field the data file lacks";
    case 16: return "the name cannot be resolved into file paths";
    case 22: return "the engine is already initialised";
    default: return "db_error " + std::to_string(code);
  }
}

std::string unusable_index_reason(std::int16_t open_status) {
  if (open_status == 9) return "the view definitions cannot be read from its tree";
  return db_error_text(open_status);
}

std::string unusable_index_text(std::int16_t open_status) {
  std::string reason = unusable_index_reason(open_status);
  if (open_status == 9 || open_status == 12) reason += "; vorsadb check tells what is wrong";
  return reason;
}

}  // namespace vorsa::vorsadb
