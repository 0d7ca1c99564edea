// The catlist program as a whole: its command line, its failure paths, and whole catalogues whose
// lists were worked out by hand from the conversion rules.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catlist/test_files.h"

namespace vorsa {
namespace {

using catlist_testing::ProgramRun;
using catlist_testing::read_file;
using catlist_testing::run_program;
using catlist_testing::TempDir;

ProgramRun catlist(const std::vector<std::string>& args, const TempDir& dir) {
  return run_program(CATLIST_BINARY, args, dir);
}

// The catalogue and the list are paths, while the notice is the exact text the program must print,
// line end included.
struct Golden {
  const char* name;
  std::string catalogue;
  std::string list;
  const char* notice;
};

const Golden kGoldens[] = {
    {"sample", CATLIST_EXAMPLES "/sample.txt", CATLIST_EXAMPLES "/sample.lst",
     "12 entries written\n"},
    {"chapters", CATLIST_TESTDATA "/chapters.txt", CATLIST_TESTDATA "/chapters.lst",
     "4 entries written\n"},
    {"odd_lines", CATLIST_TESTDATA "/odd_lines.txt", CATLIST_TESTDATA "/odd_lines.lst",
     "5 entries written\n"},
};

TEST(Catlist, ConvertsWholeCataloguesToTheirLists) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    // Each case gets a directory of its own, so that out.lst cannot be the list an earlier case
    // left.
    TempDir dir;
    const ProgramRun run = catlist({g.catalogue, dir.file("out.lst")}, dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, g.notice);
    EXPECT_EQ(read_file(dir.file("out.lst")), read_file(g.list));
  }
}

// A list line stays within 80 columns, except the first line of an entry whose header is wider
// than 33 characters; its text then still takes at most the 47 columns from 34 to 80.
TEST(Catlist, ListLinesKeepWithinEightyColumns) {
  // A name, two blanks or more, a number that may be negative, two blanks, a word that may be
  // empty, and two blanks. When the word is empty, four blanks follow the number.
  const std::regex header(R"(^\S*  +-?\d+  \S*  )");
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.name);
    // The lines measured are those of the expected lists, not of fresh output;
    // ConvertsWholeCataloguesToTheirLists ties the two together by demanding that they are equal.
    const std::string list = read_file(g.list);
    std::size_t at = 0;
    while (at < list.size()) {
      const std::size_t end = list.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
      const std::string line = list.substr(at, end - at);
      at = end + 2;
      // The line was cut at the first CR LF, so a CR or LF found here stands without its partner.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      if (line.size() <= 80) continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, header)) << line;
      // 33 columns of header and 47 of text make exactly 80, so only a wider header can excuse a
      // longer line: with 40 columns of header it may reach 87.
      EXPECT_GT(m.length(0), 33) << line;
      EXPECT_LE(line.size() - static_cast<std::size_t>(m.length(0)), 47u) << line;
    }
  }
}

TEST(Catlist, WrongArgumentCountExitsOneSilently) {
  TempDir dir;
  // The input exists, so that the argument count is what makes these runs fail.
  dir.write("in.txt", "          Product: X\r\n          Description:\r\n");
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {dir.file("in.txt")}, {dir.file("in.txt"), dir.file("out.lst"), dir.file("more")}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(args.size());
    const ProgramRun run = catlist(args, dir);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.lst")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("more")));
  }
}

TEST(Catlist, MissingInputLeavesOutputUntouched) {
  TempDir dir;
  dir.write("old.lst", "an old list\r\n");
  ProgramRun run = catlist({dir.file("missing.txt"), dir.file("old.lst")}, dir);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Could not open input file");
  // The old list survives only if the program finds the input missing before it truncates the
  // output.
  EXPECT_EQ(read_file(dir.file("old.lst")), "an old list\r\n");

  run = catlist({dir.file("missing.txt"), dir.file("new.lst")}, dir);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.lst")));
}

TEST(Catlist, OutputThatCannotBeOpenedIsReported) {
  TempDir dir;
  // An empty catalogue is valid input, so the failure must come from the output path, whose
  // directory does not exist.
  dir.write("in.txt", "");
  const ProgramRun run = catlist({dir.file("in.txt"), dir.file("no/such/dir/out.lst")}, dir);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Could not open output file");
}

TEST(Catlist, OutputThatCannotBeWrittenIsAFailure) {
  // /dev/full can be opened, but writes to it fail for want of space. That reaches the failure
  // behind a successful open, which a missing directory cannot.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const ProgramRun run = catlist({CATLIST_EXAMPLES "/sample.txt", "/dev/full"}, dir);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Could not write output file");
}

TEST(Catlist, EmptyCatalogueGivesEmptyList) {
  TempDir dir;
  // Byte 0x1A ends the catalogue, so the product behind it gives no entry. The blank after the
  // escape matters: a hex escape takes in all the hex digits that follow it.
  dir.write("in.txt", "\x1A          Product: HIDDEN\r\n          Description:\r\n");
  dir.write("out.lst", "to be truncated");
  const ProgramRun run = catlist({dir.file("in.txt"), dir.file("out.lst")}, dir);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "0 entries written\n");
  EXPECT_EQ(read_file(dir.file("out.lst")), "");
}

// Catalogues that end in odd places, with the lists worked out by hand: a last line without
// its line end keeps its last character, and a file with no bytes at all gives an empty list.
TEST(Catlist, CatalogueEndsAnywhere) {
  const std::string head = "          Product: A\r\n          Look for: A.ZIP\r\n          Description:\r\n";
  // The head gives no size or date, so the number is 0 and the date is empty: 5 characters of
  // name, 15 blanks, the 0 in column 21 and 4 blanks put the text in column 26.
  const std::string header = "A.ZIP" + std::string(15, ' ') + "0" + std::string(4, ' ');
  const struct {
    const char* name;
    std::string catalogue;
    std::string list;
    const char* notice;
  } cases[] = {
      {"no bytes", "", "", "0 entries written\n"},
      {"last line without its end", head + "            one two",
       header + "A one two\r\n", "1 entry written\n"},
      {"last line end without its CR", head + "            one two\n",
       header + "A one two\r\n", "1 entry written\n"},
      {"end mark inside the last line", head + "            one two\x1A three\r\n",
       header + "A one two\r\n", "1 entry written\n"},
  };
  // The cases with a product expect one and the same list, since the way the last line ends must
  // not show in it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.txt", c.catalogue);
    const ProgramRun run = catlist({dir.file("in.txt"), dir.file("out.lst")}, dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, c.notice);
    EXPECT_EQ(read_file(dir.file("out.lst")), c.list);
  }
}

}  // namespace
}  // namespace vorsa
