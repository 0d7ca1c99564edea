// Opening data and index files: reads leave the access time alone, a file its user does not own
// still opens, and a program started without its standard streams never gets a database file
// on one of their descriptors.
#include "engine/platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

using testing::TempDir;

// A file whose access time lies before its last change is stamped by the next read on a
// system that keeps access times at all; the engine's reads leave it as it was.
TEST(HostOpen, ReadsLeaveTheAccessTimeAlone) {
#ifndef O_NOATIME
  GTEST_SKIP() << "the host has no way to read without stamping the access time";
#endif
  TempDir dir;
  dir.write("f", std::vector<unsigned char>(100, 7));
  const std::string path = dir.file("f");
  const timespec times[2] = {{1'000'000'000, 0}, {0, UTIME_NOW}};  // access, change
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  const int fd = host_open(path.c_str());
  ASSERT_GE(fd, 0);
  unsigned char byte = 0;
  EXPECT_EQ(host_read_at(fd, 10, &byte, 1), 1);
  EXPECT_EQ(host_close(fd), 0);

  struct stat status;
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_atim.tv_sec, 1'000'000'000);
}

// Only a file's owner may open it without access time stamps; anyone else who may read and
// write it opens it all the same.
TEST(HostOpen, FileOfAnotherOwnerStillOpens) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  TempDir dir;
  dir.write("f", std::vector<unsigned char>(100, 7));
  const std::string path = dir.file("f");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  constexpr int kCannotTestHere = 3;  // the child could not become another user who may open it
  const pid_t pid = ::fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannotTestHere);
    const int plain = ::open(path.c_str(), O_RDWR);
    if (plain < 0) ::_exit(kCannotTestHere);  // the directories above are closed to it
    ::close(plain);
    const int fd = host_open(path.c_str());
    unsigned char byte = 0;
    ::_exit(fd >= 0 && host_read_at(fd, 0, &byte, 1) == 1 && byte == 7 ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotTestHere) GTEST_SKIP() << "cannot open the file as another user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With standard input, output and error closed, the lowest free descriptors are theirs; a file
// opened there would take the program's progress lines and messages. It is opened above them.
TEST(HostOpen, FileNeverTakesTheDescriptorOfAStandardStream) {
  TempDir dir;
  dir.write("f", std::vector<unsigned char>(100, 7));
  const std::string path = dir.file("f");
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
    const int first = host_open(path.c_str());
    const int second = host_open(path.c_str());
    unsigned char byte = 0;
    const bool usable = host_read_at(first, 0, &byte, 1) == 1 && byte == 7;
    const bool closed_stays_closed = ::fcntl(STDOUT_FILENO, F_GETFD) == -1;
    ::_exit(first > STDERR_FILENO && second > STDERR_FILENO && usable && closed_stays_closed ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Opened for reading only, a file reads as always and refuses every write, mapped or not, and
// is left exactly as it was.
TEST(HostOpen, ReadOnlyOpenReadsAndRefusesWrites) {
  TempDir dir;
  const std::vector<unsigned char> bytes(4096, 7);
  dir.write("f", bytes);
  const std::string path = dir.file("f");
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "through the descriptor");
    host_map_files(mapped);
    host_open_read_only(true);
    const int fd = host_open(path.c_str());
    host_open_read_only(false);
    host_map_files(false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host_file_mapped(fd), mapped);
    unsigned char byte = 0;
    EXPECT_EQ(host_read_at(fd, 100, &byte, 1), 1);
    EXPECT_EQ(byte, 7);
    const unsigned char other = 9;
    EXPECT_EQ(host_write_at(fd, 100, &other, 1), -1);    // inside the file
    EXPECT_EQ(host_write_at(fd, 4096, &other, 1), -1);   // growing it
    EXPECT_EQ(host_close(fd), 0);
    EXPECT_EQ(dir.read("f"), bytes);
  }
  const int fd = host_open(path.c_str());  // off again: reading and writing
  const unsigned char other = 9;
  EXPECT_EQ(host_write_at(fd, 100, &other, 1), 1);
  EXPECT_EQ(host_close(fd), 0);
}

}  // namespace
}  // namespace vorsa
