// Shared fixture of the database layer's tests: a temporary directory mapped as drive D:, so
// that databases are opened as "D:\NAME", and a layer shut down after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/db_internal.h"
#include "engine/platform/file_io.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"

namespace vorsa {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { drives_.map("D=" + dir_.path().string()); }
  void TearDown() override {
    host_fail_io_at(0);
    db_shutdown();
  }

  static std::string name(const std::string& base) { return "D:\\" + base; }
  Database* open(const std::string& base = "FILES") { return db_open(name(base).c_str()); }

  testing::TestDatabaseFiles make(const testing::TestDatabaseLayout& layout, const std::string& base = "FILES") {
    return testing::write_test_database(dir_, base, layout);
  }

  // Reads the current record of a view with a buffer of the given size; the fields as
  // strings, "<null>" for a NULL entry, F + 1 entries. Every entry starts out pointing at
  // "<unset>", so that one the read leaves alone (a missing field, or the terminating NULL)
  // shows.
  std::vector<std::string> read(Database* db, View* view, int size = 2000) {
    static char unset[] = "<unset>";
    std::vector<char*> fields(static_cast<std::size_t>(db->field_count) + 1, unset);
    std::vector<char> buffer(static_cast<std::size_t>(size));
    int r = db_read(db, view, fields.data(), buffer.data(), static_cast<std::int16_t>(size));
    EXPECT_EQ(r, 1) << "db_error " << db_error;
    std::vector<std::string> out;
    for (char* f : fields) out.push_back(f == nullptr ? "<null>" : f);
    return out;
  }

  testing::TempDir dir_;
  testing::DriveSetup drives_;
};

}  // namespace vorsa
