// Black-box checks of the database as an object and of its views: initialising, opening,
// closing and shutting down with their db_error codes, the catalogue, finding and listing
// views, and the keys the layer builds for them.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/acceptance/db_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::ViewDefinition;

const std::vector<std::string> kNoProblems;

TestDatabaseLayout two_views() {
  return TestDatabaseLayout{{"desc", "name", "zip"},
                          {ViewDefinition{"alpha", 1, {"name"}}, ViewDefinition{"beta", 2, {"zip", "desc"}}},
                          {record_slot({"first", "b", "2"}), record_slot({"second", "a", "1"})},
                          512};
}

class LifecycleAcceptance : public DbAcceptance {};

TEST_F(LifecycleAcceptance, OpenBeforeInitUsesFiveBuffersOf512BytesAndInitThenFails) {
  make(two_views());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(ix_block_size(), 512);
  EXPECT_EQ(ix_buffer_count(), 5);
  EXPECT_EQ(db_init(10, 1024), -1);
  EXPECT_EQ(db_error, 22);
  EXPECT_EQ(ix_block_size(), 512);
  // After a shutdown the layer can be initialised again.
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(ix_block_size(), 0);
  EXPECT_EQ(db_init(1, 2048), 1);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(ix_block_size(), 2048);
  EXPECT_EQ(ix_buffer_count(), 4);
}

// Every form of a name that resolves to the same data file path counts as the same database.
TEST_F(LifecycleAcceptance, SecondOpenOfTheSameDatabaseFailsWith3) {
  make(two_views());
  drives_.chdir(dir_.path().string());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  for (const char* same : {"D:\\FILES", "d:/files.db", "D:\\files.idx", "files", ".\\FILES.X"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(db_open(same), nullptr);
    EXPECT_EQ(db_error, 3);
  }
  EXPECT_EQ(db_close(db), 1);
  EXPECT_EQ(db_error, 0);
  db = db_open("d:/files.db");
  ASSERT_NE(db, nullptr);
  EXPECT_STREQ(db->data_path, "D:\\FILES.DB");
  EXPECT_STREQ(db->index_path, "D:\\FILES.IDX");
}

TEST_F(LifecycleAcceptance, OpenFailuresAndTheirCodes) {
  make(two_views());
  dir_.write("SHORT.DB", {3, 0, 1});
  dir_.write("CUT.DB", {10, 0, 2, 0, 'n', 'a', 'm', 'e', 0});  // name block of 10 with 5 bytes
  const std::pair<const char*, int> cases[] = {
      {"D:\\NONE", 10}, {"D:\\SHORT", 7}, {"D:\\CUT", 7}, {"D:\\TOOLONGNAME", 16}, {"D:F:ILES", 16},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(db_open(name), nullptr);
    EXPECT_EQ(db_error, code);
  }
  // Nothing of the failed opens stays open: the good database opens once, and a shutdown finds
  // only it.
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(db_close(db), -1);
  EXPECT_EQ(db_error, 1);
}

TEST_F(LifecycleAcceptance, CloseAndShutdownRunOnceAndAgainHarmlessly) {
  make(two_views());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_close(db), 1);
  EXPECT_EQ(db_close(db), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_close(nullptr), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_flush(nullptr), -1);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db_shutdown(), 1);
  EXPECT_EQ(db_error, 0);
}

// Changes reach the files when the layer shuts down: a fresh start reads them from disk.
TEST_F(LifecycleAcceptance, ShutdownWritesEveryChangeToTheFiles) {
  make(two_views());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  for (int i = 0; i < 40; ++i) {
    Fields values{"description " + std::to_string(i), "n" + std::to_string(i), std::to_string(i % 7)};
    ASSERT_EQ(db_add(db, nullptr, field_array(values).data()), 1) << db_error;
  }
  Database* second = nullptr;
  make(two_views(), "SECOND");
  second = open("SECOND");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(db_shutdown(), 1);
  db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(testing::check_database(db), kNoProblems);
  EXPECT_EQ(walk(db, db_find_view(db, "alpha")).size(), 42u);
}

