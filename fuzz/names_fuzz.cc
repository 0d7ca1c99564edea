// Fuzz target: database name resolution. The input is a loose database name; resolving it, and
// making the data and index file paths from it, must stay inside the limits they are given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/db/db_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.substr(0, name.find('\0'));
  char out[vorsa::kResolvedPathLimit];
  if (vorsa::db_resolve_name(name.c_str(), out, sizeof out) &&
      std::strlen(out) >= sizeof out)
    std::abort();
  char data_path[vorsa::kResolvedPathLimit];
  char index_path[vorsa::kResolvedPathLimit];
  vorsa::db_data_file_path(name.c_str(), data_path, sizeof data_path);
  vorsa::db_index_file_path(name.c_str(), index_path, sizeof index_path);
  // A short limit must be kept as well.
  char small[12];
  vorsa::db_resolve_name(name.c_str(), small, sizeof small);
  return 0;
}
