// The program itself: usage errors and exit statuses, and one walk through every command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/testing/temp_dir.h"

namespace vorsa::vorsadb {
namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs vorsadb with the arguments (already shell-quoted) inside dir, with C: mapped to it and
// standard output going to `out` (out.txt in dir unless another file is named).
ToolRun run_tool(const vorsa::testing::TempDir& dir, const std::string& args, const std::string& out = "out.txt") {
  std::string command = "cd '" + dir.path().string() + "' && VORSA_DRIVES='C=" + dir.path().string() + "' " +
                        VORSADB_BINARY + " " + args + " >" + out + " 2>err.txt";
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.file("out.txt")), slurp(dir.file("err.txt"))};
}

TEST(Cli, UsageErrorsExitWith64AndSayWhatIsWrong) {
  vorsa::testing::TempDir dir;
  const struct {
    std::string args;
    std::string message_part;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate", "unknown command \"frobnicate\""},
      {"create", "create takes one database name"},
      {"create files", "create needs --fields"},
      {"create files --fields a --block-size 100", "block size must be a number from 128"},
      {"create files --fields a --block-size 2k", "block size must be a number"},
      {"create files --fields a --view byname", "VIEW=FIELD"},
      {"create files --fields", "the option --fields needs a value"},
      {"import files", "import takes a database name and a file"},
      {"export files --colour red", "`export` has no option --colour"},
      {"views", "views takes one database name"},
      {"check a b", "check takes one database name"},
  };
  for (const auto& c : cases) {
    ToolRun r = run_tool(dir, c.args);
    EXPECT_EQ(r.status, 64) << c.args;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(Cli, HelpExplainsEveryCommand) {
  vorsa::testing::TempDir dir;
  ToolRun all = run_tool(dir, "--help");
  EXPECT_EQ(all.status, 0);
  for (const char* command : {"create", "import", "export", "views", "check", "stats"}) {
    EXPECT_NE(all.out.find(std::string("vorsadb ") + command), std::string::npos) << command;
    ToolRun one = run_tool(dir, std::string(command) + " --help");
    EXPECT_EQ(one.status, 0) << command;
    EXPECT_EQ(one.out.rfind(std::string("usage: vorsadb ") + command, 0), 0u) << one.out;
  }
}

TEST(Cli, EveryCommandOnOneDatabase) {
  vorsa::testing::TempDir dir;
  std::ofstream(dir.file("in.tsv"), std::ios::binary) << "Long\\tdesc\tB.ZIP\nshort\tA.ZIP\n";
  ToolRun r = run_tool(dir, "create files --fields desc,name --view bbsfiles=name --block-size=512");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tool(dir, "import files in.tsv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("imported 2 records"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");  // no progress bar when standard error is not a terminal
  r = run_tool(dir, "export files");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, slurp(dir.file("in.tsv")));
  r = run_tool(dir, "export 'C:\\FILES' --view BBSFILES");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "short\tA.ZIP\nLong\\tdesc\tB.ZIP\n");
  r = run_tool(dir, "views files");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "bbsfiles: name\n");
  r = run_tool(dir, "check files");
  EXPECT_EQ(r.status, 0) << r.out;
  r = run_tool(dir, "stats files");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("records      2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tree height  1"), std::string::npos) << r.out;
  r = run_tool(dir, "create files --fields desc");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
}

// What a command writes is its result: when standard output cannot take it, the command
// fails and says so.
TEST(Cli, OutputThatCannotBeWrittenFailsTheCommand) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "the host has no /dev/full";
  vorsa::testing::TempDir dir;
  std::ofstream(dir.file("in.tsv"), std::ios::binary) << "desc\tA.ZIP\n";
  ASSERT_EQ(run_tool(dir, "create files --fields desc,name --view bbsfiles=name").status, 0);
  ASSERT_EQ(run_tool(dir, "import files in.tsv").status, 0);
  for (const char* command : {"export files", "export files --view bbsfiles", "views files", "check files",
                              "stats files", "--help", "export --help"}) {
    ToolRun r = run_tool(dir, command, "/dev/full");
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << command << ": " << r.err;
  }
}

// Starts `vorsadb import files in.tsv` in dir with the stop signals at their default actions;
// its messages go to import_err.txt.
pid_t start_import(const vorsa::testing::TempDir& dir) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
  const std::string drives = "C=" + dir.path().string();
  const int err = ::open(dir.file("import_err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int out = ::open("/dev/null", O_WRONLY);
  if (::chdir(dir.path().c_str()) != 0 || ::setenv("VORSA_DRIVES", drives.c_str(), 1) != 0 || err < 0 || out < 0 ||
      ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
    ::_exit(127);
  ::execl(VORSADB_BINARY, "vorsadb", "import", "files", "in.tsv", static_cast<char*>(nullptr));
  ::_exit(127);
}

// Stopped by a signal while it adds records, an import stops between two records: the
// database holds the records added so far with its index in step, and the program ends by
// the signal. (Killed outright, it would lose the index blocks still in the cache, and the
// index could no longer be used.)
TEST(Cli, ImportStoppedByASignalLeavesTheDatabaseSound) {
  constexpr int kRecords = 200000;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    vorsa::testing::TempDir dir;
    {
      std::ofstream in(dir.file("in.tsv"), std::ios::binary);
      for (int i = 0; i < kRecords; ++i) in << "File number " << (i * 7919) % kRecords << "\tF" << i << ".ZIP\n";
    }
    ASSERT_EQ(run_tool(dir, "create files --fields desc,name --view bbsfiles=name --view bydesc=desc").status, 0);
    const std::string data_file = dir.file("FILES.DB");
    const auto empty_size = std::filesystem::file_size(data_file);

    const pid_t pid = start_import(dir);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    while (!ended && std::filesystem::file_size(data_file) < empty_size + 50000) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      ::usleep(1000);
    }
    ASSERT_FALSE(ended) << "the import ended before it added records, status " << status;
    ASSERT_EQ(::kill(pid, signal_number), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
    EXPECT_NE(slurp(dir.file("import_err.txt")).find("interrupted after"), std::string::npos)
        << slurp(dir.file("import_err.txt"));
    ToolRun check = run_tool(dir, "check files");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::string exported = run_tool(dir, "export files").out;
    const auto records = std::count(exported.begin(), exported.end(), '\n');
    EXPECT_GT(records, 0);
    EXPECT_LT(records, kRecords);
  }
}

TEST(Cli, MissingDatabaseExitsTwo) {
  vorsa::testing::TempDir dir;
  for (const char* command : {"check nosuch", "stats nosuch", "views nosuch", "export nosuch"}) {
    ToolRun r = run_tool(dir, command);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find("NOSUCH.DB"), std::string::npos) << command << ": " << r.err;
  }
}

}  // namespace
}  // namespace vorsa::vorsadb
