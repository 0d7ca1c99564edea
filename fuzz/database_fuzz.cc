// Fuzz target: a database pair, walked and mended as the fixer does. The input is the data
// file's length (32-bit little-endian), the data file's bytes and then the index file's bytes.
// The walk runs over the view "bbsfiles" (else the first view listed); then one record with an
// over-long first field is added and the walk runs again, so that a mend goes through the
// free space and every view. A crash, an out-of-bounds access or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "fieldfix/walk.h"
#include "fuzz/scratch.h"

namespace {

using namespace vorsa;

std::int16_t pool_block_size(const std::uint8_t* index, std::size_t size) {
  if (size < 2) return 512;
  int block_size = index[0] | index[1] << 8;
  return (block_size >= 26 && block_size <= 8192) ? static_cast<std::int16_t>(block_size) : 512;
}

View* walk_view_of(Database* db) {
  View* view = db_find_view(db, "bbsfiles");
  if (view != nullptr) return view;
  char** names = db_view_names(db);
  return names != nullptr && names[0] != nullptr ? db_find_view(db, names[0]) : nullptr;
}

void add_long_record(Database* db, View* view) {
  std::vector<std::string> values(static_cast<std::size_t>(db->field_count), "v");
  if (!values.empty()) values[0] = std::string(700, 'd');
  std::vector<char*> fields;
  for (auto& value : values) fields.push_back(value.data());
  fields.push_back(nullptr);
  db_add(db, view, fields.data());
}

std::FILE* sink() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t data_length = vorsa::fuzz::read_le32(data);
  if (data_length > size - 4) return 0;
  const std::uint8_t* index = data + 4 + data_length;
  std::size_t index_length = size - 4 - data_length;
  vorsa::fuzz::write_file("P.DB", data + 4, data_length);
  vorsa::fuzz::write_file("P.IDX", index, index_length);
  std::string name = vorsa::fuzz::scratch_dir() + "/P";

  if (db_init(4, pool_block_size(index, index_length)) != 1) return 0;
  Database* db = db_open(name.c_str());
  if (db != nullptr) {
    View* view = walk_view_of(db);
    if (view != nullptr) {
      ix_add_buffers(20);
      vorsa::fieldfix::walk_view(db, view, sink(), sink());
      add_long_record(db, view);
      vorsa::fieldfix::walk_view(db, view, sink(), sink());
      if (db_first(db, view) == 1) db_delete(db, view);
    }
  }
  db_shutdown();
  return 0;
}
