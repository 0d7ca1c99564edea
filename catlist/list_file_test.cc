// The list file: written over in place, cut to the list at its end, and never read from while it
// is written over.
#include "catlist/list_file.h"

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "catlist/test_files.h"

namespace vorsa {
namespace {

using catlist_testing::ProgramRun;
using catlist_testing::read_file;
using catlist_testing::run_program;
using catlist_testing::TempDir;

const std::string kSample = CATLIST_EXAMPLES "/sample.txt";

TEST(ListFile, WhateverTheOldListHeldTheNewListIsExact) {
  const std::string list = read_file(CATLIST_EXAMPLES "/sample.lst");
  ASSERT_GT(list.size(), 100u);
  const struct {
    const char* name;
    std::string old_list;
  } cases[] = {
      {"none", ""},
      {"empty", ""},
      {"shorter", list.substr(0, list.size() / 2)},
      {"as long, other bytes", std::string(list.size(), 'x')},
      {"far longer", std::string(3 * list.size() + 4097, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (std::string(c.name) != "none") dir.write("out.lst", c.old_list);
    const ProgramRun run = run_program(CATLIST_BINARY, {kSample, dir.file("out.lst")}, dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(dir.file("out.lst")), list);
  }
}

// Writing the list to its own catalogue empties the catalogue first, as opening it for writing
// always did: the run sees an empty catalogue, whichever name of the file it was given.
TEST(ListFile, ListWrittenOverItsOwnCatalogueFindsItEmpty) {
  for (const bool through_link : {false, true}) {
    SCOPED_TRACE(through_link);
    TempDir dir;
    dir.write("in.txt", read_file(kSample));
    std::string list_path = dir.file("in.txt");
    if (through_link) {
      list_path = dir.file("link.lst");
      ASSERT_EQ(::link(dir.file("in.txt").c_str(), list_path.c_str()), 0);
    }
    const ProgramRun run = run_program(CATLIST_BINARY, {dir.file("in.txt"), list_path}, dir);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "0 entries written\n");
    EXPECT_EQ(read_file(dir.file("in.txt")), "");
  }
}

TEST(ListFile, ListThatIsNoRegularFileIsOnlyWritten) {
  TempDir dir;
  const ProgramRun run = run_program(CATLIST_BINARY, {kSample, "/dev/null"}, dir);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "12 entries written\n");
}

// Runs catlist with the files it writes limited to `limit` bytes, so that its writes behind that
// place fail.
int run_with_file_size_limit(rlim_t limit, const std::string& catalogue, const std::string& list,
                             const TempDir& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(dir.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(127);
    ::execl(CATLIST_BINARY, CATLIST_BINARY, catalogue.c_str(), list.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A failed write leaves the list as far as it was written, with nothing of the old list behind.
TEST(ListFile, FailedWriteLeavesNoOldBytesBehind) {
  const std::string list = read_file(CATLIST_EXAMPLES "/sample.lst");
  constexpr rlim_t kLimit = 1000;
  ASSERT_GT(list.size(), kLimit);
  TempDir dir;
  dir.write("out.lst", std::string(2 * list.size(), 'z'));
  EXPECT_EQ(run_with_file_size_limit(kLimit, kSample, dir.file("out.lst"), dir), 1);
  EXPECT_EQ(read_file(dir.file("stdout.txt")), "Could not write output file");
  EXPECT_EQ(read_file(dir.file("out.lst")), list.substr(0, kLimit));
}

TEST(ListFile, CloseCutsTheFileAtTheWritePosition) {
  TempDir dir;
  dir.write("in.txt", "catalogue");
  dir.write("out.lst", "an old list, longer than the new one");
  const int catalogue = ::open(dir.file("in.txt").c_str(), O_RDONLY);
  ASSERT_GE(catalogue, 0);
  const int list = open_list(dir.file("out.lst").c_str(), catalogue);
  ASSERT_GE(list, 0);
  ASSERT_EQ(::write(list, "new", 3), 3);
  EXPECT_TRUE(close_list(list));
  ::close(catalogue);
  EXPECT_EQ(read_file(dir.file("out.lst")), "new");
  EXPECT_EQ(read_file(dir.file("in.txt")), "catalogue");
}

TEST(ListFile, PipeIsClosedWithoutCutting) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  EXPECT_TRUE(close_list(ends[1]));
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  ::close(ends[0]);
}

}  // namespace
}  // namespace vorsa
