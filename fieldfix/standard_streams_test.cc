// fieldfix and its standard streams and signals: what the operator sees and what the database
// holds when standard output is closed, when the reader of its output goes away, when a stop
// signal meets a blocked progress line, and when a signal that ends the process by default
// arrives during the walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"
#include "fieldfix/test_support.h"

namespace vorsa::fieldfix {
namespace {

namespace fs = std::filesystem;
using testing::config_bytes;
using vorsa::testing::record_slot;
using vorsa::testing::TestDatabaseLayout;

// `count` records, each with a first field of 600 characters (every one is mended) and a
// second field of `name_length` characters that the progress line prints.
class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(temp_.path()).string();
    fs::create_directories(root_ + "/RUN");
  }
  void write_database(int count, std::size_t name_length) {
    TestDatabaseLayout layout;
    layout.fields = {"desc", "file"};
    layout.views = {{"bbsfiles", 1, {"file"}}};
    layout.block_size = 2048;
    for (int i = 0; i < count; ++i) {
      std::string file = "F" + std::to_string(100000 + i);
      file.resize(name_length, 'N');
      layout.slots.push_back(record_slot({std::string(600, 'x'), file}));
    }
    vorsa::testing::write_test_database(temp_, "FILES", layout);
    temp_.write("RUN/vorsa.cfg", config_bytes("FILES", "C:"));
  }
  std::string data_file() const { return testing::read_file(root_ + "/FILES.DB"); }
  // Mended records: a first field of exactly 511 characters behind the slot's length word.
  int mended_records() const {
    const std::string data = data_file();
    std::string cut(511, 'x');
    cut.push_back('\0');
    int n = 0;
    for (std::size_t at = data.find(cut); at != std::string::npos; at = data.find(cut, at + 1))
      if (at > 0 && data[at - 1] != 'x') ++n;
    return n;
  }
  // Starts fieldfix in RUN with the given standard streams (-1: closed).
  pid_t start(int in, int out, int err, int close_also = -1) {
    pid_t child = ::fork();
    if (child == 0) {
      if (::chdir((root_ + "/RUN").c_str()) != 0) ::_exit(120);
      int fds[3] = {in, out, err};
      for (int fd = 0; fd < 3; ++fd) {
        if (fds[fd] < 0) {
          ::close(fd);
        } else if (fds[fd] != fd) {
          ::dup2(fds[fd], fd);
        }
      }
      if (close_also >= 0) ::close(close_also);
      ::setenv("VORSA_DRIVES", ("C=" + root_).c_str(), 1);
      ::unsetenv("VORSA_MAP_FILES");
      ::alarm(50);
      ::execl(FIELDFIX_BINARY, "fieldfix", static_cast<char*>(nullptr));
      ::_exit(121);
    }
    return child;
  }

  vorsa::testing::TempDir temp_;
  std::string root_;
};

// A run with standard output closed: the progress lines go nowhere, and none of them into the
// data file, which the lowest free descriptor would otherwise give it. An in-place repair never
// lengthens the data file.
TEST_F(StreamsTest, ClosedStandardOutputLeavesTheDataFileAlone) {
  write_database(400, 20);
  const std::size_t before = data_file().size();
  int null_in = ::open("/dev/null", O_RDONLY);
  int null_err = ::open("/dev/null", O_WRONLY);
  pid_t child = start(null_in, -1, null_err);
  ::close(null_in);
  ::close(null_err);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string after = data_file();
  EXPECT_EQ(after.size(), before) << "the data file grew by " << after.size() - before << " bytes";
  EXPECT_EQ(after.find("Fixing "), std::string::npos) << "progress lines were written into the data file";
}

// SIGINT while a progress line waits for room in a full pipe whose reader is away (a paused
// pager, a terminal stopped with Ctrl-S): the walk ends as for a key, so
// every record that was mended must have its "Fixing" line on standard output.
TEST_F(StreamsTest, StopSignalKeepsTheProgressLinesOfEveryMendedRecord) {
  write_database(1500, 200);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int null_in = ::open("/dev/null", O_RDONLY);
  int null_err = ::open("/dev/null", O_WRONLY);
  pid_t child = start(null_in, pipe_fds[1], null_err, pipe_fds[0]);
  ::close(null_in);
  ::close(null_err);
  ::close(pipe_fds[1]);
  const int capacity = ::fcntl(pipe_fds[0], F_GETPIPE_SZ);
  int unread = 0;
  for (int tries = 0; tries < 4000 && unread < capacity; ++tries) {
    ::usleep(2000);
    ASSERT_EQ(::ioctl(pipe_fds[0], FIONREAD, &unread), 0);
  }
  ASSERT_EQ(unread, capacity) << "the pipe never filled";
  ::usleep(200000);  // the walk is now blocked writing its next buffer of lines
  ASSERT_EQ(::kill(child, SIGINT), 0);
  ::usleep(200000);  // the reader is still away when the signal arrives (a paused pager)
  std::string out;
  char chunk[65536];
  for (ssize_t got; (got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  int lines = 0;
  for (std::size_t at = out.find("Fixing "); at != std::string::npos; at = out.find("Fixing ", at + 1)) ++lines;
  const int mended = mended_records();
  EXPECT_GT(mended, 0);
  EXPECT_LT(mended, 1500) << "the walk was not stopped";
  EXPECT_EQ(lines, mended) << "records mended without their progress line";
}

// `fieldfix | head`: the reader of standard output goes away while the walk runs. The walk
// stops as for a key, the database is closed in step, and the process then ends by SIGPIPE.
TEST_F(StreamsTest, ReaderThatGoesAwayLeavesTheDatabaseSound) {
  write_database(1500, 20);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // the reader has gone
  int null_in = ::open("/dev/null", O_RDONLY);
  int null_err = ::open("/dev/null", O_WRONLY);
  pid_t child = start(null_in, pipe_fds[1], null_err);
  ::close(null_in);
  ::close(null_err);
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_GT(mended_records(), 0);

  vorsa::testing::DriveSetup drives;
  drives.map("C=" + root_);
  db_init(24, 2048);
  Database* db = db_open("C:\\FILES");
  ASSERT_NE(db, nullptr) << "db_error " << db_error;
  ASSERT_NE(db_find_view(db, "bbsfiles"), nullptr) << "the index cannot be used";
  const std::vector<std::string> problems = vorsa::testing::check_database(db);
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
  db_shutdown();
}

// A signal whose default action ends the process, arriving in the middle of the walk with the
// terminal in the walk's mode: the terminal must come back as it was (every exit path).
class FatalSignalTest : public StreamsTest, public ::testing::WithParamInterface<int> {};

TEST_P(FatalSignalTest, TerminalIsRestored) {
  write_database(3000, 20);
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
  int null_out = ::open("/dev/null", O_WRONLY);
  pid_t child = start(slave, null_out, null_out);
  ::close(null_out);
  bool mode_changed = false;
  for (int tries = 0; tries < 2000 && !mode_changed; ++tries) {
    termios now;
    ASSERT_EQ(::tcgetattr(slave, &now), 0);
    mode_changed = !(now.c_lflag & ICANON);
    if (!mode_changed) ::usleep(1000);
  }
  ASSERT_TRUE(mode_changed);
  ASSERT_EQ(::kill(child, GetParam()), 0);  // in the walk or still opening the database
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  termios after;
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO))
      << "terminal left without canonical input or echo";
  ::close(slave);
  ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest, ::testing::Values(SIGXCPU, SIGALRM, SIGUSR1));

}  // namespace
}  // namespace vorsa::fieldfix
