/*
 * Damages one small database in many ways and holds check_database to the findings it must then
 * give. Damage comes by two roads: change_index adds or removes keys through the index functions,
 * while other tests edit the raw bytes of FILES.DB or FILES.IDX with dir_.read and dir_.write.
 * Record addresses and holes are looked up before the damage, through address_of and first_hole,
 * because the lookups need files that are still in order. A database handle must be gone before
 * check_database runs the engine itself, so the helpers keep theirs local. Where one finding is
 * due, expect_one_finding also proves that the damage set off no second one.
 */
#include "tools/vorsadb/check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/db/db_internal.h"
#include "engine/index/index_file.h"
#include "engine/index/node_format.h"
#include "engine/testing/index_files.h"
#include "tools/vorsadb/data_file.h"
#include "tools/vorsadb/database_files.h"
#include "tools/vorsadb/tool_fixture.h"
#include "tools/vorsadb/views.h"

namespace vorsa::vorsadb {
namespace {

// A sound database of 50 records with two views and two holes, which each test damages in
// one way.
class Check : public ToolTest {
 protected:
  // Checks the starting point as well as building it: 50 imported records less two deleted ones
  // leave 48 records and 2 holes. Without these checks, a finding that was there from the start
  // would be blamed on a test's damage.
  void SetUp() override {
    create("files", {"desc", "name", "size"}, {{"bbsfiles", {"name"}}, {"bysize", {"size"}}});
    ASSERT_EQ(import_lines("files", sample_lines(50)), 0);
    delete_named("FILE0.ZIP");
    delete_named("FILE17.ZIP");
    CheckReport report = check_database("files");
    ASSERT_TRUE(report.findings.empty()) << report.findings.front();
    ASSERT_EQ(report.records, 48);
    ASSERT_EQ(report.holes, 2);
  }

  // Walks "bbsfiles" to the record of that file name; calls `act` with the view on it.
  void with_record(const std::string& name, const std::function<void(Database*, View*)>& act) {
    // The handle lives until this method returns, so `act` runs with the database open and must
    // not open it again, nor call check_database.
    OpenDatabase db("files");
    ASSERT_NE(db.get(), nullptr) << db.error();
    View* view = db_find_view(db.get(), "bbsfiles");
    ASSERT_NE(view, nullptr);
    for (int step = db_first(db.get(), view); step == DB_ON_RECORD; step = db_next(db.get(), view)) {
      // The buffer is larger than the 32767 bytes named to db_read as its limit, the largest value
      // a signed 16-bit length can carry.
      std::vector<char> buffer(40000);
      std::vector<char*> fields(4);
      ASSERT_EQ(db_read(db.get(), view, fields.data(), buffer.data(), static_cast<std::int16_t>(32767)), 1);
      // Field 1 is the name, because SetUp creates the fields in the order desc, name, size.
      if (name == fields[1]) {
        act(db.get(), view);
        // The walk ends here and does not step on: `act` may have deleted the record the view
        // stood on.
        return;
      }
    }
    FAIL() << "no record " << name;
  }

  // Deletes through the engine, so the record's index entries go too and a hole is left that
  // check_database accepts.
  void delete_named(const std::string& name) {
    with_record(name, [](Database* db, View* view) { ASSERT_EQ(db_delete(db, view), 1); });
  }

  // Runs `change` on a handle of our own on the index, as a careless program might.
  void change_index(const std::function<void(IndexHandle*, Database*)>& change) {
    // This handle supplies the index path and stays open while `change` works through the second
    // handle, h. Calls to address_of therefore belong before change_index, not inside `change`, as
    // they would open the database once more.
    OpenDatabase db("files");
    ASSERT_NE(db.get(), nullptr) << db.error();
    IndexHandle* h = ix_open(db.get()->index_path, db_compare_keys);
    ASSERT_NE(h, nullptr);
    change(h, db.get());
    ASSERT_EQ(ix_close(h), 1);
  }

  // A failed assertion leaves only the lambda or with_record, not the test, so the caller then
  // goes on with address 0.
  RecordAddress address_of(const std::string& name) {
    RecordAddress address = 0;
    with_record(name, [&](Database*, View* view) { ASSERT_EQ(ix_current(view->handle, &address), 1); });
    return address;
  }

  // Uses EXPECT_TRUE because the fatal ASSERT macros need a function returning void. After a
  // failed read the caller still gets `data`, in whatever state it was left.
  DataFile data_file() {
    DataFile data;
    std::string error;
    EXPECT_TRUE(read_data_file(file("FILES.DB"), &data, &error)) << error;
    return data;
  }

