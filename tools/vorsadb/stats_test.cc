/*
 * Makes real databases through the tool's own import, then checks the gathered figures against
 * totals worked out by hand. One test deletes records to get holes, the other removes the index
 * file to see that the data file is still counted.
 */
#include "tools/vorsadb/stats.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/db/database.h"
#include "tools/vorsadb/tool_fixture.h"

namespace vorsa::vorsadb {
namespace {

class Stats : public ToolTest {};

TEST_F(Stats, CountsRecordsHolesAndEveryEntryOfTheTree) {
  create("files", {"desc", "name", "size"}, {{"bbsfiles", {"name"}}, {"bysize", {"size"}}}, 512);
  ASSERT_EQ(import_lines("files", sample_lines(120)), 0);
  {
    // Delete the first and third record in name order: two holes, apart from each other.
    OpenDatabase db("files");
    ASSERT_NE(db.get(), nullptr) << db.error();
    View* view = db_find_view(db.get(), "bbsfiles");
    ASSERT_EQ(db_first(db.get(), view), DB_ON_RECORD);
    ASSERT_EQ(db_delete(db.get(), view), 1);
    ASSERT_EQ(db_next(db.get(), view), DB_ON_RECORD);
    ASSERT_EQ(db_delete(db.get(), view), 1);
  }
  // The block above ends the OpenDatabase object first. Statistics are read from the files
  // themselves, and the engine may keep index blocks in its cache while a database is open.
  DatabaseStats stats;
  std::string error;
  ASSERT_TRUE(gather_stats("files", &stats, &error)) << error;
  EXPECT_EQ(stats.records, 118);
  EXPECT_EQ(stats.holes, 2);
  EXPECT_TRUE(stats.problems.empty());
  ASSERT_TRUE(stats.has_index) << stats.index_error;
  ASSERT_GE(stats.index.levels.size(), 2u);  // 120 records do not fit one 512-byte leaf
  EXPECT_EQ(stats.index.levels.front().nodes, 1);
  // Two view keys per record, two catalogue entries and two free-space entries per hole.
  EXPECT_EQ(stats.index.levels.back().entries, 2 * 118 + 2 + 2 * 2);
  // Accounts for the whole file: slot bodies, a 2-byte length for each of the 120 slots, 4 bytes
  // of header and 15 bytes of names, 5 for each four-letter field name.
  EXPECT_EQ(stats.data_bytes, stats.record_bytes + stats.hole_bytes + 2 * (118 + 2) + 4 + 15);

  std::ostringstream out;
  print_stats(stats, out);
  EXPECT_NE(out.str().find("records      118"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("holes        2 ("), std::string::npos) << out.str();
}

TEST_F(Stats, DatabaseWithoutIndexFileStillShowsItsRecords) {
  create("files", {"desc"}, {});
  ASSERT_EQ(import_lines("files", "one\ntwo\n"), 0);
  // The file on disk has the upper-case name, although the database was created as "files".
  std::remove(file("FILES.IDX").c_str());
  DatabaseStats stats;
  std::string error;
  ASSERT_TRUE(gather_stats("files", &stats, &error)) << error;
  EXPECT_EQ(stats.records, 2);
  EXPECT_FALSE(stats.has_index);
  EXPECT_NE(stats.index_error.find("FILES.IDX"), std::string::npos);
}

}  // namespace
}  // namespace vorsa::vorsadb
