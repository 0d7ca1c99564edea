// The fieldfix program from the outside: start-up, exit statuses and messages, and the
// terminal it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"
#include "fieldfix/test_support.h"

namespace vorsa::fieldfix {
namespace {

namespace fs = std::filesystem;
using testing::config_bytes;
using testing::Input;
using testing::ProgramRun;
using testing::run_fieldfix;
using vorsa::testing::record_slot;
using vorsa::testing::TestDatabaseLayout;
using vorsa::testing::ViewDefinition;

// Drive C: is the temporary directory; the program runs in its subdirectory RUN.
class FieldfixTest : public ::testing::Test {
 protected:
  // RUN must exist before a test writes its configuration or starts the program there; it begins
  // empty, so a test that writes nothing has no configuration.
  void SetUp() override {
    root_ = fs::canonical(temp_.path()).string();
    fs::create_directories(run_dir());
  }
  std::string run_dir() const { return root_ + "/RUN"; }
  // Maps drive C: to root_, so a configured directory "C:" with the name "FILES" leads to the
  // files FILES.DB and FILES.IDX directly in root_.
  std::string drives() const { return "C=" + root_; }
  void write_config(const std::vector<unsigned char>& bytes, const std::string& name = "vorsa.cfg") {
    temp_.write("RUN/" + name, bytes);
  }
  // A database FILES in host directory `dir` (below the root) with a view "bbsfiles".
  void write_database(const std::string& dir = "", std::vector<ViewDefinition> views = {{"bbsfiles", 1, {"name"}}}) {
    fs::create_directories(root_ + "/" + dir);
    TestDatabaseLayout layout;
    layout.fields = {"name", "file"};
    layout.views = std::move(views);
    layout.slots = {record_slot({"a", "A.ZIP"}), record_slot({"b", "B.ZIP"})};
    vorsa::testing::write_test_database(temp_, dir.empty() ? "FILES" : dir + "/FILES", layout);
  }
  ProgramRun run(const Input& input = {}) { return run_fieldfix(run_dir(), drives(), input); }

