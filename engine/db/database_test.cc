#include <filesystem>

#include "engine/db/db_test_support.h"
#include "engine/testing/index_files.h"

namespace vorsa {
namespace {

using testing::TestDatabaseLayout;
using testing::ViewDefinition;

TestDatabaseLayout two_views() {
  return TestDatabaseLayout{{"name", "size"},
                          {ViewDefinition{"alpha", 1, {"name"}}, ViewDefinition{"beta", 2, {"size", "name"}}},
                          {testing::record_slot({"a.zip", "10"})}};
}

class Lifecycle : public DbTest {};

TEST_F(Lifecycle, OpenLoadsEveryViewAndClosesCleanly) {
  make(two_views());
  Database* db = open();
  ASSERT_NE(db, nullptr) << db_error;
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db->view_count, 2);
  EXPECT_STREQ(db->data_path + std::string(db->data_path).size() - 9, "\\FILES.DB");
  EXPECT_EQ(db_close(db), 1);
  EXPECT_EQ(db_layer.open, nullptr);
}

TEST_F(Lifecycle, SecondOpenOfTheSameDataFileFails) {
  make(two_views());
  for (const char* again : {"D:\\FILES", "d:/files.db", "D:\\files.idx", "d:\\Files"}) {
    SCOPED_TRACE(again);
    Database* db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_open(again), nullptr);
    EXPECT_EQ(db_error, 3);
    EXPECT_EQ(db_layer.open, db);
    EXPECT_EQ(db_close(db), 1);
  }
}

TEST_F(Lifecycle, MissingIndexOpensWithThePhysicalViewOnly) {
  dir_.write("FILES.DB", testing::data_file_header({"name", "size"}));
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 12);
  EXPECT_EQ(db->view_count, 1);
  ASSERT_NE(db->views, nullptr);
  EXPECT_STREQ(db->views->name, "Physical Index");
  EXPECT_EQ(db->views->number, 0);
  EXPECT_EQ(db->views->handle, nullptr);
  EXPECT_EQ(db->index_path, nullptr);
  EXPECT_EQ(db->catalogue, nullptr);
  EXPECT_EQ(db->free_space, nullptr);
  EXPECT_EQ(db_find_view(db, "bbsfiles"), nullptr);
  EXPECT_EQ(db_error, 12);
  EXPECT_EQ(db_find_view(db, "physical index"), db->views);
}

TEST_F(Lifecycle, UnusableIndexOpensWithThePhysicalViewOnly) {
  dir_.write("FILES.DB", testing::data_file_header({"name"}));
  dir_.write("FILES.IDX", {0x00, 0x02, 0x01});  // block size 512, the header cut short
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 12);
  EXPECT_EQ(db->view_count, 1);
  EXPECT_STREQ(db->views->name, "Physical Index");
}

TEST_F(Lifecycle, FailedOpensLeaveNothingOpen) {
  dir_.write("SHORT.DB", {0x00, 0x00, 0x01});
  struct Case {
    const char* name;
    std::int16_t error;
  };
  for (const Case& c : {Case{"D:\\MISSING", 10}, Case{"D:\\SHORT", 7}, Case{"D:\\NINECHARS", 16},
                        Case{"D:\\X.LONG", 16}, Case{"Q:\\FILES", 10}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_open(c.name), nullptr);
    EXPECT_EQ(db_error, c.error);
    EXPECT_EQ(db_layer.open, nullptr);
  }
}

// Descriptors this process has open.
int open_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += !entry.is_directory();
  return count;
}

