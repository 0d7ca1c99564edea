// Where a database's two files are, and an engine session around an open database.
//
// vorsadb takes database names in the same loose form as db_open (drive, directory and
// extension optional, either slash, any case) and resolves them the same way, so that the
// tool and the engine always mean the same files. The resolved names are drive paths
// ("C:\WORK\FILES.DB"); the drive map (engine/platform/drives.h) turns them into host paths.
//
// An OpenDatabase owns the engine from construction to destruction: it initialises the
// database layer with the index file's own block size (so that the key limit the engine
// applies is the one the file was made for), opens the database, and shuts the layer down
// again, which flushes every index. Only one may exist at a time (the engine's state is
// process-wide).
#pragma once

#include <cstdint>
#include <string>

#include "engine/db/database.h"

namespace vorsa::vorsadb {

constexpr std::int16_t kDefaultBlockSize = 2048;
constexpr std::int16_t kToolBuffers = 32;  // plenty for walking and filling one database

struct DatabasePaths {
  std::string data_path;    // resolved drive path, ending in ".DB"
  std::string index_path;   // resolved drive path, ending in ".IDX"
  std::string data_host;    // host path of the data file (where it is or would be created)
  std::string index_host;
  bool data_exists = false;
  bool index_exists = false;
};

// Resolves a database name as db_open does and finds the host paths of its two files. Fails
// with a one-line reason when the name cannot be resolved or its directory is not reachable
// through the drive map. Changes nothing.
bool resolve_database(const std::string& name, DatabasePaths* paths, std::string* error);

// The block size in the first two bytes of an index file, or 0 when it cannot be read or is
// below the size of the header block.
std::int16_t read_index_block_size(const std::string& index_host);

// How a command uses a database: changing it (import), or only looking at it (check, export,
// views): its files are then opened for reading only, so that they may be files the operator
// cannot write (a copy on read-only media), and they stay as they are, times and all (the
// engine's closing writes of the index header are refused and change nothing).
enum class Access { kReadWrite, kLookOnly };

class OpenDatabase {
 public:
  // Initialises the layer (block size from the index file, else kDefaultBlockSize) and opens
  // the database. On failure get() is none and error() says why; the layer is shut down again
  // by the destructor either way.
  explicit OpenDatabase(const std::string& name, Access access = Access::kReadWrite);
  ~OpenDatabase();
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

  Database* get() const { return db_; }
  // Closes the database (db_close: every changed index block and the header are written, the
  // files closed). False, with db_error set, when any of that failed; get() is none after it.
  bool close();
  const DatabasePaths& paths() const { return paths_; }
  const std::string& error() const { return error_; }
  // db_error right after db_open: 12 when the database came up without its index.
  std::int16_t open_status() const { return open_status_; }

 private:
  Database* db_ = nullptr;
  DatabasePaths paths_;
  std::string error_;
  std::int16_t open_status_ = 0;
  Access access_;
};

// A message for a db_error code, in the operator's words.
std::string db_error_text(std::int16_t code);

// Why db_open came up without the index, from its db_error (OpenDatabase::open_status). The
// index codes of a failed view load are not given: the layer closes the index before db_open
// returns, and the codes then tell of the close.
std::string unusable_index_reason(std::int16_t open_status);
// The same, pointing to `vorsadb check` where it can tell more.
std::string unusable_index_text(std::int16_t open_status);

}  // namespace vorsa::vorsadb
