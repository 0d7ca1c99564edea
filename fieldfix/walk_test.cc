// The fixer's walk on databases laid out by the tests: which records are mended, what the
// files hold afterwards, and how the walk ends when records or the index fail.
#include "fieldfix/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "engine/db/data_file.h"
#include "engine/index/index.h"
#include "engine/platform/file_io.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"
#include "fieldfix/fixer.h"
#include "fieldfix/test_support.h"

namespace vorsa::fieldfix {
namespace {

namespace fs = std::filesystem;
using testing::config_bytes;
using testing::Input;
using testing::ProgramRun;
using testing::run_fieldfix;
using vorsa::testing::hole_slot;
using vorsa::testing::record_slot;
using vorsa::testing::TestDatabaseLayout;
using vorsa::testing::TestSlot;

// Drive C: is the temporary directory; the database C:\FILES lies at its root and the
// program runs there with a configuration naming it.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(temp_.path()).string();
    temp_.write("vorsa.cfg", config_bytes("FILES", "C:"));
    setup_.map("C=" + root_);
    setup_.chdir(root_);
  }
  void TearDown() override { db_shutdown(); }

  void write(const TestDatabaseLayout& layout) { files_ = vorsa::testing::write_test_database(temp_, "FILES", layout); }
  // 400 small records, F00000.ZIP to F00399.ZIP, under "bbsfiles" in 512-byte index blocks: a
  // view over several leaves.
  void write_400_records();
  ProgramRun run(const Input& input = {}) { return run_fieldfix(root_, "C=" + root_, input); }

  // Opens the database in this process, checks its index against its data file and returns
  // the records in slot order.
  std::vector<vorsa::testing::StoredRecord> records_after() {
    db_init(8, 2048);  // as large as the largest index block of these tests
    Database* db = db_open("C:\\FILES");
    EXPECT_NE(db, nullptr);
    if (db == nullptr) return {};
    for (const std::string& problem : vorsa::testing::check_database(db)) ADD_FAILURE() << problem;
    auto records = vorsa::testing::stored_records(db);
    db_close(db);
    return records;
  }

  vorsa::testing::TempDir temp_;
  vorsa::testing::DriveSetup setup_;
  std::string root_;
  vorsa::testing::TestDatabaseFiles files_;
};

std::string file_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%05d.ZIP", i);
  return name;
}

void WalkTest::write_400_records() {
  TestDatabaseLayout layout;
  layout.block_size = 512;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 1, {"file"}}};
  for (int i = 0; i < 400; ++i) layout.slots.push_back(record_slot({"n", file_name(i)}));
  write(layout);
}

// A first field of the given length, different from every other one in its first 6 characters.
std::string first_field(int i, std::size_t length) {
  std::string text = "N" + std::to_string(100000 + i).substr(1);
  text.resize(length, static_cast<char>('a' + i % 26));
  return text.substr(0, length);
}

struct WalkCase {
  std::int16_t block_size;
  bool key_on_first_field;  // "bbsfiles" is keyed on field 0, so mended records change key
  int records;
};

class WalkCases : public WalkTest, public ::testing::WithParamInterface<WalkCase> {};