// A failed open closes the data file it opened; an open that falls back to the physical view
// keeps only the data file open, none of the index file.
TEST_F(Lifecycle, FailedOpensAndFallBacksCloseWhatTheyOpened) {
  dir_.write("SHORT.DB", {0x00, 0x00, 0x01});
  dir_.write("CUT.DB", {10, 0, 2, 0, 'n', 'a', 'm', 'e', 0});  // name block of 10 with 5 bytes
  dir_.write("BADINDEX.DB", testing::data_file_header({"name"}));
  dir_.write("BADINDEX.IDX", {0x00, 0x02, 0x01});
  make(TestDatabaseLayout{{"name"}, {ViewDefinition{"v", 1, {"nosuch"}}}, {}}, "BADVIEW");
  ASSERT_EQ(db_init(5, 512), 1);
  const int before = open_descriptors();
  for (const char* base : {"SHORT", "CUT"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(open(base), nullptr);
    EXPECT_EQ(db_error, 7);
    EXPECT_EQ(open_descriptors(), before);
  }
  for (const char* base : {"BADINDEX", "BADVIEW"}) {
    SCOPED_TRACE(base);
    Database* db = open(base);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_error, 12);
    EXPECT_EQ(db->view_count, 1);
    EXPECT_EQ(open_descriptors(), before + 1);
    EXPECT_EQ(db_close(db), 1);
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST_F(Lifecycle, OpenBeforeInitUsesFiveBuffersOf512Bytes) {
  make(two_views());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(ix_block_size(), 512);
  EXPECT_EQ(ix_buffer_count(), 5);
  EXPECT_EQ(db_layer.key_buffer_size, 512);
  EXPECT_EQ(db_init(10, 1024), -1);
  EXPECT_EQ(db_error, 22);
}

TEST_F(Lifecycle, InitThenOpenUsesTheConfiguredBlockSize) {
  make(two_views());
  ASSERT_EQ(db_init(8, 2048), 1);
  EXPECT_EQ(db_error, 0);
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(db_layer.key_buffer_size, 2048);
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(ix_block_size(), 0);
  EXPECT_EQ(db_layer.key_buffer, nullptr);
  ASSERT_EQ(db_init(4, 1024), 1);  // initialised again after shutdown
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(db_layer.key_buffer_size, 1024);
}

TEST_F(Lifecycle, CloseOfADatabaseNotOpenFails) {
  make(two_views());
  Database* db = open();
  ASSERT_EQ(db_close(db), 1);
  EXPECT_EQ(db_close(db), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_close(nullptr), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_flush(db), -1);
  EXPECT_EQ(db_error, 1);
}

TEST_F(Lifecycle, ShutdownWithNothingOpenSucceedsTwice) {
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(db_error, 0);
}

TEST_F(Lifecycle, ShutdownClosesEveryDatabase) {
  make(two_views(), "ONE");
  make(two_views(), "TWO");
  ASSERT_NE(open("ONE"), nullptr);
  ASSERT_NE(open("TWO"), nullptr);
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(db_layer.open, nullptr);
  EXPECT_EQ(ix_block_size(), 0);
}

TEST_F(Lifecycle, FailedDataFileCloseIsReportedAndTheDatabaseIsGone) {
  // Without an index, closing makes exactly one I/O call: closing the data file.
  dir_.write("FILES.DB", testing::data_file_header({"name"}));
  Database* db = open();
  ASSERT_NE(db, nullptr);
  host_fail_io_at(1);
  EXPECT_EQ(db_close(db), -1);
  EXPECT_EQ(db_error, 7);
  EXPECT_EQ(db_layer.open, nullptr);
}

// The first index block written back fails. db_flush and db_close report it with 9 and go on
// with the other views' handles, whose flush writes the block that stayed dirty: the added
// record is on disk all the same, and the close takes the database apart.
TEST_F(Lifecycle, FailedIndexWriteIsReportedByFlushAndClose) {
  for (bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "db_close" : "db_flush");
    make(two_views());
    Database* db = open();
    ASSERT_NE(db, nullptr);
    std::string name = "b.zip", size = "20";
    char* values[] = {name.data(), size.data(), nullptr};
    ASSERT_EQ(db_add(db, nullptr, values), 1) << db_error;
    host_fail_io_at(1);
    if (by_close) {
      EXPECT_EQ(db_close(db), -1);
      EXPECT_EQ(db_error, 9);
      EXPECT_EQ(db_layer.open, nullptr);
    } else {
      EXPECT_EQ(db_flush(db), -1);
      EXPECT_EQ(db_error, 9);
      host_fail_io_at(0);
      EXPECT_EQ(db_close(db), 1);
    }
    host_fail_io_at(0);
    ASSERT_EQ(db_shutdown(), 1);  // no block is left to write
    db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
    EXPECT_EQ(testing::stored_records(db).size(), 2u);
    ASSERT_EQ(db_close(db), 1);
  }
}

TEST_F(Lifecycle, ShutdownReportsTheFirstFailedClose) {
  dir_.write("FILES.DB", testing::data_file_header({"name"}));
  ASSERT_NE(open(), nullptr);
  host_fail_io_at(1);
  EXPECT_EQ(db_shutdown(), -1);
  EXPECT_EQ(db_error, 7);
  EXPECT_EQ(db_layer.open, nullptr);
  EXPECT_EQ(ix_block_size(), 0);
}

// A handle opened on the index manager directly, with a block of its file left pinned: the
// index manager's shutdown cannot close it. That failure is reported as 9, also over a failed
// close of a database before it.
TEST_F(Lifecycle, ShutdownReportsAFailedIndexManagerShutdownAs9) {
  dir_.write("FILES.DB", testing::data_file_header({"name"}));
  testing::write_empty_index(dir_.file("EXTRA.IDX"), 512);
  for (bool close_fails : {false, true}) {
    SCOPED_TRACE(close_fails ? "closing the data file fails too" : "only the shutdown fails");
    ASSERT_NE(open(), nullptr);
    IndexHandle* extra = ix_open(dir_.file("EXTRA.IDX").c_str(), nullptr);
    ASSERT_NE(extra, nullptr);
    ASSERT_NE(bc_get(extra->file->cached, 0), nullptr);  // never released
    if (close_fails) host_fail_io_at(1);  // closing the data file is the shutdown's first I/O call
    EXPECT_EQ(db_shutdown(), -1);
    EXPECT_EQ(db_error, 9);
    host_fail_io_at(0);
    EXPECT_EQ(db_layer.open, nullptr);
    EXPECT_EQ(ix_block_size(), 0);
  }
}

}  // namespace
}  // namespace vorsa