// A process that ends without shutting the layer down still gets its changes to disk: db_init
// (here the first db_open) arranges for db_shutdown to run at exit.
TEST_F(LifecycleAcceptance, ChangesReachTheFilesWhenTheProcessExits) {
  make(two_views());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Database* db = open();
    int added = 0;
    for (int i = 0; db != nullptr && i < 60; ++i) {
      Fields values{"description " + std::to_string(i), "name" + std::to_string(i), std::to_string(i)};
      added += db_add(db, nullptr, field_array(values).data()) == 1;
    }
    std::exit(added == 60 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(testing::check_database(db), kNoProblems);
  EXPECT_EQ(walk(db, db_find_view(db, "alpha")).size(), 62u);
  EXPECT_EQ(walk(db, db_find_view(db, "beta")).size(), 62u);
}

class CatalogueAcceptance : public DbAcceptance {};

TEST_F(CatalogueAcceptance, ViewsAreFoundWithoutCaseAndListedInReverseNameOrder) {
  make(two_views());
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->view_count, 2);
  View* beta = db_find_view(db, "BETA");
  ASSERT_NE(beta, nullptr);
  EXPECT_STREQ(beta->name, "beta");
  EXPECT_EQ(beta->number, 2);
  EXPECT_EQ(beta->state, DB_BEFORE_FIRST);
  EXPECT_EQ(db_find_view(db, "gamma"), nullptr);
  EXPECT_EQ(db_error, 8);

  char** names = db_view_names(db);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "beta");
  EXPECT_STREQ(names[1], "alpha");
  EXPECT_EQ(names[2], nullptr);

  char** fields = db_field_names(db, beta);
  ASSERT_NE(fields, nullptr);
  EXPECT_STREQ(fields[0], "zip");
  EXPECT_STREQ(fields[1], "desc");
  EXPECT_EQ(fields[2], nullptr);

  EXPECT_EQ(db_view_names(nullptr), nullptr);
  EXPECT_EQ(db_error, 0);
  make(two_views(), "OTHER");
  Database* other = open("OTHER");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(db_field_names(db, db_find_view(other, "beta")), nullptr);
  EXPECT_EQ(db_error, 2);
  ASSERT_EQ(db_close(other), 1);
  EXPECT_EQ(db_view_names(other), nullptr);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_field_names(other, beta), nullptr);
  EXPECT_EQ(db_error, 1);
  EXPECT_EQ(db_find_view(other, "beta"), nullptr);
  EXPECT_EQ(db_error, 1);
}

TEST_F(CatalogueAcceptance, EmptyCatalogueGivesNoViews) {
  make(TestDatabaseLayout{{"name"}, {}, {record_slot({"a"})}, 512});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db->view_count, 0);
  EXPECT_EQ(db_find_view(db, "Physical Index"), nullptr);
  EXPECT_EQ(db_error, 8);
  char** names = db_view_names(db);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], nullptr);
}

// A view naming a field the data file does not have, or an index file that is missing: the
// database opens with the single view "Physical Index", which holds every field.
TEST_F(CatalogueAcceptance, UnusableIndexFallsBackToThePhysicalView) {
  for (bool missing_index : {false, true}) {
    SCOPED_TRACE(missing_index ? "missing index" : "missing field");
    TestDatabaseLayout layout = two_views();
    if (!missing_index) layout.views.push_back(ViewDefinition{"gamma", 3, {"name", "size"}});
    testing::TestDatabaseFiles files = make(layout);
    if (missing_index) std::filesystem::remove(files.index_path);
    Database* db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_error, 12);
    EXPECT_EQ(db->view_count, 1);
    EXPECT_EQ(db->index_path, nullptr);
    char** names = db_view_names(db);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "Physical Index");
    EXPECT_EQ(names[1], nullptr);
    View* physical = db_find_view(db, "physical index");
    ASSERT_NE(physical, nullptr);
    EXPECT_EQ(physical->number, 0);
    char** fields = db_field_names(db, physical);
    ASSERT_NE(fields, nullptr);
    EXPECT_STREQ(fields[0], "desc");
    EXPECT_STREQ(fields[1], "name");
    EXPECT_STREQ(fields[2], "zip");
    EXPECT_EQ(fields[3], nullptr);
    EXPECT_EQ(db_find_view(db, "alpha"), nullptr);
    EXPECT_EQ(db_error, 12);
    EXPECT_EQ(walk(db, physical), (Fields{"first", "second"}));
    ASSERT_EQ(db_close(db), 1);
  }
}

// The key of a record in a view: the view number, then each key field in key order with its
// NUL; its record address is the record's.
TEST_F(CatalogueAcceptance, ViewKeysHoldTheKeyFieldsInKeyOrder) {
  make(TestDatabaseLayout{{"file", "size", "ext"}, {ViewDefinition{"by_ext", 5, {"ext", "file"}}}, {}, 512});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  Fields values{"a.zip", "77", "ZIP"};
  View* by_ext = db_find_view(db, "by_ext");
  ASSERT_EQ(db_add(db, by_ext, field_array(values).data()), 1) << db_error;
  RecordAddress at = db->first_record;
  std::vector<IndexEntry> expected{{{5, 'Z', 'I', 'P', 0, 'a', '.', 'z', 'i', 'p', 0}, at}};
  std::vector<IndexEntry> entries = index_entries_from(db, {5});
  EXPECT_EQ(entries, expected);

  // A key that does not fit the key buffer (the block size) fails with 11 and reaches no index.
  Fields huge{std::string(600, 'f'), "1", "ARJ"};
  EXPECT_EQ(db_add(db, nullptr, field_array(huge).data()), -1);
  EXPECT_EQ(db_error, 11);
  EXPECT_EQ(index_entries_from(db, {5}), expected);
}

}  // namespace
}  // namespace vorsa::acceptance
