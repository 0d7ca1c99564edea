#include "engine/platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

// Runs body in a child process whose standard input is `input`, and returns the child's
// wait status. The console's state (saved mode, handlers) stays inside the child.
template <typename Body>
int run_with_stdin(int input, Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    if (input >= 0) {
      ::dup2(input, STDIN_FILENO);
    } else {
      ::close(STDIN_FILENO);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Answer of the key test as the child's exit code: 1 a key waits, 0 none. A second test gives
// the same answer and the byte is still there to read.
int key_test_twice() {
  bool first = host_key_waiting();
  bool second = host_key_waiting();
  if (first != second) return 9;
  return first ? 1 : 0;
}

TEST(KeyTest, PipeWithUnreadBytesHasAKeyThatStaysUnread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "k", 1), 1);
  int status = run_with_stdin(fds[0], [] {
    if (key_test_twice() != 1) return 2;
    char c = 0;
    return (::read(STDIN_FILENO, &c, 1) == 1 && c == 'k') ? 0 : 3;
  });
  EXPECT_EQ(exit_code(status), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(KeyTest, EmptyPipeHasNoKey) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(exit_code(run_with_stdin(fds[0], key_test_twice)), 0);
  ::close(fds[1]);  // a closed writer: still no key
  EXPECT_EQ(exit_code(run_with_stdin(fds[0], key_test_twice)), 0);
  ::close(fds[0]);
}

TEST(KeyTest, RegularFileNullDeviceAndClosedInputNeverHaveAKey) {
  testing::TempDir dir;
  dir.write("keys.txt", {'a', 'b', 'c'});
  int file = ::open(dir.file("keys.txt").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  EXPECT_EQ(exit_code(run_with_stdin(file, key_test_twice)), 0);
  ::close(file);
  int null_device = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_device, 0);
  EXPECT_EQ(exit_code(run_with_stdin(null_device, key_test_twice)), 0);
  ::close(null_device);
  EXPECT_EQ(exit_code(run_with_stdin(-1, key_test_twice)), 0);
}

// A pseudo-terminal pair; the slave stands in for the operator's console.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    termios mode;
    ASSERT_EQ(::tcgetattr(slave_, &mode), 0);
    mode.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &mode), 0);
    original_ = mode;
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }
  // The terminal's mode is exactly the one it had before the child ran.
  void expect_restored() {
    termios now;
    ASSERT_EQ(::tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, original_.c_lflag);
    EXPECT_EQ(now.c_cc[VMIN], original_.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], original_.c_cc[VTIME]);
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

// Child body: checks the walk mode is on, then waits for a key written by the parent and
// returns 0 when the key test saw it and the byte could still be read.
int wait_for_typed_key() {
  host_console_begin();
  termios mode;
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return 2;
  if (mode.c_lflag & (ICANON | ECHO)) return 3;
  if (host_key_waiting()) return 4;  // nothing typed yet
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!host_key_waiting()) {
    if (std::chrono::steady_clock::now() > deadline) return 6;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char c = 0;
  if (::read(STDIN_FILENO, &c, 1) != 1 || c != 'q') return 7;
  return 0;  // _exit skips the exit functions: the test below restores explicitly
}

TEST_F(PtyTest, TypedKeyIsSeenWithoutEnterAndModeIsRestored) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave_, STDIN_FILENO);
    ::close(ready[0]);
    host_console_begin();
    ::write(ready[1], "r", 1);  // the mode is set: the parent may type
    int result = wait_for_typed_key();
    host_console_restore();
    ::_exit(result);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::write(master_, "q", 1), 1);  // no line end: only non-canonical mode delivers it
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(exit_code(status), 0);
  expect_restored();
}

TEST_F(PtyTest, NormalExitRestoresMode) {
  int status = run_with_stdin(slave_, [] {
    host_console_begin();
    std::exit(3);  // runs the exit functions
    return 0;
  });
  EXPECT_EQ(exit_code(status), 3);
  expect_restored();
}

