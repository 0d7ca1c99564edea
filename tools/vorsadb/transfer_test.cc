// Import and export together: what goes in comes out, in physical or in view order, and a
// file that cannot be imported whole changes nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "engine/index/index_file.h"
#include "engine/index/node_format.h"
#include "engine/platform/file_io.h"
#include "tools/vorsadb/check.h"
#include "tools/vorsadb/tool_fixture.h"

namespace vorsa::vorsadb {
namespace {

// The parameter is the index block size, so each test runs with both small and large tree nodes.
class RoundTrip : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTrip, ExportOfAnImportGivesBackTheSameFile) {
  create("files", {"desc", "name", "size"}, {{"bbsfiles", {"name"}}, {"bysize", {"size", "name"}}},
         static_cast<std::int16_t>(GetParam()));
  // Besides the 300 plain records, one holds the characters that must be escaped (tab, line feed,
  // backslash) and an empty last field, and one has nothing but empty fields. That makes the 302
  // records expected below.
  std::string lines = sample_lines(300) +
                      tsv_format_line({"tab\there, line\nbreak, back\\slash", "ODD.ZIP", ""}) + "\n" +
                      tsv_format_line({"", "", ""}) + "\n";
  std::string messages;
  ASSERT_EQ(import_lines("files", lines, &messages), 0) << messages;
  // Starts at a value export does not return for success, so the 0 checked later must come from
  // the call.
  int status = -1;
  EXPECT_EQ(export_text("files", "", &status), lines);
  EXPECT_EQ(status, 0);
  CheckReport report = check_database("files");
  EXPECT_TRUE(report.findings.empty()) << report.findings.front();
  EXPECT_EQ(report.records, 302);
}

TEST_P(RoundTrip, ViewExportIsTheSameRecordsInKeyOrder) {
  create("files", {"desc", "name", "size"}, {{"bbsfiles", {"name"}}}, static_cast<std::int16_t>(GetParam()));
  std::string lines = sample_lines(200);
  ASSERT_EQ(import_lines("files", lines), 0);
  int status = -1;
  std::string by_name = export_text("files", "bbsfiles", &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> in, out;
  // The stream works on its own copy of the text, so the string can be reused as the line buffer.
  // It no longer holds the whole text afterwards.
  for (std::istringstream s(lines); std::getline(s, lines);) in.push_back(lines);
  for (std::istringstream s(by_name); std::getline(s, by_name);) out.push_back(by_name);
  // Parses the line instead of searching for tabs, so the name is compared in its unescaped form.
  auto name_of = [](const std::string& line) {
    std::vector<std::string> fields;
    std::string error;
    tsv_parse_line(line, &fields, &error);
    return fields.at(1);
  };
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                             [&](const std::string& a, const std::string& b) { return name_of(a) < name_of(b); }));
  // Order has been checked by now. Sorting both sides leaves the question whether the same lines
  // are there, none lost and none doubled.
  std::sort(in.begin(), in.end());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(in, out);
}

// 512 gives smaller nodes and thus more splits than 2048, which is the default size of the create
// command.
INSTANTIATE_TEST_SUITE_P(BlockSizes, RoundTrip, ::testing::Values(512, 2048));

class Import : public ToolTest {};

TEST_F(Import, AMalformedLineIsReportedByNumberAndNothingIsAdded) {
  // The 256-byte blocks matter: they set the limit of 228 bytes that the long-key case below runs
  // into.
  create("files", {"desc", "name"}, {{"bbsfiles", {"name"}}}, 256);
  const struct {
    std::string bad_line;
    std::string reason_part;
  } cases[] = {
      {"only one field", "1 fields, the database has 2"},
      {"a\tb\tc", "3 fields, the database has 2"},
      {"bad \\q escape\tx", "unknown escape"},
      {"desc\t" + std::string(300, 'n'), "its key in view \"bbsfiles\" takes 302 bytes, more than the 228"},
      {std::string(20000, 'd') + "\t" + std::string(13000, 'd'), "the record takes 33002 bytes, more than the 32767 a slot can hold"},
  };
  for (const auto& c : cases) {
    std::string messages;
    EXPECT_EQ(import_lines("files", "one\tONE.ZIP\ntwo\tTWO.ZIP\n" + c.bad_line + "\nfour\tFOUR.ZIP\n", &messages), 1);
    EXPECT_NE(messages.find("line 3: " + c.reason_part), std::string::npos) << messages;
    EXPECT_EQ(export_text("files"), "");
  }
}