  // A negative slot length marks a hole, and its size is the length negated: -300 stands for a
  // hole of 300 bytes. The first one in slot order is returned.
  Slot first_hole() {
    for (const Slot& s : data_file().slots)
      if (s.length < 0) return s;
    ADD_FAILURE() << "no hole";
    return {};
  }

  // Expects exactly one finding, containing `part`, and exit status 1.
  void expect_one_finding(const std::string& part) {
    // Being fatal, the count check guards the reads of findings[0] below. Its message shows the
    // first and last finding, or nothing when there are none. The return it causes leaves this
    // helper only.
    CheckReport report = check_database("files");
    ASSERT_EQ(report.findings.size(), 1u) << (report.findings.empty() ? "" : report.findings[0] + " / " + report.findings.back());
    EXPECT_NE(report.findings[0].find(part), std::string::npos) << report.findings[0];
    std::ostringstream out, err;
    EXPECT_EQ(print_check("files", report, out, err), 1);
  }
};

TEST_F(Check, SoundDatabaseExitsZero) {
  std::ostringstream out, err;
  EXPECT_EQ(print_check("files", check_database("files"), out, err), 0);
  EXPECT_NE(out.str().find("sound (48 records, 2 holes, 2 views)"), std::string::npos) << out.str();
}

// check, export and views only look: the files keep their bytes and their times, and files
// the operator may not write (a copy on read-only media) can be looked at all the same.
TEST_F(Check, LookingLeavesTheFilesAsTheyAreAndNeedsNoWriteAccess) {
  const std::vector<std::string> files = {file("FILES.DB"), file("FILES.IDX")};
  // With the times set far back, even a write made within the same second as the test would show
  // as a changed modification time.
  const timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  std::vector<std::vector<unsigned char>> bytes;
  for (const std::string& f : files) {
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), long_ago, 0), 0);
    bytes.push_back(dir_.read(std::filesystem::path(f).filename().string()));
  }
  EXPECT_TRUE(check_database("files").findings.empty());
  EXPECT_NE(export_text("files", "bbsfiles"), "");
  std::ostringstream out, err;
  EXPECT_EQ(list_views("files", out, err), 0) << err.str();
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat status;
    ASSERT_EQ(::stat(files[i].c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, long_ago[1].tv_sec) << files[i];
    EXPECT_EQ(dir_.read(std::filesystem::path(files[i]).filename().string()), bytes[i]) << files[i];
  }

  // The same look by a user who may only read the files (run as such in a child process).
  for (const std::string& f : files) ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  // The user of the child process needs search permission on the directory to reach the files in
  // it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // Root is not held back by permission bits, so a child running as root gives up its rights
    // first. The group must go before the user, since setgid would be refused once the user is no
    // longer root. Status 3 tells a failure here from a result of the check.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    // The outcome travels in the exit status: 0 sound, 1 not opened, 2 opened with findings. _exit
    // ends the child without running destructors or exit handlers, so it neither cleans up the
    // parent's fixture nor goes on with the tests.
    CheckReport report = check_database("files");
    ::_exit(!report.opened ? 1 : report.findings.empty() ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Check, StaysSoundThroughUpdatesThatShrinkGrowMoveAndMerge) {
  {
    // The enclosing block closes this handle before check_database opens the database below.
    OpenDatabase db("files");
    ASSERT_NE(db.get(), nullptr) << db.error();
    View* view = db_find_view(db.get(), "bysize");
    int i = 0;
    for (int step = db_first(db.get(), view); step == DB_ON_RECORD; ++i) {
      std::vector<char> buffer(40000);
      std::vector<char*> fields(4);
      ASSERT_EQ(db_read(db.get(), view, fields.data(), buffer.data(), static_cast<std::int16_t>(32767)), 1);
      std::string desc = fields[0];
      // The pattern by i: 0 shrinks, 1 grows, 2 shrinks, 3 is deleted, then 10, 17 and so on are
      // deleted too.
      if (i % 7 == 3) {
        ASSERT_EQ(db_delete(db.get(), view), 1);  // the view moves on by itself
        // The delete has already moved the view, so its state is taken as the step; a db_next here
        // would pass over a record. `continue` still counts i up.
        step = view->state;
        continue;
      }
      // A description of 20 characters becomes 10 or 80. The size field is left alone, so the
      // record's key in the view being walked stays the same.
      desc = i % 2 == 0 ? desc.substr(0, desc.size() / 2) : desc + std::string(60, '+');
      // fields[0] now points into `desc`, which must stay alive and unchanged until db_update
      // returns; the other fields still point into `buffer`.
      fields[0] = desc.data();
      ASSERT_EQ(db_update(db.get(), view, fields.data()), 1);
      db_prev(db.get(), view);
      step = db_next(db.get(), view);
    }
  }
  CheckReport report = check_database("files");
  EXPECT_TRUE(report.findings.empty()) << report.findings.front();
  // SetUp left two holes, so a larger count shows that the loop really did rearrange the data
  // file.
  EXPECT_GT(report.holes, 2);
}

