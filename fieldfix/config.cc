/*
 * Turns the first record of the configuration file into a database path, or into a status and
 * message for the caller to end with. read_config looks the name up in the working directory,
 * opens the host path found there and reads one record, from which database_path cuts and joins
 * the two fields. Each failed step returns at once, so later steps can rely on the earlier ones.
 */
#include "fieldfix/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/platform/drives.h"

namespace vorsa::fieldfix {
namespace {

// The text of a NUL-terminated field, ending at its width when the NUL is missing.
std::string field_text(const unsigned char* record, std::size_t offset, std::size_t width) {
  const char* start = reinterpret_cast<const char*>(record + offset);
  return std::string(start, strnlen(start, width));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string database_path(const unsigned char* record) {
  return field_text(record, kDirectoryOffset, kDirectoryWidth) + "\\" +
         field_text(record, kNameOffset, kNameWidth);
}

ConfigResult read_config() {
  ConfigResult result;
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  std::string host_path;
  if (error || !host_find_entry(cwd.string(), kConfigFileName, &host_path)) {
    result.status = 1;
    result.problem = std::string("there is no ") + kConfigFileName + " in the current directory";
    return result;
  }

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(host_path.c_str(), "rb"));
  if (!file) {
    result.status = 2;
    result.problem = std::string(kConfigFileName) + " cannot be opened for reading: " + std::strerror(errno);
    return result;
  }

  unsigned char record[kConfigRecordSize];
  // Asked for one item of the full record size, fread returns 1 only for a whole record; 1451
  // bytes give 0, and ferror then tells a failed read from a short file.
  if (std::fread(record, kConfigRecordSize, 1, file.get()) != 1) {
    result.status = 3;
    result.problem = std::string(kConfigFileName) +
                     (std::ferror(file.get()) ? " cannot be read: " + std::string(std::strerror(errno))
                                              : " is shorter than one record of 1452 bytes");
    return result;
  }
  result.database_path = database_path(record);
  return result;
}

}  // namespace vorsa::fieldfix
