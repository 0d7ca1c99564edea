// Fuzz target: the bytes of a data file, opened without an index, so that the database runs
// on its physical view alone. Walks every slot forward, reads each record's size and fields,
// and steps the physical view back once (which it must refuse). A crash, an out-of-bounds
// access or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "fuzz/scratch.h"

namespace {

using namespace vorsa;

constexpr int kWalkLimit = 20000;

void read_current(Database* db, View* view) {
  std::int16_t length = 0;
  if (db_record_size(db, view, &length) != 1 || length < 0) return;
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  std::vector<char*> fields(static_cast<std::size_t>(db->field_count) + 1);
  db_read(db, view, fields.data(), buffer.data(), static_cast<std::int16_t>(buffer.size()));
  // A buffer too small for the record must be refused, not overrun.
  char small[4];
  db_read(db, view, fields.data(), small, sizeof small);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorsa::fuzz::write_file("D.DB", data, size);
  vorsa::fuzz::remove_file("D.IDX");
  std::string name = vorsa::fuzz::scratch_dir() + "/D";
  if (db_init(4, 512) != 1) return 0;
  Database* db = db_open(name.c_str());
  if (db != nullptr) {
    db_field_names(db, nullptr);
    char** views = db_view_names(db);
    View* view = views != nullptr && views[0] != nullptr ? db_find_view(db, views[0]) : nullptr;
    if (view != nullptr) {
      int steps = 0;
      int state = db_first(db, view);
      while (state == 1 && steps++ < kWalkLimit) {
        read_current(db, view);
        state = db_next(db, view);
      }
      db_prev(db, view);
    }
  }
  db_shutdown();
  return 0;
}