TEST_F(Check, RecordWhoseKeyFieldChangedBehindTheIndex) {
  // Must come before the edit, since address_of finds the record by the name that is about to
  // change.
  RecordAddress address = address_of("FILE3.ZIP");
  std::vector<unsigned char> bytes = dir_.read("FILES.DB");
  std::string text(bytes.begin(), bytes.end());
  std::size_t at = text.find("FILE3.ZIP");
  ASSERT_NE(at, std::string::npos);
  // One letter is swapped for another, so the slot chain keeps its shape. The index still holds
  // FILE3.ZIP while the record now says GILE3.ZIP, and only "bbsfiles" is keyed on the name.
  bytes[at] = 'G';
  dir_.write("FILES.DB", bytes);
  expect_one_finding("view \"bbsfiles\"'s key for the record at byte " + std::to_string(address) +
                     " does not match the record's fields");
}

// A field count lowered in the header leaves names behind the ones it promises: every reader
// would drop the records' last fields. The first finding, before what the views then show.
TEST_F(Check, FieldCountLowerThanTheNamesInTheHeader) {
  std::vector<unsigned char> bytes = dir_.read("FILES.DB");
  // Makes sure the offset really holds the count of the three fields before it is overwritten.
  ASSERT_EQ(bytes[kDataFieldCountOffset], 3);
  bytes[kDataFieldCountOffset] = 2;
  dir_.write("FILES.DB", bytes);
  CheckReport report = check_database("files");
  ASSERT_FALSE(report.findings.empty());
  EXPECT_NE(report.findings[0].find("the field-name block holds more than the 2 names"), std::string::npos)
      << report.findings[0];
}

// A slot length of -32768 names no hole a slot can hold; the chain is not walked past it.
TEST_F(Check, SlotLengthOfMinus32768) {
  const Slot hole = first_hole();
  std::vector<unsigned char> bytes = dir_.read("FILES.DB");
  // The length is stored low byte first: 00 80 reads as 0x8000, which is -32768 in 16 signed bits.
  bytes[static_cast<std::size_t>(hole.address)] = 0x00;
  bytes[static_cast<std::size_t>(hole.address) + 1] = 0x80;
  dir_.write("FILES.DB", bytes);
  CheckReport report = check_database("files");
  ASSERT_FALSE(report.findings.empty());
  EXPECT_EQ(report.findings[0], "data file: the slot at byte " + std::to_string(hole.address) +
                                    " has length -32768: a hole holds at most 32767 bytes");
}

TEST_F(Check, RecordMissingFromAView) {
  RecordAddress address = address_of("FILE3.ZIP");
  change_index([&](IndexHandle* h, Database*) {
    // A key is the view's number, the field's text and a closing zero byte: 01, "FILE3.ZIP", 00,
    // which makes 11 bytes. ix_delete is given the address along with the key.
    const std::string key = std::string(1, '\x01') + "FILE3.ZIP" + std::string(1, '\0');
    ASSERT_EQ(ix_delete(h, key.data(), static_cast<std::uint16_t>(key.size()), address), 1);
  });
  expect_one_finding("the record at byte " + std::to_string(address) + " is missing from view \"bbsfiles\"");
}

TEST_F(Check, EveryFindingOfOneKindIsPrinted) {
  std::vector<std::pair<std::string, RecordAddress>> gone;
  // These names all exist, as SetUp deleted only FILE0.ZIP and FILE17.ZIP. Their addresses are
  // gathered first because address_of opens the database itself.
  for (int k = 1; k <= 15; ++k) {
    std::string name = "FILE" + std::to_string(k) + ".ZIP";
    gone.emplace_back(name, address_of(name));
  }
  change_index([&](IndexHandle* h, Database*) {
    for (const auto& [name, address] : gone) {
      const std::string key = std::string(1, '\x01') + name + std::string(1, '\0');
      ASSERT_EQ(ix_delete(h, key.data(), static_cast<std::uint16_t>(key.size()), address), 1);
    }
  });
  CheckReport report = check_database("files");
  EXPECT_EQ(report.problems, 15);
  ASSERT_EQ(report.findings.size(), 15u);
  std::ostringstream out, err;
  EXPECT_EQ(print_check("files", report, out, err), 1);
  for (const auto& [name, address] : gone)
    EXPECT_NE(out.str().find("the record at byte " + std::to_string(address) + " is missing"), std::string::npos)
        << name;
  EXPECT_NE(out.str().find("files: NOT sound, 15 problems"), std::string::npos) << out.str();
}