class PtySignalTest : public PtyTest, public ::testing::WithParamInterface<int> {};

TEST_P(PtySignalTest, SignalRestoresModeAndStillEndsTheProcess) {
  int signal_number = GetParam();
  int status = run_with_stdin(slave_, [signal_number] {
    host_console_begin();
    ::raise(signal_number);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal_number);
  expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Signals, PtySignalTest,
                         ::testing::Values(SIGQUIT, SIGABRT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
                                           SIGPIPE, SIGXFSZ));  // the last two before the walk

// A stop signal restores the mode at once and reads as a waiting key, so that the walk ends and
// the database is closed; the signal then ends the process at exit.
class PtyStopSignalTest : public PtyTest, public ::testing::WithParamInterface<int> {};

TEST_P(PtyStopSignalTest, StopSignalReadsAsAKeyAndEndsTheProcessAtExit) {
  int signal_number = GetParam();
  int status = run_with_stdin(slave_, [signal_number] {
    host_console_begin();
    if (host_key_waiting()) return 7;  // nothing typed yet
    ::raise(signal_number);
    if (!host_key_waiting()) return 8;
    std::exit(0);  // the exit functions raise the noted signal
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code(status);
  EXPECT_EQ(WTERMSIG(status), signal_number);
  expect_restored();
}

TEST_P(PtyStopSignalTest, SecondStopSignalEndsTheProcessAtOnce) {
  int signal_number = GetParam();
  int status = run_with_stdin(slave_, [signal_number] {
    host_console_begin();
    host_key_waiting();
    ::raise(signal_number);
    ::raise(signal_number);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal_number);
  expect_restored();
}

TEST_P(PtyStopSignalTest, StopSignalBeforeTheWalkEndsTheProcessAtOnce) {
  int signal_number = GetParam();
  int status = run_with_stdin(slave_, [signal_number] {
    host_console_begin();
    ::raise(signal_number);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal_number);
  expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Signals, PtyStopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// After a first stop signal of any kind, a second SIGINT, SIGTERM or SIGHUP ends the process at
// once; it ends by the second signal.
class PtySecondStopTest : public PtyTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PtySecondStopTest, SecondStopSignalOfAnyKindEndsTheProcessAtOnce) {
  const auto [first, second] = GetParam();
  int status = run_with_stdin(slave_, [first = first, second = second] {
    host_console_begin();
    host_key_waiting();
    ::raise(first);
    if (!host_key_waiting()) return 8;
    ::raise(second);
    return 9;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code(status);
  EXPECT_EQ(WTERMSIG(status), second);
  expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Pairs, PtySecondStopTest,
                         ::testing::Values(std::pair{SIGINT, SIGTERM}, std::pair{SIGHUP, SIGINT},
                                           std::pair{SIGTERM, SIGHUP}, std::pair{SIGPIPE, SIGINT},
                                           std::pair{SIGXFSZ, SIGTERM}));

// SIGPIPE and SIGXFSZ come from the program's own writes (`fieldfix | head`, a file size
// limit): the first stops the walk like a key, later ones are ignored so that the writes of
// closing the database fail with a status instead of ending the process, and at exit the first
// one ends it. Whatever standard input is.
class WriteStopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(WriteStopSignalTest, StopsTheWalkIsIgnoredThenAndEndsTheProcessAtExit) {
  const int signal_number = GetParam();
  int null_input = ::open("/dev/null", O_RDONLY);
  int report[2];
  ASSERT_GE(null_input, 0);
  ASSERT_EQ(::pipe(report), 0);
  int status = run_with_stdin(null_input, [signal_number, report] {
    ::close(report[0]);
    host_console_begin();
    if (host_key_waiting()) return 7;
    ::raise(signal_number);
    if (!host_key_waiting()) return 8;
    ::write(report[1], "k", 1);  // the walk would end here
    ::raise(signal_number);      // a later write of the program's own: ignored
    int gone[2];
    if (::pipe(gone) != 0) return 10;
    ::close(gone[0]);
    if (signal_number == SIGPIPE && (::write(gone[1], "x", 1) != -1 || errno != EPIPE)) return 11;
    ::write(report[1], "i", 1);
    std::exit(0);  // the exit functions raise the first signal
    return 0;
  });
  ::close(null_input);
  ::close(report[1]);
  std::string said;
  char c;
  while (::read(report[0], &c, 1) == 1) said += c;
  ::close(report[0]);
  EXPECT_EQ(said, "ki");
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << exit_code(status);
  EXPECT_EQ(WTERMSIG(status), signal_number);
}

INSTANTIATE_TEST_SUITE_P(Signals, WriteStopSignalTest, ::testing::Values(SIGPIPE, SIGXFSZ));

// Started in the background of its controlling terminal (`fieldfix &`), the program leaves the
// terminal's mode alone (changing it would stop the program) and never sees a key.
TEST_F(PtyTest, BackgroundProgramLeavesTheTerminalAloneAndHasNoKey) {
  pid_t session = ::fork();
  if (session == 0) {
    // A session whose controlling terminal is the pty, with a program in another group.
    if (::setsid() < 0 || ::ioctl(slave_, TIOCSCTTY, 0) != 0) ::_exit(20);
    pid_t program = ::fork();
    if (program == 0) {
      if (::setpgid(0, 0) != 0) ::_exit(21);
      ::dup2(slave_, STDIN_FILENO);
      host_console_begin();
      termios mode;
      if (::tcgetattr(STDIN_FILENO, &mode) != 0 || !(mode.c_lflag & ICANON)) ::_exit(22);
      ::_exit(host_key_waiting() ? 23 : 0);
    }
    int status = 0;
    if (::waitpid(program, &status, WUNTRACED) != program) ::_exit(24);
    if (WIFSTOPPED(status)) {
      ::kill(program, SIGKILL);
      ::_exit(25);  // stopped by its terminal
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 26);
  }
  ::usleep(50000);
  ASSERT_EQ(::write(master_, "k", 1), 1);  // a typed key that the program must not take for one
  int status = 0;
  ASSERT_EQ(::waitpid(session, &status, 0), session);
  EXPECT_EQ(exit_code(status), 0);
  expect_restored();
}

// Job control on the pty, as a shell runs a job: a session whose controlling terminal is the
// pty, with the program in a process group of its own. The session leader plays the shell; it
// tells the program when to look through `control`, a byte at a time.
class JobControlTest : public PtyTest {
 protected:
  // Runs program(control) in the job and shell(job) in the session leader; returns the
  // leader's exit code. The program starts in the foreground when `foreground` is set.
  template <typename Program, typename Shell>
  int run_job(bool foreground, Program program, Shell shell) {
    pid_t session = ::fork();
    if (session == 0) {
      if (::setsid() < 0 || ::ioctl(slave_, TIOCSCTTY, 0) != 0) ::_exit(20);
      ::signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal around
      int go[2], control[2];
      if (::pipe(go) != 0 || ::pipe(control) != 0) ::_exit(21);
      pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_DFL);
        ::dup2(slave_, STDIN_FILENO);
        char c;
        if (::read(go[0], &c, 1) != 1) ::_exit(40);
        ::_exit(program(control[0]));
      }
      ::setpgid(job, job);
      if (foreground && ::tcsetpgrp(slave_, job) != 0) ::_exit(22);
      if (::write(go[1], "g", 1) != 1) ::_exit(23);
      const int result = shell(job, control[1]);
      if (result != 0) ::kill(job, SIGKILL);
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(24);
      if (WIFSTOPPED(status)) {
        ::kill(job, SIGKILL);  // stopped by its terminal, or left stopped
        ::_exit(25);
      }
      ::_exit(result != 0 ? result : exit_code(status));
    }
    int status = 0;
    ::waitpid(session, &status, 0);
    return exit_code(status);
  }

  // Shell side: gives the program a moment to set the terminal up after it starts or continues.
  static void let_it_start() { ::usleep(100000); }

  static bool walk_mode_on() {
    termios mode;
    return ::tcgetattr(STDIN_FILENO, &mode) == 0 && !(mode.c_lflag & (ICANON | ECHO));
  }
  static bool waits_for(int control) {
    char c;
    return ::read(control, &c, 1) == 1;
  }
  // True when a key shows up within a few seconds.
  static bool key_comes() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!host_key_waiting())
      if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
  }
  bool saved_mode_on() {
    termios mode;
    return ::tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
  }
};

// Ctrl-Z gives the shell its terminal mode while the program is stopped; `fg` brings the walk's
// mode back, so that a key stops the walk without Enter again; `bg` leaves the terminal alone
// and no typed byte counts as a key.
class JobControlStopTest : public JobControlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(JobControlStopTest, CtrlZGivesTheModeBackAndContinuingSetsItOnlyInTheForeground) {
  const bool back_to_foreground = GetParam();
  int result = run_job(
      true,
      [back_to_foreground](int control) {
        host_console_begin();
        if (host_key_waiting() || !walk_mode_on()) return 50;
        if (!waits_for(control)) return 51;  // stopped and continued meanwhile, a byte typed
        if (back_to_foreground) {
          if (!key_comes() || !walk_mode_on()) return 52;
          char c = 0;
          if (::read(STDIN_FILENO, &c, 1) != 1 || c != 'q') return 53;
        } else {
          ::usleep(50000);
          if (host_key_waiting()) return 54;
        }
        host_console_restore();
        return 0;
      },
      [this, back_to_foreground](pid_t job, int control) {
        let_it_start();
        ::kill(job, SIGTSTP);
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) return 30;
        if (!saved_mode_on()) return 31;
        if (::tcsetpgrp(slave_, back_to_foreground ? job : ::getpgrp()) != 0) return 32;
        ::kill(job, SIGCONT);
        let_it_start();
        if (back_to_foreground == saved_mode_on()) return 33;
        if (::write(master_, "q", 1) != 1 || ::write(control, "c", 1) != 1) return 34;
        return 0;
      });
  EXPECT_EQ(result, 0);
  expect_restored();
}

INSTANTIATE_TEST_SUITE_P(Continued, JobControlStopTest, ::testing::Bool());

// Started in the background (`fieldfix &`) and brought to the foreground (`fg`), the program
// sets the walk's mode then and sees keys from then on.
TEST_F(JobControlTest, StartedInTheBackgroundTakesTheTerminalWhenBroughtToTheForeground) {
  int result = run_job(
      false,
      [](int control) {
        host_console_begin();
        if (host_key_waiting() || walk_mode_on()) return 50;
        if (!waits_for(control)) return 51;
        if (!key_comes() || !walk_mode_on()) return 52;
        host_console_restore();
        return 0;
      },
      [this](pid_t job, int control) {
        let_it_start();
        if (!saved_mode_on()) return 31;
        if (::tcsetpgrp(slave_, job) != 0) return 32;
        ::kill(job, SIGCONT);
        let_it_start();
        if (::write(master_, "q", 1) != 1 || ::write(control, "c", 1) != 1) return 34;
        return 0;
      });
  EXPECT_EQ(result, 0);
  expect_restored();
}

TEST_F(PtyTest, IgnoredSignalStaysIgnored) {
  int status = run_with_stdin(slave_, [] {
    ::signal(SIGHUP, SIG_IGN);
    host_console_begin();
    ::raise(SIGHUP);
    host_console_restore();
    return 0;
  });
  EXPECT_EQ(exit_code(status), 0);
  expect_restored();
}

}  // namespace
}  // namespace vorsa
