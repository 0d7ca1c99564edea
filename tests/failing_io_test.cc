// The fixer's walk and a mixed add/update/delete workload, run once for every I/O call they
// make with exactly that call failing. Whatever fails, nothing crashes or leaks, the operation
// in which the call failed reports the failure with the status code of its layer, and a run
// that still reports success has done all its work.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "engine/platform/file_io.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"
#include "fieldfix/fixer.h"
#include "fieldfix/config.h"
#include "fieldfix/walk.h"

namespace vorsa {
namespace {

using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::TestSlot;
using testing::ViewDefinition;

// A "vorsa.cfg" record naming the database FILES in the directory D:.
std::vector<unsigned char> config_record() {
  std::vector<unsigned char> bytes(fieldfix::kConfigRecordSize, 0);
  std::memcpy(bytes.data() + fieldfix::kNameOffset, "FILES", 5);
  std::memcpy(bytes.data() + fieldfix::kDirectoryOffset, "D:", 2);
  return bytes;
}

// Status pairs that an I/O failure below the index manager can show: the causes open or
// register, read, new block, changed or unchanged release, flush and unregister; and the
// replacement's (21, 18), which it gives when locating the new pair fails.
bool is_io_failure(int error, int cause) {
  if (error == 21 && cause == 18) return true;
  for (int c : {2, 6, 7, 8, 9, 10, 11})
    if (cause == c) return true;
  return false;
}

// Fields desc, name, size; views "bbsfiles" (name) and "bysize" (size, name); small blocks,
// so that the tree has several levels; every fourth description is over-long and a few holes
// lie between the records.
TestDatabaseLayout walk_layout() {
  TestDatabaseLayout layout{{"desc", "name", "size"},
                        {ViewDefinition{"bbsfiles", 1, {"name"}}, ViewDefinition{"bysize", 2, {"size", "name"}}},
                        {},
                        128};
  for (int i = 0; i < 24; ++i) {
    std::string desc = i % 4 == 0 ? std::string(600 + i, 'a' + i % 26) : "short " + std::to_string(i);
    layout.slots.push_back(record_slot({desc, "file" + std::to_string(i * 37 % 24), std::to_string(i * 100)}));
    if (i % 7 == 3) layout.slots.push_back(hole_slot(20 + i));
  }
  return layout;
}

class FailingIo : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.map("D=" + dir_.path().string());
    drives_.chdir(dir_.path().string());
  }
  void TearDown() override {
    host_fail_io_at(0);
    db_shutdown();
  }
  void lay_out() {
    testing::write_test_database(dir_, "FILES", walk_layout());
    dir_.write("vorsa.cfg", config_record());
  }
  // Reopens the database without failures: the records of "bbsfiles" with an over-long first
  // field, or -1 when the files do not agree with each other.
  int long_records_left() {
    host_fail_io_at(0);
    Database* db = db_open("D:\\FILES");
    if (db == nullptr) return -1;
    int left = testing::check_database(db).empty() ? 0 : -1;
    for (const testing::StoredRecord& r : testing::stored_records(db))
      if (left >= 0 && !r.fields.empty() && r.fields[0].size() >= fieldfix::kFieldCutLength) ++left;
    db_shutdown();
    return left;
  }
  int run_fixer_once(long fail_at) {
    lay_out();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    host_fail_io_at(fail_at);
    int status = fieldfix::finish(fieldfix::run_fixer(out, err), out, err);
    host_fail_io_at(0);
    std::fclose(out);
    std::fclose(err);
    return status;
  }

  testing::TempDir dir_;
  testing::DriveSetup drives_;
};

TEST_F(FailingIo, FixerEndsWithAFailureStatusOrHasMendedEveryRecord) {
  host_reset_io_count();
  ASSERT_EQ(run_fixer_once(0), 0);
  // run_fixer_once turned the switch off after the run, so the count is the whole run's.
  ASSERT_EQ(long_records_left(), 0);
  lay_out();
  host_fail_io_at(0);
  host_reset_io_count();
  {
    std::FILE* sink = std::tmpfile();
    fieldfix::finish(fieldfix::run_fixer(sink, sink), sink, sink);
    std::fclose(sink);
  }
  const long calls = host_io_calls();
  ASSERT_GT(calls, 50);

  for (long k = 1; k <= calls; ++k) {
    SCOPED_TRACE("I/O call " + std::to_string(k) + " of " + std::to_string(calls) + " fails");
    int status = run_fixer_once(k);
    ASSERT_TRUE(status == 0 || status == fieldfix::kExitNoDatabase || status == fieldfix::kExitNoView ||
                status == fieldfix::kWalkFailed)
        << status;
    if (status == 0) {
      EXPECT_EQ(long_records_left(), 0) << "success reported with work left undone";
    }
  }
}

// One step of the workload and the result that means success for it.
struct Step {
  const char* what;
  int (*run)(Database*, View*, View*);
};

std::vector<std::string> values(const std::string& desc, const std::string& name, const std::string& size) {
  return {desc, name, size};
}

int add(Database* db, View* view, const std::vector<std::string>& v) {
  std::vector<std::string> copy = v;
  std::vector<char*> fields;
  for (std::string& s : copy) fields.push_back(s.data());
  fields.push_back(nullptr);
  return db_add(db, view, fields.data());
}

int update(Database* db, View* view, const std::vector<std::string>& v) {
  std::vector<std::string> copy = v;
  std::vector<char*> fields;
  for (std::string& s : copy) fields.push_back(s.data());
  fields.push_back(nullptr);
  return db_update(db, view, fields.data());
}