  vorsa::testing::TempDir temp_;
  std::string root_;
};

// The standard output of a failed start-up is exactly the exit message; the cause is one line
// on the error stream.
void expect_exit(const ProgramRun& run, int status, const std::string& cause) {
  // A run ended by a signal has no exit status to compare, so that case is ruled out first. The
  // exact match on the output also proves that no progress line was printed before the failure.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, "\nExit code " + std::to_string(status) + "\n");
  EXPECT_EQ(testing::count_lines(run.err), 1) << run.err;
  EXPECT_NE(run.err.find(cause), std::string::npos) << run.err;
}

TEST_F(FieldfixTest, MissingConfigurationEndsWith1) {
  expect_exit(run(), 1, "no vorsa.cfg in the current directory");
}

TEST_F(FieldfixTest, ShortConfigurationEndsWith3) {
  // 1451 bytes, one short of a record, is the largest size that must be refused; the empty file
  // written next is the smallest.
  write_config(config_bytes("FILES", "C:", kConfigRecordSize - 1));
  expect_exit(run(), 3, "shorter than one record");
  write_config({});
  expect_exit(run(), 3, "shorter than one record");
}

TEST_F(FieldfixTest, ConfigurationThatCannotBeOpenedEndsWith2) {
  // The dangling link is listed in the directory, so the lookup succeeds and only the opening
  // fails. That is what separates status 2 from status 1.
  fs::create_symlink(root_ + "/nowhere", run_dir() + "/vorsa.cfg");  // exists, opens nothing
  expect_exit(run(), 2, "cannot be opened for reading");
}

TEST_F(FieldfixTest, UnreadableConfigurationEndsWith2) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  write_config(config_bytes("FILES", "C:"));
  fs::permissions(run_dir() + "/vorsa.cfg", fs::perms::none);
  expect_exit(run(), 2, "cannot be opened for reading");
}

TEST_F(FieldfixTest, MissingDatabaseEndsWith7NamingPathAndCause) {
  // The configuration is valid here, so start-up gets as far as db_open, and the cause must name
  // the data file that was tried.
  write_config(config_bytes("MISSING", "C:"));
  expect_exit(run(), 7, "C:\\MISSING: the data file C:\\MISSING.DB cannot be opened");
}

TEST_F(FieldfixTest, UnresolvableDatabaseNameEndsWith7) {
  write_config(config_bytes("FILES", "C:\\A:B"));
  expect_exit(run(), 7, "C:\\A:B\\FILES: the name cannot be made into");
}

TEST_F(FieldfixTest, DatabasePathOver45CharactersEndsWith7) {
  // "C:\" + directory + "\FILES": 45 characters with a directory of 36, 46 with one of 37.
  std::string fits(36, 'D'), over(37, 'D');
  // Both databases really exist, so the second run can fail only because of the length of its
  // path, not because a file is absent.
  write_database(fits);
  write_database(over);
  write_config(config_bytes("FILES", "C:\\" + fits));
  ProgramRun ok = run();
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  write_config(config_bytes("FILES", "C:\\" + over));
  expect_exit(run(), 7, "longer than 45 characters");
}

TEST_F(FieldfixTest, DatabaseWithoutIndexEndsWith8) {
  write_database();
  // The data file stays, so the database still opens and the failure moves on to the view lookup:
  // status 8 instead of 7, with the extra words about the index.
  fs::remove(root_ + "/FILES.IDX");
  write_config(config_bytes("FILES", "C:"));
  expect_exit(run(), 8, "no view \"bbsfiles\": its index file cannot be used");
}

TEST_F(FieldfixTest, DatabaseWithoutTheViewEndsWith8) {
  // The index is usable here and merely lacks the wanted name, so the message carries no remark
  // about the index file.
  write_database("", {{"byname", 1, {"name"}}});
  write_config(config_bytes("FILES", "C:"));
  expect_exit(run(), 8, "C:\\FILES has no view \"bbsfiles\"");
}

TEST_F(FieldfixTest, LongerConfigurationAndAnyCaseOfItsNameAreAccepted) {
  write_database();
  // Three leniencies in one run: the file name in upper case, the database name and drive in lower
  // case, and 100 bytes after the record that are not read.
  write_config(config_bytes("files", "c:", kConfigRecordSize + 100), "VORSA.CFG");
  ProgramRun run_result = run();
  EXPECT_EQ(run_result.status, 0) << run_result.err;
  EXPECT_EQ(run_result.out, "");
  EXPECT_EQ(run_result.err, "");
}

TEST_F(FieldfixTest, UnterminatedNameFieldStopsAtItsWidth) {
  std::vector<unsigned char> bytes = config_bytes("", "C:");
  // The directory starts at offset 9, right behind the overwritten bytes. The expected path
  // therefore has nine N's and then the message's colon; a name that ran on would take in "C:" as
  // well.
  std::memset(bytes.data(), 'N', kNameWidth);  // nine characters, no NUL
  write_config(bytes);
  expect_exit(run(), 7, "C:\\NNNNNNNNN:");
}

// With VORSA_MAP_FILES=1 the files are read and written through mappings; the repair is the
// same, in what it prints and in every byte it leaves in both files.
TEST_F(FieldfixTest, MappedFilesRepairTheSameWay) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 1, {"name"}}, {"byfile", 2, {"file"}}};
  layout.block_size = 2048;
  // The padding runs through (i * 211) % 1500: 0 for i = 0, 211 for 1, 1477 for 7, then 188 for 8.
  // Short names that need no repair are thus mixed with over-long ones, and the walked view is
  // keyed on the very field that gets cut.
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i) +
                             std::string(static_cast<std::size_t>((i * 211) % 1500), 'x');
    layout.slots.push_back(record_slot({name, "F" + std::to_string(i) + ".ZIP"}));
  }
  struct Repair {
    ProgramRun run;
    std::string data, index;
  };
  // Each run gets its own directory with a fresh copy of the same layout, since a repair changes
  // the files and a second run over them would find nothing left to mend.
  auto repair = [&](const std::string& dir, bool map_files) {
    fs::create_directories(root_ + "/" + dir + "/RUN");
    vorsa::testing::write_test_database(temp_, dir + "/FILES", layout);
    temp_.write(dir + "/RUN/vorsa.cfg", config_bytes("files", "C:\\" + dir));
    Repair r{run_fieldfix(root_ + "/" + dir + "/RUN", drives(), {}, map_files), "", ""};
    r.data = testing::read_file(root_ + "/" + dir + "/FILES.DB");
    r.index = testing::read_file(root_ + "/" + dir + "/FILES.IDX");
    return r;
  };
  const Repair plain = repair("PLAIN", false);
  const Repair mapped = repair("MAPPED", true);
  ASSERT_EQ(plain.run.status, 0) << plain.run.err;
  // Without this check two runs that both repaired nothing would compare equal and pass.
  EXPECT_GT(testing::count_lines(plain.run.out), 10);  // records were mended
  EXPECT_EQ(mapped.run.status, 0) << mapped.run.err;
  EXPECT_EQ(mapped.run.out, plain.run.out);
  EXPECT_TRUE(mapped.data == plain.data) << "the data files differ";
  EXPECT_TRUE(mapped.index == plain.index) << "the index files differ";
}