TEST_F(Import, AddsToRecordsAlreadyThereAndKeepsViewsInStep) {
  create("files", {"desc", "name"}, {{"bbsfiles", {"name"}}});
  ASSERT_EQ(import_lines("files", "b\tB.ZIP\n"), 0);
  ASSERT_EQ(import_lines("files", "a\tA.ZIP\nc\tC.ZIP\n"), 0);
  // Physical order is the order of arrival, with the second import placed behind the first, while
  // the view sorts all three by name.
  EXPECT_EQ(export_text("files"), "b\tB.ZIP\na\tA.ZIP\nc\tC.ZIP\n");
  EXPECT_EQ(export_text("files", "bbsfiles"), "a\tA.ZIP\nb\tB.ZIP\nc\tC.ZIP\n");
}

TEST_F(Import, AnEngineFailureWhileAddingStopsWithTheLineAndWhatWasAdded) {
  create("files", {"desc", "name", "size"}, {{"bbsfiles", {"name"}}});
  write_text("import.tsv", sample_lines(50));
  std::ostringstream out, err;
  host_fail_io_at(60);  // past opening the database, somewhere among the additions
  // Called directly instead of through import_lines, so that writing the input file happens before
  // the failure is set up.
  int status = import_records({"files", file("import.tsv"), false}, out, err);
  // Must be switched off before anything else touches files, or later calls could meet the
  // failure.
  host_fail_io_at(0);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.str().find(": the engine could not add the record: "), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(" records before it were added"), std::string::npos) << err.str();
  // The count of records added goes to the error stream; standard output stays empty because no
  // success may be announced.
  EXPECT_EQ(out.str(), "") << err.str();
}

// Whatever I/O call of the import fails, down to the last ones made when the database is
// closed, the import reports it and never says it imported the records.
TEST_F(Import, AFailureAmongTheLastCallsIsReportedNotTakenForSuccess) {
  write_text("import.tsv", sample_lines(20));
  create("files0", {"desc", "name", "size"}, {{"bbsfiles", {"name"}}});
  std::ostringstream out, err;
  // Reset after the database is made, so the count covers the import alone and can be used to aim
  // at its last calls.
  host_reset_io_count();
  ASSERT_EQ(import_records({"files0", file("import.tsv"), false}, out, err), 0) << err.str();
  const long calls = host_io_calls();
  // Works backwards through the last four calls. With 90 calls, k runs 90, 89, 88, 87 on files1 to
  // files4; each round gets a new database because a failed import may leave records behind.
  for (long k = calls; k > calls - 4 && k > 0; --k) {
    const std::string name = "files" + std::to_string(calls - k + 1);
    create(name, {"desc", "name", "size"}, {{"bbsfiles", {"name"}}});
    std::ostringstream failed_out, failed_err;
    // Set after create and cleared right after the import, so neither the preparation nor the
    // checks are hit.
    host_fail_io_at(k);
    int status = import_records({name, file("import.tsv"), false}, failed_out, failed_err);
    host_fail_io_at(0);
    EXPECT_EQ(status, 1) << "call " << k << " of " << calls << ": " << failed_err.str();
    EXPECT_EQ(failed_out.str(), "") << "call " << k << " of " << calls;
  }
}

TEST_F(Import, MissingDatabaseOrFileCannotBeOpened) {
  std::ostringstream out, err;
  // The database is looked at without any input file present, then the second call has a database
  // but still no file. Both end with status 2.
  EXPECT_EQ(import_records({"nosuch", file("none.tsv"), false}, out, err), 2);
  create("files", {"desc"}, {});
  EXPECT_EQ(import_records({"files", file("none.tsv"), false}, out, err), 2);
}

