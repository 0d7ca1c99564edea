/*
 * Tests creation at two levels. The CreateRequestCheck tests call the validation and parsing
 * functions without touching the disk, while the Create tests use the ToolTest fixture to make
 * databases and then look at the raw bytes or reopen them through the database layer. Reopening
 * shows that the inserted catalogue keys are ones the layer can find.
 */
#include "tools/vorsadb/create.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/db/database.h"
#include "engine/testing/index_files.h"
#include "tools/vorsadb/database_files.h"
#include "tools/vorsadb/tool_fixture.h"

namespace vorsa::vorsadb {
namespace {

class Create : public ToolTest {};

TEST(CreateRequestCheck, RefusesWhatWouldMakeAnUnusableDatabase) {
  const std::vector<std::string> fields = {"desc", "name", "size"};
  std::vector<ViewOption> too_many;
  // The bound is inclusive, so this makes 97 views, one more than allowed.
  for (int i = 0; i <= kMaxViews; ++i) too_many.push_back({"v" + std::to_string(i), {"name"}});
  // Each request should break just the rule its reason names, because validation stops at the
  // first failure. In the last case the key takes 1 + 101 + 5 = 107 bytes, against a limit of 128
  // - 28 = 100.
  const struct {
    CreateRequest request;
    std::string reason_part;
  } cases[] = {
      {{"x", {}, 2048, {}}, "at least one field"},
      {{"x", {"desc", ""}, 2048, {}}, "must not be empty"},
      {{"x", {"desc", "DESC"}, 2048, {}}, "\"DESC\" is given twice"},
      {{"x", fields, 64, {}}, "block size"},
      {{"x", fields, 2048, {{"bbsfiles", {"nosuch"}}}}, "the field \"nosuch\""},
      {{"x", fields, 2048, {{"bbsfiles", {}}}}, "names no key field"},
      {{"x", fields, 2048, {{"a", {"name"}}, {"A", {"size"}}}}, "\"A\" is given twice"},
      {{"x", fields, 2048, too_many}, "at most 96 views"},
      {{"x", fields, 128, {{std::string(100, 'v'), {"name"}}}}, "longer than the 100 bytes"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(validate_create(c.request, &error)) << c.reason_part;
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
  }
}

TEST(CreateRequestCheck, ParsesViewSpecs) {
  ViewOption view;
  std::string error;
  ASSERT_TRUE(parse_view_option("byname=name,size", &view, &error));
  EXPECT_EQ(view.name, "byname");
  EXPECT_EQ(view.key_fields, (std::vector<std::string>{"name", "size"}));
  EXPECT_FALSE(parse_view_option("=name", &view, &error));
  EXPECT_FALSE(parse_view_option("byname", &view, &error));
}

TEST(CreateRequestCheck, CatalogueKeyIsPrefixNameAndFieldsEachWithNul) {
  EXPECT_EQ(catalogue_key({"bbs", {"a", "bc"}}), (std::vector<std::uint8_t>{0, 'b', 'b', 's', 0, 'a', 0, 'b', 'c', 0}));
}

TEST_F(Create, WithoutViewsWritesHeaderAndEmptyIndex) {
  // Each name takes 5 bytes with its NUL, so the header starts with a name block size of 10 and a
  // field count of 2, low byte first.
  create("files", {"desc", "name"}, {}, 512);
  std::vector<unsigned char> data = dir_.read("FILES.DB");
  EXPECT_EQ(data, (std::vector<unsigned char>{10, 0, 2, 0, 'd', 'e', 's', 'c', 0, 'n', 'a', 'm', 'e', 0}));
  EXPECT_EQ(dir_.read("FILES.IDX"), vorsa::testing::empty_index_bytes(512));
}

TEST_F(Create, ViewsAreNumberedInTheOrderGivenAndOpenThroughTheLayer) {
  // "zeta" is given before "bbsfiles" so that numbering by sorted name would fail the test. The
  // key field "NAME" differs in case from the database's "name", which validation must accept.
  create("files", {"desc", "name", "size"}, {{"zeta", {"size", "name"}}, {"bbsfiles", {"NAME"}}});
  OpenDatabase db("files");
  ASSERT_NE(db.get(), nullptr) << db.error();
  ASSERT_NE(db.get()->index_path, nullptr);
  View* zeta = db_find_view(db.get(), "zeta");
  View* bbs = db_find_view(db.get(), "BBSFILES");
  ASSERT_NE(zeta, nullptr);
  ASSERT_NE(bbs, nullptr);
  EXPECT_EQ(zeta->number, 1);
  EXPECT_EQ(bbs->number, 2);
  char** fields = db_field_names(db.get(), zeta);
  ASSERT_NE(fields, nullptr);
  EXPECT_STREQ(fields[0], "size");
  EXPECT_STREQ(fields[1], "name");
  // The list of names ends with a null pointer.
  EXPECT_EQ(fields[2], nullptr);
  // No record has been added, so asking for the first one already lands past the end.
  EXPECT_EQ(db_first(db.get(), bbs), DB_AFTER_LAST);
}

TEST_F(Create, RefusesToOverwriteAndLeavesExistingFilesAlone) {
  // The existing file is in lower case while new files get upper-case names, so the clash must be
  // found ignoring case. Only the index exists, which shows that one of the two files is enough to
  // refuse.
  write_text("files.idx", "keep me");
  std::string error;
  EXPECT_FALSE(create_database({"files", {"desc"}, 2048, {}}, &error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  EXPECT_EQ(read_text("files.idx"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(file("FILES.DB")));
}

TEST_F(Create, NameResolvesAsTheEngineResolvesIt) {
  std::filesystem::create_directory(file("data"));
  // Drive letter, directory case and extension all differ from what is on disk, yet the files must
  // land in the existing "data" directory. The reopening below uses a backslash and no extension
  // to reach the same database.
  create("C:/Data/Files.db", {"desc"}, {});
  EXPECT_TRUE(std::filesystem::exists(file("data/FILES.DB")));
  EXPECT_TRUE(std::filesystem::exists(file("data/FILES.IDX")));
  OpenDatabase db("data\\files");
  EXPECT_NE(db.get(), nullptr) << db.error();
}

}  // namespace
}  // namespace vorsa::vorsadb
