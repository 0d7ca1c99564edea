#include "fieldfix/fixer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/db/database.h"
#include "engine/db/db_internal.h"
#include "engine/index/index.h"
#include "engine/platform/file_io.h"
#include "fieldfix/config.h"
#include "fieldfix/walk.h"

namespace vorsa::fieldfix {
namespace {

constexpr const char* kProgram = "fieldfix";
constexpr std::int16_t kInitialBuffers = 1;     // raised to the index manager's minimum
constexpr std::int16_t kBlockSize = 2048;
constexpr std::int16_t kWalkBuffers = 20;

// What db_error says about a failed db_open, in plain words.
std::string open_failure(const std::string& path) {
  char data_path[kResolvedPathLimit];
  std::string data_file =
      db_data_file_path(path.c_str(), data_path, kResolvedPathLimit) ? data_path : "of the database";
  switch (db_error) {
    case 3: return "it is open already";
    case 5: return "there is not enough memory";
    case 7: return "reading the data file " + data_file + " failed, or its header is short";
    case 9: return "the index manager failed";
    case 10: return "the data file " + data_file + " cannot be opened";
    case 16: return "the name cannot be made into a data file and index file path";
    default: return "db_error " + std::to_string(db_error);
  }
}

// VORSA_MAP_FILES=1 asks for the database's files to be read and written through mappings
// (engine/platform/mapped_files.h): about twice as fast on a large database, but the files'
// pages then count in the program's resident memory, which otherwise stays about 3 MB at any
// size of database. So it is off unless asked for.
bool map_files_asked_for() {
  const char* value = std::getenv("VORSA_MAP_FILES");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

int run_fixer(std::FILE* out, std::FILE* err) {
  ConfigResult config = read_config();
  if (config.status != 0) {
    std::fprintf(err, "%s: %s\n", kProgram, config.problem.c_str());
    return config.status;
  }
  const std::string& path = config.database_path;

  db_init(kInitialBuffers, kBlockSize);
  if (path.size() > kDatabasePathLimit) {
    std::fprintf(err, "%s: cannot open the database %s: its path is longer than %zu characters\n",
                 kProgram, path.c_str(), kDatabasePathLimit);
    return kExitNoDatabase;
  }
  host_map_files(map_files_asked_for());
  Database* db = db_open(path.c_str());
  if (db == nullptr) {
    std::fprintf(err, "%s: cannot open the database %s: %s (db_error %d)\n", kProgram, path.c_str(),
                 open_failure(path).c_str(), db_error);
    return kExitNoDatabase;
  }
  View* view = db_find_view(db, kViewName);
  if (view == nullptr) {
    const char* why = db_error == 12 ? ": its index file cannot be used, so it has only its physical view" : "";
    std::fprintf(err, "%s: the database %s has no view \"%s\"%s\n", kProgram, path.c_str(), kViewName, why);
    return kExitNoView;
  }
  ix_add_buffers(kWalkBuffers);
  return walk_view(db, view, out, err);
}

int finish(int status, std::FILE* out, std::FILE* err) {
  if (db_shutdown() != 1 && status == 0) {
    std::fprintf(err, "%s: closing the database failed (db_error %d); mended records may not be on disk\n",
                 kProgram, db_error);
    status = kWalkFailed;
  }
  if (status != 0) std::fprintf(out, "\nExit code %d\n", status);
  std::fflush(out);
  return status;
}

}  // namespace vorsa::fieldfix