TEST_F(Check, EntriesOfAViewNoCatalogueEntryDefines) {
  RecordAddress address = address_of("FILE3.ZIP");
  change_index([&](IndexHandle* h, Database*) {
    // The first byte is the view number. SetUp defines two views and neither has number 5; the
    // rest is an ordinary text key with its closing zero.
    const std::uint8_t key[] = {5, 'x', 0};
    ASSERT_EQ(ix_insert(h, key, sizeof key, address, 1), 1);
  });
  expect_one_finding("1 entries carry the view number 5, which no view has");
}

TEST_F(Check, StrayEntriesAreEachOneFinding) {
  const RecordAddress live = address_of("FILE3.ZIP");
  const Slot hole = first_hole();
  const struct {
    // Built with an explicit length, so that the closing zero byte counts: 1 + 9 + 1 = 11 for
    // "\x01" "FILE0.ZIP\0". The literal is split after \x01 because the F that follows is a hex
    // digit and would be read as part of the escape.
    std::string key;
    RecordAddress address;
    std::string finding;
  } cases[] = {
      {std::string("\x90x", 2), live, "an entry begins with the byte 0x90, which belongs to nothing"},
      {std::string("\x01" "FILE0.ZIP\0", 11), hole.address,
       "view \"bbsfiles\" has an entry for byte " + std::to_string(hole.address) + ", which is a hole"},
      {std::string("\x01" "FILE3.ZIP\0", 11), live + 1,
       "view \"bbsfiles\" has an entry for byte " + std::to_string(live + 1) + ", where no record starts"},
      {std::string("\xFE\x01\x02", 3), 7, "a free-space entry by address has a key of 3 bytes instead of 5"},
  };
  // Each stray entry is taken out again after its check, so the next case starts from a sound
  // index. The data file is not touched, which keeps `live` and `hole` valid throughout.
  for (const auto& c : cases) {
    change_index([&](IndexHandle* h, Database*) {
      ASSERT_EQ(ix_insert(h, c.key.data(), static_cast<std::uint16_t>(c.key.size()), c.address, 1), 1);
    });
    expect_one_finding(c.finding);
    change_index([&](IndexHandle* h, Database*) {
      ASSERT_EQ(ix_delete(h, c.key.data(), static_cast<std::uint16_t>(c.key.size()), c.address), 1);
    });
  }
}

TEST_F(Check, HoleWithoutItsSizeEntry) {
  Slot hole = first_hole();
  change_index([&](IndexHandle* h, Database*) {
    // An entry by size has the key FF followed by the hole's size, high byte first, and carries
    // the hole's address. A slot length of -300 gives FF 01 2C.
    const std::uint8_t key[] = {0xFF, static_cast<std::uint8_t>(-hole.length >> 8), static_cast<std::uint8_t>(-hole.length)};
    ASSERT_EQ(ix_delete(h, key, sizeof key, hole.address), 1);
  });
  expect_one_finding("the hole of " + std::to_string(-hole.length) + " bytes at byte " + std::to_string(hole.address) +
                     " has no free-space entry by size");
}