// Thousands of records in shuffled slot order with holes between them; first fields of every
// length around the cut. Every long record is reported once, in the view's order, and cut;
// everything else stays as it was; the index agrees with the data file afterwards.
TEST_P(WalkCases, MendsEveryLongFirstFieldOnce) {
  const WalkCase& c = GetParam();
  const std::size_t lengths[] = {0, 7, 510, 511, 512, 513, 700, 1200};
  TestDatabaseLayout layout;
  layout.block_size = c.block_size;
  layout.fields = {"name", "file", "size"};
  layout.views = {{"bysize", 2, {"size", "file"}}};
  layout.views.push_back(c.key_on_first_field ? vorsa::testing::ViewDefinition{"bbsfiles", 1, {"name"}}
                                            : vorsa::testing::ViewDefinition{"bbsfiles", 1, {"file"}});
  if (c.block_size >= 2048 && !c.key_on_first_field) layout.views.push_back({"byname", 3, {"name"}});

  std::vector<int> order(c.records);
  for (int i = 0; i < c.records; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(c.records + c.block_size));
  std::map<std::string, std::string> expected;  // view order -> expected output line
  std::map<std::string, std::string> name_after;  // file -> first field afterwards
  for (int k = 0; k < c.records; ++k) {
    int i = order[k];
    std::string name = first_field(i, lengths[i % std::size(lengths)]);
    std::string size = i % 5 == 0 ? "" : std::to_string(i % 97);  // an empty last field
    layout.slots.push_back(record_slot({name, file_name(i), size}, i % 3));
    if (k % 50 == 0) layout.slots.push_back(hole_slot(3 + k % 40));
    if (name.size() >= 512) expected[c.key_on_first_field ? name : file_name(i)] = "Fixing " + file_name(i) + "\n";
    name_after[file_name(i)] = name.substr(0, 511);
  }
  write(layout);

  ProgramRun result = run();
  ASSERT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::string lines;
  for (const auto& [key, line] : expected) lines += line;
  EXPECT_EQ(result.out, lines);

  auto records = records_after();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(c.records));
  for (const auto& record : records) {
    ASSERT_GE(record.fields.size(), 2u);
    EXPECT_EQ(record.fields[0], name_after[record.fields[1]]) << record.fields[1];
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, WalkCases,
                         ::testing::Values(WalkCase{512, false, 2000}, WalkCase{2048, false, 2000},
                                           WalkCase{2048, true, 1500}),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                           return "Block" + std::to_string(info.param.block_size) +
                                  (info.param.key_on_first_field ? "KeyedOnFirstField" : "");
                         });

TEST_F(WalkTest, EmptyViewEndsWithoutOutput) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 1, {"file"}}};
  write(layout);
  ProgramRun result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// A record read with a buffer of its slot length loses its last NUL, and with it a last
// field that is empty: a record of one empty field reads with field 0 NULL (left alone), a
// record of field 0 only with field 1 NULL (printed as an empty string). A database of more than 10 fields is served.
TEST_F(WalkTest, MissingFieldsAndWideRecords) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11"};
  layout.views = {{"bbsfiles", 1, {"f11"}}};
  std::vector<std::string> wide = {std::string(800, 'w'), "WIDE.ZIP"};
  for (int f = 2; f < 12; ++f) wide.push_back("v" + std::to_string(f));
  layout.slots = {record_slot({std::string(600, 'o')}), record_slot({""}), record_slot(wide)};
  write(layout);

  ProgramRun result = run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Fixing \nFixing WIDE.ZIP\n");  // f11 empty sorts before "v11"
  auto records = records_after();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields[0], std::string(511, 'o'));
  ASSERT_EQ(records[2].fields.size(), 12u);
  EXPECT_EQ(records[2].fields[0], std::string(511, 'w'));
  EXPECT_EQ(records[2].fields[11], "v11");
}

// "bbsfiles" defined as a physical view walks the slots in file order, over holes; it cannot
// step back, and needs not: the update leaves it on the mended record.
TEST_F(WalkTest, PhysicalViewIsWalkedInSlotOrder) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 0, {}}, {"byfile", 1, {"file"}}};
  layout.slots = {record_slot({std::string(512, 'b'), "B.ZIP"}), hole_slot(10),
                record_slot({"short", "C.ZIP"}), record_slot({std::string(513, 'a'), "A.ZIP"})};
  write(layout);
  ProgramRun result = run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Fixing B.ZIP\nFixing A.ZIP\n");
  auto records = records_after();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields[0], std::string(511, 'b'));
  EXPECT_EQ(records[1].fields[0], "short");
  EXPECT_EQ(records[2].fields[0], std::string(511, 'a'));
}

TEST_F(WalkTest, KeyWaitingInAPipeStopsBeforeTheFirstRecord) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 1, {"file"}}};
  layout.slots = {record_slot({std::string(600, 'x'), "A.ZIP"})};
  write(layout);
  ProgramRun stopped = run({Input::kPipe, "k"});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.out, "");
  ProgramRun walked = run({Input::kPipe, ""});
  EXPECT_EQ(walked.status, 0);
  EXPECT_EQ(walked.out, "Fixing A.ZIP\n");
}

