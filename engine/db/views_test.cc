/*
 * Builds small databases on disk and checks which views they offer once opened, from the order and
 * key fields of the views to the error codes of failed lookups. make() has to come before open(),
 * because it writes the files that open() reads, catalogue included. A catalogue that cannot be
 * used does not make open() fail: the database comes back with a single view, "Physical Index",
 * and db_error tells why. Lookups through db_find_view and the name arrays then work on whatever
 * views were loaded.
 */
#include "engine/db/db_test_support.h"

namespace vorsa {
namespace {

using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::ViewDefinition;

// Copies the strings up to the null entry, so the result stays good after the library frees or
// refills its array. The array itself must not be null, since it is read at once; one that holds
// only the terminator gives an empty vector.
std::vector<std::string> listing(char** names) {
  std::vector<std::string> out;
  for (; *names != nullptr; ++names) out.push_back(*names);
  return out;
}

class Views : public DbTest {};

TEST_F(Views, CatalogueLoadsInReverseKeyOrder) {
  make(TestDatabaseLayout{{"name", "size"},
                        {ViewDefinition{"alpha", 1, {"name"}}, ViewDefinition{"beta", 2, {"size", "name"}}},
                        {record_slot({"a.zip", "10"})}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db->view_count, 2);
  char** names = db_view_names(db);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(listing(names), (std::vector<std::string>{"beta", "alpha"}));

  View* beta = db_find_view(db, "BETA");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->number, 2);
  EXPECT_EQ(beta->state, DB_BEFORE_FIRST);
  EXPECT_NE(beta->handle, nullptr);
  // The names come in the view's own order, not in the data file's, which is name, size.
  EXPECT_EQ(listing(db_field_names(db, beta)), (std::vector<std::string>{"size", "name"}));
  View* alpha = db_find_view(db, "alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(listing(db_field_names(db, alpha)), (std::vector<std::string>{"name"}));
}

TEST_F(Views, FindViewIgnoresTheCaseOfLetters) {
  make(TestDatabaseLayout{{"name"}, {ViewDefinition{"bbsfiles", 1, {"NAME"}}}, {}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* view = db_find_view(db, "BBSFILES");
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view->name, "bbsfiles");
  EXPECT_EQ(view->field_map[0], 0);  // the field name matched without regard to case
  // A leading part of a name is no match. The miss gives 8, whereas a null database gives 1.
  EXPECT_EQ(db_find_view(db, "bbsfile"), nullptr);
  EXPECT_EQ(db_error, 8);
  EXPECT_EQ(db_find_view(nullptr, "bbsfiles"), nullptr);
  EXPECT_EQ(db_error, 1);
}

TEST_F(Views, EmptyCatalogueGivesNoViews) {
  make(TestDatabaseLayout{{"name"}, {}, {}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db->view_count, 0);
  EXPECT_EQ(db->views, nullptr);
  EXPECT_EQ(db_find_view(db, "bbsfiles"), nullptr);
  EXPECT_EQ(db_error, 8);
  // Without views the result is still an array, holding just its terminator, so a caller can loop
  // over it without looking at view_count first.
  char** names = db_view_names(db);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], nullptr);
}

TEST_F(Views, ViewNamingAMissingFieldFallsBackToThePhysicalView) {
  make(TestDatabaseLayout{{"name", "size"},
                        {ViewDefinition{"alpha", 1, {"name"}}, ViewDefinition{"beta", 2, {"nosuch"}}},
                        {record_slot({"a.zip", "10"})}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  // One bad view costs the whole catalogue: alpha is sound, yet it is dropped along with beta.
  EXPECT_EQ(db_error, 12);
  EXPECT_EQ(db->view_count, 1);
  EXPECT_EQ(listing(db_view_names(db)), (std::vector<std::string>{"Physical Index"}));
  EXPECT_EQ(db->catalogue, nullptr);
  EXPECT_EQ(db->free_space, nullptr);
  // The lookup reports 12 here, not the 8 of a plain miss in a catalogue that loaded.
  EXPECT_EQ(db_find_view(db, "alpha"), nullptr);
  EXPECT_EQ(db_error, 12);
  // The database still walks its records physically.
  EXPECT_EQ(db_first(db, db->views), 1);
  EXPECT_EQ(read(db, db->views), (std::vector<std::string>{"a.zip", "10", "<null>"}));
}

// A view number whose low byte is the catalogue's (0, but for the physical view) or the free
// space's (0xFE, 0xFF) would put the view's keys among those entries: such a catalogue is damaged
// and the database falls back to its physical view. Numbers that cannot be walked but keep to
// their own range still load.
TEST_F(Views, ViewNumberInTheCatalogueOrFreeSpaceRangeFallsBackToThePhysicalView) {
  struct Case {
    std::int16_t number;
    bool loads;
  };
  // Low bytes: 200 and -56 (0xFFC8) both end in 0xC8 and load; 256 and 512 end in 0x00, 254 and -2
  // in 0xFE, 255 and -1 in 0xFF, and are refused. The sign plays no part.
  const Case cases[] = {{1, true},     {127, true},  {200, true},   {-56, true},   {256, false},
                        {512, false},  {254, false}, {255, false},  {-1, false},   {-2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    make(TestDatabaseLayout{{"name"}, {ViewDefinition{"bbsfiles", c.number, {"name"}}}, {record_slot({"a.zip"})}});
    Database* db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_error, c.loads ? 0 : 9);
    EXPECT_EQ(db_find_view(db, "bbsfiles") != nullptr, c.loads);
    EXPECT_EQ(listing(db_view_names(db)), (std::vector<std::string>{c.loads ? "bbsfiles" : "Physical Index"}));
    // The next round makes its database under the same default name, so this one has to be closed
    // first.
    ASSERT_EQ(db_close(db), 1);
  }
}

// Only the low 16 bits of a catalogue entry's address are its view number; whatever another
// program keeps in the high bits, 0x00010000 defines a physical view and 0x00070002 view 2.
TEST_F(Views, ViewNumberIsTheLowHalfOfTheCatalogueAddress) {
  struct Case {
    RecordAddress address;
    std::int16_t number;
  };
  // The third address is negative: -0x10000 + 3 is 0xFFFF0003, whose low half is 3.
  for (const Case& c : {Case{0x00070002, 2}, Case{0x00010000, 0}, Case{-0x10000 + 3, 3}}) {
    SCOPED_TRACE(c.address);
    testing::TestDatabaseFiles files =
        make(TestDatabaseLayout{{"name", "size"}, {ViewDefinition{"alpha", 1, {"name"}}}, {record_slot({"a.zip", "10"})}});
    Database* db = open();
    ASSERT_NE(db, nullptr);
    // The 0 in this definition does not decide the view's number; that comes from c.address,
    // stored as the entry's record address.
    const std::vector<std::uint8_t> entry = testing::catalogue_key(ViewDefinition{"hi", 0, {"size"}});
    ASSERT_EQ(ix_insert(db->catalogue, entry.data(), static_cast<std::uint16_t>(entry.size()), c.address, 1), 1);
    const std::vector<std::uint8_t> key = testing::view_key(c.number, {"10"});
    // A numbered view is walked through its own keys, kept in the same index as the catalogue, so
    // the record needs one under that number. View 0 reads the records directly and needs none.
    if (c.number != 0) {
      ASSERT_EQ(ix_insert(db->catalogue, key.data(), static_cast<std::uint16_t>(key.size()), files.addresses[0], 1), 1);
    }
    // The entry was put straight into the index, so the database is closed and opened again to
    // load its views from there.
    ASSERT_EQ(db_close(db), 1);

    db = open();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_error, 0);
    View* hi = db_find_view(db, "hi");
    ASSERT_NE(hi, nullptr);
    EXPECT_EQ(hi->number, c.number);
    EXPECT_EQ(hi->handle == nullptr, c.number == 0);
    // With number 0 the definition's key field, size, is passed over and the view has all the
    // fields of the data file.
    const std::vector<std::string> key_fields =
        c.number == 0 ? std::vector<std::string>{"name", "size"} : std::vector<std::string>{"size"};
    EXPECT_EQ(listing(db_field_names(db, hi)), key_fields);
    EXPECT_EQ(db_first(db, hi), 1);
    EXPECT_EQ(read(db, hi)[0], "a.zip");
    ASSERT_EQ(db_close(db), 1);
  }
}

// A key field takes the first field of the data file whose name matches without regard to
// case, also when a later field has the same name.
TEST_F(Views, KeyFieldIsTheFirstFieldOfThatName) {
  make(TestDatabaseLayout{{"size", "name", "NAME"}, {ViewDefinition{"v", 1, {"Name", "SIZE"}}}, {}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* v = db_find_view(db, "v");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->key_field_count, 2);
  // "Name" could match field 1 or field 2 and takes 1; "SIZE" takes 0.
  EXPECT_EQ(v->field_map[0], 1);
  EXPECT_EQ(v->field_map[1], 0);
  // The names are spelled as in the data file, not as in the view's definition.
  EXPECT_EQ(listing(db_field_names(db, v)), (std::vector<std::string>{"name", "size"}));
}

TEST_F(Views, PhysicalCatalogueViewHasEveryFieldAndNoHandle) {
  // No field is called "ignored", yet the catalogue loads without the error 12 that a numbered
  // view would cause.
  make(TestDatabaseLayout{{"name", "size", "desc"}, {ViewDefinition{"raw", 0, {"ignored"}}}, {}});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db_error, 0);
  View* raw = db_find_view(db, "raw");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->handle, nullptr);
  EXPECT_EQ(listing(db_field_names(db, raw)), (std::vector<std::string>{"name", "size", "desc"}));
}

TEST_F(Views, ListingsCheckTheirArguments) {
  make(TestDatabaseLayout{{"name"}, {ViewDefinition{"alpha", 1, {"name"}}}, {}});
  // The second database supplies a view that is valid but belongs elsewhere.
  make(TestDatabaseLayout{{"name"}, {ViewDefinition{"other", 1, {"name"}}}, {}}, "OTHER");
  Database* db = open();
  Database* other = open("OTHER");
  ASSERT_NE(db, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(db_view_names(db), nullptr);
  EXPECT_EQ(db_view_names(nullptr), nullptr);  // frees the array
  EXPECT_EQ(db_error, 0);
  EXPECT_EQ(db_layer.view_names, nullptr);
  // This pointer is neither null nor stray but leads to a live View, so a mere null test would let
  // it through.
  EXPECT_EQ(db_view_names(reinterpret_cast<Database*>(db->views)), nullptr);
  EXPECT_EQ(db_error, 1);
  // Both arguments are open and real, but the view is not one of db's; that gives 2, where a bad
  // database gives 1.
  EXPECT_EQ(db_field_names(db, other->views), nullptr);
  EXPECT_EQ(db_error, 2);
}

}  // namespace
}  // namespace vorsa