TEST_F(Check, FreeSpaceEntryForALiveRecord) {
  RecordAddress address = address_of("FILE3.ZIP");
  change_index([&](IndexHandle* h, Database*) {
    // An entry by address turns this round: the key is FE and the four address bytes, high byte
    // first, and the size goes where other entries have their address. Address 0x1234 gives FE 00
    // 00 12 34, and the 40 below is the size.
    const std::uint8_t key[] = {0xFE, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    ASSERT_EQ(ix_insert(h, key, sizeof key, 40, 0), 1);
  });
  expect_one_finding("a free-space entry by address gives a hole of 40 bytes at byte " + std::to_string(address) +
                     ", where the data file has a live record");
}

TEST_F(Check, DataFileEndingInsideASlotLength) {
  // A slot length takes two bytes, so one extra byte is half a length. The temporary stream is
  // closed at the end of the statement, which puts the byte in the file before the check reads it.
  std::ofstream(file("FILES.DB"), std::ios::binary | std::ios::app).put('\x07');
  expect_one_finding("data file: the file ends inside the slot length");
}

// An index the engine cannot use leaves the database with its physical view; check says why,
// with ix_check's findings when the file opens on its own.
TEST_F(Check, UnusableIndexSaysWhy) {
  // Sound copies of both files, from which the loop below starts afresh for each case.
  const std::vector<unsigned char> index = dir_.read("FILES.IDX");
  const std::vector<unsigned char> data = dir_.read("FILES.DB");
  struct Case {
    const char* damage;
    // May be empty, as in the case that only removes the index file; the loop tests it before the
    // call.
    std::function<void(std::vector<unsigned char>& index, std::vector<unsigned char>& data)> apply;
    bool remove_index;
    std::vector<const char*> findings;  // a part of each finding, in order
  };
  const Case cases[] = {
      {"no index file", {}, true, {"there is no index file C:\\FILES.IDX, so the database runs with its physical view only"}},
      {"check word", [](auto& x, auto&) { x[kHeaderCheck] ^= 0x01; }, false,
       {"cannot be used (its header is damaged (the check word does not match the header))"}},
      {"catalogue leaf", [](auto& x, auto&) {
         // Block size times block number gives the leaf's place in the file: with blocks of 512
         // bytes, block 3 would start at byte 1536. The header itself stays as it was, so this
         // damage is met in the tree and not at the check word.
         const std::size_t block = static_cast<std::size_t>(get_i16(x.data() + kHeaderBlockSize));
         const auto leaf = static_cast<std::size_t>(get_i32(x.data() + kHeaderFirstLeaf));
         put_i16(x.data() + leaf * block + kNodeEntryCount, 0x7FFF);
       }, false, {"index: rule 2: block ", "the index cannot be used, so"}},
      {"key field renamed in the data file", [](auto&, auto& d) {
         const auto at = std::search(d.begin(), d.end(), std::begin("size"), std::end("size"));
         ASSERT_NE(at, d.end());
         // "size" becomes "sizx", of the same length, so nothing in the data file moves while the
         // index still asks for "size".
         at[3] = 'x';
       }, false, {"view \"bysize\" names the key field \"size\", which the data file does not have",
                  "the index cannot be used, so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::vector<unsigned char> x = index, d = data;
    if (c.apply) c.apply(x, d);
    // Writing both files every time undoes the previous case and brings back an index that was
    // removed.
    dir_.write("FILES.IDX", x);
    dir_.write("FILES.DB", d);
    if (c.remove_index) std::filesystem::remove(file("FILES.IDX"));
    CheckReport report = check_database("files");
    ASSERT_EQ(report.findings.size(), c.findings.size()) << report.findings.front();
    for (std::size_t i = 0; i < c.findings.size(); ++i)
      EXPECT_NE(report.findings[i].find(c.findings[i]), std::string::npos) << report.findings[i];
    std::ostringstream out, err;
    EXPECT_EQ(print_check("files", report, out, err), 1);
  }
}

TEST_F(Check, DamagedTreeIsReportedAndNotWalked) {
  std::vector<unsigned char> bytes = dir_.read("FILES.IDX");
  put_i16(bytes.data() + kHeaderTreeHeight, static_cast<std::int16_t>(get_i16(bytes.data() + kHeaderTreeHeight) + 1));
  // The check word is made to fit the altered header. Otherwise the index would be refused for its
  // header, as in the "check word" case, and the wrong tree height would never be looked at.
  vorsa::testing::seal_index_header(bytes);
  dir_.write("FILES.IDX", bytes);
  CheckReport report = check_database("files");
  ASSERT_GE(report.findings.size(), 2u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(report.findings[0].rfind("index: ", 0), 0u) << report.findings[0];
  EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(),
                          [](const std::string& f) { return f.find("were not compared") != std::string::npos; }));
}

TEST_F(Check, DatabaseThatCannotBeOpenedExitsTwo) {
  std::ostringstream out, err;
  // Status 2 keeps a database that cannot be opened apart from one with findings, which gives 1.
  // The message goes to `err` and names the data file in capitals.
  EXPECT_EQ(print_check("nosuch", check_database("nosuch"), out, err), 2);
  EXPECT_NE(err.str().find("NOSUCH.DB"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace vorsa::vorsadb