// Import reads its file twice, checking every line before it adds any. A file that cannot be
// read through, or not read again from its start, must fail the import, never report success.
TEST_F(Import, AFileThatCannotBeReadThroughOrReadAgainFailsAndAddsNothing) {
  create("files", {"desc", "name"}, {{"bbsfiles", {"name"}}});
  // A directory has a name that exists but no contents that can be read as a file.
  std::filesystem::create_directory(file("adir"));
  // A pipe passes the first reading but cannot be rewound, so it reaches the failure of the second
  // one.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::string lines = "one\tONE.ZIP\ntwo\tTWO.ZIP\n";
  // The few bytes fit the pipe's buffer, so the write finishes although nobody is reading yet.
  // Closing the write end afterwards gives the reader an end of file.
  ASSERT_EQ(::write(pipe_ends[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(pipe_ends[1]);
  // Gives the open read end a path, since the import takes a file name and not a descriptor.
  const std::string pipe_path = "/dev/fd/" + std::to_string(pipe_ends[0]);
  const std::vector<std::string> sources = {file("adir"), pipe_path};
  for (const std::string& source : sources) {
    std::ostringstream out, err;
    EXPECT_EQ(import_records({"files", source, false}, out, err), 2) << source << ": " << out.str();
    EXPECT_NE(err.str().find(source), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "") << source;
    EXPECT_EQ(export_text("files"), "") << source;
  }
  ::close(pipe_ends[0]);
}

// A view entry whose record became a hole behind the index's back: export stops and says so.
TEST_F(Import, ExportOfAViewEntryLeadingToAHoleSaysWhatIsWrong) {
  create("files", {"desc", "name"}, {{"bbsfiles", {"name"}}});
  ASSERT_EQ(import_lines("files", "one\tA.ZIP\ntwo\tB.ZIP\n"), 0);
  std::vector<unsigned char> bytes = dir_.read("FILES.DB");
  // The first two bytes hold the length of the names, low byte first. Adding the 4 bytes of header
  // gives the offset of the first slot, which is the record with A.ZIP.
  const std::size_t first = 4 + (bytes[0] | (bytes[1] << 8));  // behind the header and its names
  const int length = bytes[first] | (bytes[first + 1] << 8);
  // Writes the negated length in two's complement, low byte first: a length of 10 becomes -10,
  // stored as F6 FF. The slot keeps its size, so the slot after it is still found.
  bytes[first] = static_cast<unsigned char>(-length & 0xFF);
  bytes[first + 1] = static_cast<unsigned char>((-length >> 8) & 0xFF);
  dir_.write("FILES.DB", bytes);
  std::ostringstream out, err;
  EXPECT_EQ(export_records({"files", "bbsfiles"}, out, err), 1);
  EXPECT_NE(err.str().find("cannot be read: its entry leads to a hole in the data file"), std::string::npos)
      << err.str();
}

// A leaf whose next link names itself: the walk through the view stops with the damage named.
TEST_F(Import, ExportOverADamagedLeafChainSaysTheIndexIsDamaged) {
  // Blocks of 128 bytes spread the 100 keys over many leaves, so there is a chain to damage.
  create("files", {"desc", "name", "size"}, {{"bbsfiles", {"name"}}}, 128);
  ASSERT_EQ(import_lines("files", sample_lines(100)), 0);
  std::vector<unsigned char> bytes = dir_.read("FILES.IDX");
  // The header names the first leaf by block number; multiplied by the block size of 128 it gives
  // the leaf's offset in the file.
  const auto leaf = static_cast<std::size_t>(get_i32(bytes.data() + kHeaderFirstLeaf));
  put_i32(bytes.data() + leaf * 128 + kNodeNextNode, static_cast<std::int32_t>(leaf));
  dir_.write("FILES.IDX", bytes);
  std::ostringstream out, err;
  EXPECT_EQ(export_records({"files", "bbsfiles"}, out, err), 1);
  // The message must carry the engine's own error and cause numbers, not just a general failure.
  EXPECT_NE(err.str().find("the index is damaged (ix_error 16, ix_cause 22)"), std::string::npos) << err.str();
}

TEST_F(Import, ExportOfAnUnknownViewFails) {
  create("files", {"desc"}, {});
  // Starts at 0, the success value, so the test passes only when export sets it to 1.
  int status = 0;
  export_text("files", "bbsfiles", &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace vorsa::vorsadb
