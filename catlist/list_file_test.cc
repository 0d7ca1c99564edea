// The list file: written over in place, cut to the list at its end, and never read from while it
// is written over.
#include "catlist/list_file.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
// place fail; with `size_signal_ignored` false the first such write ends it with SIGXFSZ, which
// is then stored in `*ending_signal` (the result is -1 for a run ended by a signal).
int run_with_file_size_limit(rlim_t limit, const std::string& catalogue, const std::string& list,
                             const TempDir& dir, bool size_signal_ignored = true,
                             int* ending_signal = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(dir.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
    // Ignored, a write past the limit fails instead of ending the run.
    std::signal(SIGXFSZ, size_signal_ignored ? SIG_IGN : SIG_DFL);
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(127);
    ::execl(CATLIST_BINARY, CATLIST_BINARY, catalogue.c_str(), list.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status) && ending_signal != nullptr) *ending_signal = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// A write past the file size limit ends the run with SIGXFSZ: the list is then cut where the
// writing stood too.
TEST(ListFile, FileSizeSignalLeavesNoOldBytesBehind) {
  const std::string list = read_file(CATLIST_EXAMPLES "/sample.lst");
  constexpr rlim_t kLimit = 1000;
  ASSERT_GT(list.size(), kLimit);
  TempDir dir;
  dir.write("out.lst", std::string(2 * list.size(), 'z'));
  int ending_signal = 0;
  EXPECT_EQ(
      run_with_file_size_limit(kLimit, kSample, dir.file("out.lst"), dir, false, &ending_signal),
      -1);
  EXPECT_EQ(ending_signal, SIGXFSZ);
  EXPECT_EQ(read_file(dir.file("out.lst")), list.substr(0, kLimit));
}

// A run stopped by a signal half way leaves the beginning of the new list, as a list emptied
// when it was opened would hold, and nothing of the old list behind it: the catalogue comes
// through a pipe that is held open, so the run is stopped while it waits for more, after the
// first parts of the list are written.
TEST(ListFile, StopSignalLeavesTheNewListsBeginningAlone) {
  std::string sample = read_file(kSample);
  sample = sample.substr(0, sample.find('\x1A'));
  std::string catalogue;
  while (catalogue.size() < (std::size_t{3} << 20)) catalogue += sample;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    dir.write("in.txt", catalogue);
    const ProgramRun whole =
        run_program(CATLIST_BINARY, {dir.file("in.txt"), dir.file("full.lst")}, dir);
    ASSERT_EQ(whole.exit_status, 0);
    const std::string full = read_file(dir.file("full.lst"));
    // The old list is made of a byte that no list holds.
    constexpr char kOld = '\x01';
    ASSERT_EQ(full.find(kOld), std::string::npos);
    dir.write("out.lst", std::string(2 * full.size(), kOld));

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open(dir.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(ends[0], STDIN_FILENO) < 0) {
        ::_exit(127);
      }
      ::close(ends[1]);
      std::signal(signal_number, SIG_DFL);
      ::execl(CATLIST_BINARY, CATLIST_BINARY, "/dev/stdin", dir.file("out.lst").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    ::close(ends[0]);
    // Two thirds of the catalogue: the parts read by then are converted and written, the
    // rest of the run waits for the pipe.
    const std::size_t fed = catalogue.size() * 2 / 3;
    for (std::size_t done = 0; done < fed;) {
      const ssize_t put = ::write(ends[1], catalogue.data() + done, fed - done);
      ASSERT_GT(put, 0);
      done += static_cast<std::size_t>(put);
    }
    // Waits until the first third of the new list is written over the old one.
    const std::size_t third = full.size() / 3;
    const auto third_written = [&] {
      std::string head(third, kOld);
      const int fd = ::open(dir.file("out.lst").c_str(), O_RDONLY);
      const ssize_t got = fd >= 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
      if (fd >= 0) ::close(fd);
      return got == static_cast<ssize_t>(third) && head.find(kOld) == std::string::npos;
    };
    for (int wait = 0; wait < 1000 && !third_written(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::kill(pid, signal_number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ends[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);

    const std::string list = read_file(dir.file("out.lst"));
    EXPECT_GE(list.size(), third);
    EXPECT_LT(list.size(), full.size());
    EXPECT_EQ(list.find(kOld), std::string::npos) << "old list bytes behind the new list";
    // Compared as a whole, not shown: a difference of megabytes takes long to print.
    EXPECT_TRUE(list.compare(0, std::string::npos, full, 0, list.size()) == 0)
        << "the list is not the beginning of the new list";
  }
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