// Moves the view onto its n-th record; 1, or what the failing step returned.
int go_to(Database* db, View* view, int n) {
  int r = db_first(db, view);
  for (int i = 0; i < n && r == 1; ++i) r = db_next(db, view);
  return r;
}

const Step kWorkload[] = {
    {"add a record", [](Database* db, View* v, View*) { return add(db, v, values("new", "alpha", "5")); }},
    {"add a long record", [](Database* db, View*, View* w) {
       return add(db, w, values(std::string(900, 'x'), "omega", "77"));
     }},
    {"step to record 3", [](Database* db, View* v, View*) { return go_to(db, v, 3); }},
    {"update in place, shorter", [](Database* db, View* v, View*) { return update(db, v, values("s", "file5", "1")); }},
    {"step to record 6", [](Database* db, View* v, View*) { return go_to(db, v, 6); }},
    {"update, the record grows and moves", [](Database* db, View* v, View*) {
       return update(db, v, values(std::string(300, 'g'), "grown", "999"));
     }},
    {"step to record 2", [](Database* db, View*, View* w) { return go_to(db, w, 2); }},
    {"delete", [](Database* db, View*, View* w) { return db_delete(db, w); }},
    {"step to record 9", [](Database* db, View* v, View*) { return go_to(db, v, 9); }},
    {"delete", [](Database* db, View* v, View*) { return db_delete(db, v); }},
    {"add into a hole", [](Database* db, View* v, View*) { return add(db, v, values("hole", "beta", "3")); }},
    {"step to the first record", [](Database* db, View* v, View*) { return go_to(db, v, 0); }},
    {"delete", [](Database* db, View* v, View*) { return db_delete(db, v); }},
};
constexpr int kSteps = sizeof kWorkload / sizeof kWorkload[0];

// Every live record as "address: field|field|...", in slot order.
std::vector<std::string> records_of(Database* db) {
  std::vector<std::string> out;
  for (const testing::StoredRecord& r : testing::stored_records(db)) {
    std::string line = std::to_string(r.address) + ":";
    for (const std::string& f : r.fields) line += f + "|";
    out.push_back(line);
  }
  return out;
}

TEST_F(FailingIo, EveryFailedCallFailsTheOperationItBelongsToWithItsStatus) {
  // A run without failures tells which calls belong to which operation: ends[i] is the count
  // after step i; the opening comes first and the closing last.
  testing::write_test_database(dir_, "FILES", walk_layout());
  host_fail_io_at(0);
  host_reset_io_count();
  Database* db = db_open("D:\\FILES");
  ASSERT_NE(db, nullptr);
  const long opened = host_io_calls();
  std::vector<long> ends;
  for (const Step& step : kWorkload) {
    ASSERT_EQ(step.run(db, db_find_view(db, "bbsfiles"), db_find_view(db, "bysize")), 1) << step.what;
    ends.push_back(host_io_calls());
  }
  EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
  const std::vector<std::string> expected = records_of(db);
  ASSERT_EQ(db_shutdown(), 1);
  const long calls = host_io_calls();

  for (long k = 1; k <= calls; ++k) {
    SCOPED_TRACE("I/O call " + std::to_string(k) + " of " + std::to_string(calls) + " fails");
    testing::write_test_database(dir_, "FILES", walk_layout());
    host_fail_io_at(k);
    bool all_succeeded = true;
    db = db_open("D:\\FILES");
    if (k <= opened) {
      // The data file's open or header read (none, 10 or 7), or the index (opened without it, 12).
      ASSERT_TRUE(db == nullptr || db_error != 0);
      if (db == nullptr) {
        EXPECT_TRUE(db_error == 10 || db_error == 7) << db_error;
      } else {
        EXPECT_TRUE(db_error == 12 || db_error == 9) << db_error;
      }
      all_succeeded = false;
    } else {
      ASSERT_NE(db, nullptr);
    }
    View* by_name = db == nullptr ? nullptr : db_find_view(db, "bbsfiles");
    View* by_size = db == nullptr ? nullptr : db_find_view(db, "bysize");
    for (int i = 0; i < kSteps && by_name != nullptr && by_size != nullptr; ++i) {
      int r = kWorkload[i].run(db, by_name, by_size);
      if (r != 1) all_succeeded = false;
      bool failing_step = k > (i == 0 ? opened : ends[i - 1]) && k <= ends[i];
      // A step may succeed when the call that failed wrote back another block on the way:
      // that block stays dirty and is written later, which the check at the end confirms.
      if (!failing_step || r == 1) continue;
      SCOPED_TRACE(kWorkload[i].what);
      EXPECT_EQ(r, -1);
      // A failed call on the data file is the layer's own I/O failure (7); one on the index
      // file fails an index call (9), whose pair tells the I/O failure.
      if (host_failed_io_descriptor() == db->descriptor) {
        EXPECT_EQ(db_error, 7);
      } else {
        EXPECT_EQ(db_error, 9);
        EXPECT_TRUE(is_io_failure(ix_error, ix_cause)) << ix_error << "/" << ix_cause;
      }
    }
    int closed = db_shutdown();
    if (closed != 1) {
      // Closing the data file (7) or flushing or closing the index (9).
      all_succeeded = false;
      EXPECT_TRUE(db_error == 7 || db_error == 9) << db_error;
    }
    host_fail_io_at(0);
    if (all_succeeded) {
      // Success everywhere: the failed call must have done no harm.
      db = db_open("D:\\FILES");
      ASSERT_NE(db, nullptr);
      EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
      EXPECT_EQ(records_of(db), expected) << "success reported with a change lost";
      db_shutdown();
    }
  }
}

}  // namespace
}  // namespace vorsa