// A pseudo-terminal as the program's console.
class FieldfixTerminalTest : public FieldfixTest {
 protected:
  void SetUp() override {
    FieldfixTest::SetUp();
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // grantpt and unlockpt have to come before the slave side is opened.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    // Canonical input and echo are forced on, so that the baseline differs from the walk's mode
    // and a terminal left unrestored shows up in the comparison.
    before_.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &before_), 0);
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }
  // Works after the program has ended because the test holds slave_ open itself. VMIN and VTIME
  // are compared too, as a mode without canonical input uses them.
  void expect_terminal_restored() {
    termios after;
    ASSERT_EQ(::tcgetattr(slave_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before_.c_cc[VTIME]);
  }
  Input terminal() const { return {Input::kDescriptor, "", slave_}; }

  int master_ = -1;
  int slave_ = -1;
  termios before_{};
};

// The steps build on each other: every new configuration or database replaces the last one, taking
// the program one stage further, through statuses 1, 3, 7 and 8 to a completed walk with 0.
TEST_F(FieldfixTerminalTest, TerminalIsRestoredOnEveryExitStatus) {
  expect_exit(run(terminal()), 1, "vorsa.cfg");
  expect_terminal_restored();

  write_config(config_bytes("FILES", "C:", 10));
  expect_exit(run(terminal()), 3, "shorter");
  expect_terminal_restored();

  write_config(config_bytes("MISSING", "C:"));
  expect_exit(run(terminal()), 7, "MISSING");
  expect_terminal_restored();

  write_database("", {{"byname", 1, {"name"}}});
  write_config(config_bytes("FILES", "C:"));
  expect_exit(run(terminal()), 8, "bbsfiles");
  expect_terminal_restored();

  write_database();
  write_config(config_bytes("FILES", "C:"));
  ProgramRun walked = run(terminal());
  EXPECT_EQ(walked.status, 0) << walked.err;
  expect_terminal_restored();
}

TEST_F(FieldfixTerminalTest, KeyTypedBeforeTheWalkStopsIt) {
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"bbsfiles", 1, {"file"}}};
  // A first field of 600 characters would be cut and reported, so empty output shows that the walk
  // stopped before it handled even this single record.
  layout.slots = {record_slot({std::string(600, 'x'), "LONG.ZIP"})};
  vorsa::testing::write_test_database(temp_, "FILES", layout);
  write_config(config_bytes("FILES", "C:"));
  // No newline follows the key, so a reader in canonical mode would not receive it; it can be seen
  // only once the program has switched the terminal's mode.
  ASSERT_EQ(::write(master_, "k", 1), 1);  // waits in the terminal's line buffer
  ProgramRun run_result = run(terminal());
  EXPECT_EQ(run_result.status, 0) << run_result.err;
  EXPECT_EQ(run_result.out, "") << "the long record was not examined";
  expect_terminal_restored();
}

// The program is stopped inside its start-up, opening a "vorsa.cfg" that is a FIFO nobody
// writes to, with the terminal already in the walk's mode; then a signal ends it.
class FieldfixSignalTest : public FieldfixTerminalTest, public ::testing::WithParamInterface<int> {};

TEST_P(FieldfixSignalTest, SignalDuringTheRunRestoresTheTerminal) {
  // Opening a FIFO for reading blocks until a writer appears, which holds the child inside
  // read_config. main has called host_console_begin by then, so the moment for the signal does not
  // depend on timing.
  ASSERT_EQ(::mkfifo((run_dir() + "/vorsa.cfg").c_str(), 0644), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // _exit, unlike exit, skips the exit handlers and stream buffers the child inherited from the
    // test process; 120 and 121 tell a failed chdir from a failed exec.
    if (::chdir(run_dir().c_str()) != 0) ::_exit(120);
    ::dup2(slave_, STDIN_FILENO);
    ::alarm(50);
    ::execl(FIELDFIX_BINARY, "fieldfix", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  bool mode_changed = false;
  // Waits up to 2000 times 5 ms, about 10 seconds, for ICANON to go off. A signal sent earlier
  // could end the child before it had changed anything, and the test would then prove nothing.
  for (int tries = 0; tries < 2000 && !mode_changed; ++tries) {
    termios now;
    ASSERT_EQ(::tcgetattr(slave_, &now), 0);
    mode_changed = !(now.c_lflag & ICANON);
    if (!mode_changed) ::usleep(5000);
  }
  ASSERT_TRUE(mode_changed) << "fieldfix never set the terminal's mode";
  ASSERT_EQ(::kill(child, GetParam()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The process must die by the signal itself, not exit with a status of its own, so that its
  // parent can see what ended it.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), GetParam());
  expect_terminal_restored();
}

INSTANTIATE_TEST_SUITE_P(Signals, FieldfixSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace vorsa::fieldfix
