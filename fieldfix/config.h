// The fixer's configuration: the system's configuration file "vorsa.cfg" and the database
// path built from it.
//
// "vorsa.cfg" holds one record of exactly kConfigRecordSize bytes. The fixer uses two fields
// and leaves the rest alone:
//
//   offset | width            | field              | meaning
//   -------+------------------+--------------------+-------------------------------------------
//        0 | 9                | database name      | NUL-terminated, without extension, <= 8
//        9 | 1452 - 9 = 1443  | database directory | NUL-terminated, without a trailing "\"
//
// A field without a NUL inside its width ends at the end of its width. The database path is
// the directory, one "\", then the name; a path of more than kDatabasePathLimit characters
// is refused.
#pragma once

#include <cstddef>
#include <string>

namespace vorsa::fieldfix {

constexpr const char* kConfigFileName = "vorsa.cfg";
constexpr std::size_t kConfigRecordSize = 1452;
constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kNameWidth = 9;
constexpr std::size_t kDirectoryOffset = kNameOffset + kNameWidth;
constexpr std::size_t kDirectoryWidth = kConfigRecordSize - kDirectoryOffset;
constexpr std::size_t kDatabasePathLimit = 45;

// Outcome of reading the configuration: 0, or the exit status that ends the program (1 no
// "vorsa.cfg", 2 it cannot be opened, 3 no whole record), with a plain-words problem.
struct ConfigResult {
  int status = 0;
  std::string database_path;  // set when status is 0
  std::string problem;        // set when status is not 0
};

// Finds "vorsa.cfg" in the working directory (an entry equal to it ignoring a-z case will do),
// reads its first kConfigRecordSize bytes and builds the database path. A longer file is
// accepted; only its first record is read. Changes nothing on disk.
ConfigResult read_config();

// The database path of one configuration record of kConfigRecordSize bytes.
std::string database_path(const unsigned char* record);

}  // namespace vorsa::fieldfix