// The view names a record beyond the end of the data file: that record is not examined, the
// others are mended, and the run ends with status 9.
TEST_F(WalkTest, UnreadableRecordIsSkippedAndReported) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 1, {"file"}}};
  layout.slots = {record_slot({std::string(600, 'a'), "A.ZIP"}), record_slot({std::string(600, 'b'), "B.ZIP"}),
                record_slot({std::string(600, 'c'), "C.ZIP"})};
  write(layout);
  fs::resize_file(files_.data_path, static_cast<std::uintmax_t>(files_.addresses[1]));  // B and C gone

  ProgramRun result = run();
  EXPECT_EQ(result.status, kWalkFailed);
  EXPECT_EQ(result.out, "Fixing A.ZIP\n\nExit code 9\n");
  EXPECT_EQ(testing::count_lines(result.err), 2) << result.err;
  EXPECT_NE(result.err.find("not examined"), std::string::npos) << result.err;
}

// An index whose blocks can no longer be read makes every step fail; the walk gives up after
// a bounded number of tries instead of reading the same record for ever.
TEST_F(WalkTest, IndexThatKeepsFailingEndsTheWalk) {
  write_400_records();

  ASSERT_EQ(db_init(4, 512), 1);
  Database* db = db_open("C:\\FILES");
  ASSERT_NE(db, nullptr);
  View* view = db_find_view(db, "bbsfiles");
  ASSERT_NE(view, nullptr);
  fs::resize_file(files_.index_path, 512);  // only the header block is left

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int null_device = ::open("/dev/null", O_RDONLY);
  int saved_input = ::dup(STDIN_FILENO);
  ::dup2(null_device, STDIN_FILENO);  // no console: the key test never fires
  int status = walk_view(db, view, out, err);
  ::dup2(saved_input, STDIN_FILENO);
  ::close(saved_input);
  ::close(null_device);
  EXPECT_EQ(status, kWalkFailed);
  std::rewind(err);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  EXPECT_NE(std::string(line).find("failed 16 times in a row"), std::string::npos) << line;
  std::fclose(out);
  std::fclose(err);
}

// Calls run() with standard input on /dev/null, so that the key test never fires; returns
// what it returns.
template <class Run>
int without_console(Run run) {
  int null_device = ::open("/dev/null", O_RDONLY);
  int saved_input = ::dup(STDIN_FILENO);
  ::dup2(null_device, STDIN_FILENO);
  int status = run();
  ::dup2(saved_input, STDIN_FILENO);
  ::close(saved_input);
  ::close(null_device);
  return status;
}

// Runs the whole program in this process (start-up, walk, exit sequence) with standard input
// on /dev/null; returns the final status. Output goes to the given streams.
int run_in_process(std::FILE* out, std::FILE* err) {
  return without_console([&] { return finish(run_fixer(out, err), out, err); });
}

// Start-up asks for a pool of 1 buffer of 2048 bytes, which the index manager raises to its
// minimum of 4, and grows it by 20 once the view is found: the walk runs with 24 buffers.
TEST_F(WalkTest, WalkRunsWithTwentyFourBuffersOf2048Bytes) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 1, {"file"}}};
  layout.slots = {record_slot({std::string(600, 'x'), "A.ZIP"})};
  write(layout);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(without_console([&] { return run_fixer(out, err); }), 0);
  EXPECT_EQ(ix_block_size(), 2048);
  EXPECT_EQ(ix_buffer_count(), 24);
  EXPECT_EQ(finish(0, out, err), 0);
  std::fclose(out);
  std::fclose(err);
}

// Every I/O call of a run fails once in turn. Whatever fails, the run ends; and a run that
// ends with status 0 has really mended every long record and left the index in step with the
// data file: no failure is reported as success.
TEST_F(WalkTest, EveryFailingIoCallIsReportedOrRecovered) {
  TestDatabaseLayout layout;
  layout.block_size = 512;
  layout.fields = {"name", "file", "size"};
  layout.views = {{"bbsfiles", 1, {"file"}}, {"bysize", 2, {"size"}}};
  for (int i = 0; i < 40; ++i)
    layout.slots.push_back(record_slot({first_field(i, i % 3 == 0 ? 600 : 20), file_name(i), std::to_string(i % 7)}));
  layout.slots.push_back(hole_slot(30));
  const std::vector<unsigned char> data = (write(layout), temp_.read("FILES.DB"));
  const std::vector<unsigned char> index = temp_.read("FILES.IDX");

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  host_fail_io_at(0);
  host_reset_io_count();
  ASSERT_EQ(run_in_process(out, err), 0);
  const long calls = host_io_calls();
  ASSERT_GT(calls, 20);

  int reported = 0;
  for (long k = 1; k <= calls; ++k) {
    temp_.write("FILES.DB", data);
    temp_.write("FILES.IDX", index);
    host_fail_io_at(k);
    int status = run_in_process(out, err);
    host_fail_io_at(0);
    if (status != 0) {
      ++reported;
      continue;
    }
    SCOPED_TRACE("I/O call " + std::to_string(k) + " failed and the run ended with status 0");
    for (const auto& record : records_after()) {
      ASSERT_FALSE(record.fields.empty());
      EXPECT_LT(record.fields[0].size(), 512u) << record.fields[1];
    }
    db_shutdown();
  }
  EXPECT_GT(reported, 0);
  std::fclose(out);
  std::fclose(err);
}

std::int32_t get_i32_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The last leaf's next link points back to the second leaf, so the view's entries run in a
// circle. The run must end with status 9 instead of walking for ever (the alarm of
// run_fieldfix would show a hang as a signal): the step onto the second leaf again finds that
// leaf's link back naming another leaf, so every further step fails.
TEST_F(WalkTest, LeafChainInACircleEndsTheWalk) {
  constexpr std::size_t kBlock = 512;
  constexpr std::size_t kHeaderLastLeaf = 14;  // block 0: block_size 2, root 4, last_block 4, first_leaf 4
  constexpr std::size_t kHeaderFirstLeaf = 10;
  constexpr std::size_t kNodeNext = 8;
  write_400_records();

  std::vector<unsigned char> index = temp_.read("FILES.IDX");
  std::size_t first = static_cast<std::size_t>(get_i32_at(index, kHeaderFirstLeaf));
  std::size_t last = static_cast<std::size_t>(get_i32_at(index, kHeaderLastLeaf));
  ASSERT_NE(first, last);
  for (std::size_t b = 0; b < 4; ++b) index[last * kBlock + kNodeNext + b] = index[first * kBlock + kNodeNext + b];
  temp_.write("FILES.IDX", index);

  ProgramRun result = run();
  ASSERT_EQ(result.signal, 0) << "the walk did not end";
  EXPECT_EQ(result.status, kWalkFailed);
  EXPECT_EQ(result.out, "\nExit code 9\n");
  EXPECT_NE(result.err.find("stepping to the next record failed 16 times in a row (db_error 9)"), std::string::npos)
      << result.err;
}

// A sound tree whose view holds more entries than the data file has room for records (the data
// file was cut short behind the index's back): the walk gives up after twice as many steps as
// there can be records, instead of reading entry after entry that leads nowhere.
TEST_F(WalkTest, MoreEntriesThanTheDataFileCanHoldEndTheWalk) {
  write_400_records();
  std::vector<unsigned char> data = temp_.read("FILES.DB");
  const std::size_t names = data[kDataNameBlockSizeOffset] | data[kDataNameBlockSizeOffset + 1] << 8;
  const std::size_t first_record = kDataHeaderSize + names;
  data.resize(first_record + 30);  // room for at most 10 records of 3 bytes: 22 steps
  temp_.write("FILES.DB", data);

  ProgramRun result = run();
  ASSERT_EQ(result.signal, 0) << "the walk did not end";
  EXPECT_EQ(result.status, kWalkFailed);
  EXPECT_NE(result.err.find("more entries than the data file has records"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace vorsa::fieldfix
