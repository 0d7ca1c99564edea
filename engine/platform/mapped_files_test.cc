// Mapped files: a read returns what the file holds, through reads at and past its end; a write
// is in the file at once, for any other reader, also when it grows the file; a page that cannot
// be had fails one transfer and nothing else; every transfer still counts as an I/O call; and a
// SIGBUS that is not a mapped transfer's still ends the process.
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/file_io.h"
#include "engine/platform/file_test_support.h"
#include "engine/testing/temp_dir.h"

namespace vorsa {
namespace {

using testing::byte_pattern;
using testing::expected_read;
using testing::TempDir;

constexpr std::size_t kPage = 4096;

class MappedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = byte_pattern(3 * kPage + 100, 5);
    dir_.write("f", bytes_);
    host_map_files(true);
    fd_ = host_open(dir_.file("f").c_str());
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(host_file_mapped(fd_));
  }
  void TearDown() override {
    host_close(fd_);
    host_map_files(false);
  }

  // The count a read returns and the bytes it gave.
  std::pair<long, std::vector<unsigned char>> read_at(std::int32_t pos, std::size_t n) const {
    std::vector<unsigned char> got(n);
    const long count = host_read_at(fd_, pos, got.data(), n);
    got.resize(static_cast<std::size_t>(std::max(count, 0L)));
    return {count, got};
  }

  TempDir dir_;
  std::vector<unsigned char> bytes_;
  int fd_ = -1;
};

TEST_F(MappedFiles, ReadsGiveTheFileBytes) {
  const std::size_t size = bytes_.size();
  const struct {
    std::size_t pos, n;
  } reads[] = {
      {0, 2},            {0, size},         {10, 500},         {kPage - 1, 2},  // across a page's end
      {size - 1, 1},     {size - 10, 10},   {size - 10, 11},   {size - 10, 5000},  // to and past the end
      {size, 1},         {size + 50, 8},    {100, 0},          {size, 0},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE("read of " + std::to_string(r.n) + " at " + std::to_string(r.pos));
    const auto [count, got] = read_at(static_cast<std::int32_t>(r.pos), r.n);
    const std::vector<unsigned char> want = expected_read(bytes_, r.pos, r.n);
    EXPECT_EQ(count, static_cast<long>(want.size()));
    EXPECT_EQ(got, want);
  }
  unsigned char byte = 0;
  EXPECT_EQ(host_read_at(fd_, -1, &byte, 1), -1);
}

// Writes inside the file, at its end and past it (leaving a gap of zeros), read back at random
// against the bytes the file must hold, through the mapping and through a descriptor of the
// file's own; and the file holds them all after the close.
TEST_F(MappedFiles, WritesAreInTheFileAtOnce) {
  std::mt19937 random(11);
  std::vector<unsigned char> model = bytes_;
  const int plain = ::open(dir_.file("f").c_str(), O_RDONLY);
  ASSERT_GE(plain, 0);
  for (int step = 0; step < 3000; ++step) {
    const std::size_t reach = model.size() + 3 * kPage;
    const std::size_t pos = random() % reach;
    const std::size_t n = 1 + random() % 3000;
    if (random() % 3 == 0) {
      const std::vector<unsigned char> put = byte_pattern(n, static_cast<unsigned>(step));
      ASSERT_EQ(host_write_at(fd_, static_cast<std::int32_t>(pos), put.data(), n), static_cast<long>(n));
      if (model.size() < pos + n) model.resize(pos + n, 0);
      std::copy(put.begin(), put.end(), model.begin() + static_cast<long>(pos));
    } else {
      const auto [count, got] = read_at(static_cast<std::int32_t>(pos), n);
      ASSERT_EQ(got, expected_read(model, pos, n)) << "step " << step;
      ASSERT_EQ(count, static_cast<long>(got.size()));
      std::vector<unsigned char> in_file(n);
      const ssize_t read = ::pread(plain, in_file.data(), n, static_cast<off_t>(pos));
      in_file.resize(static_cast<std::size_t>(std::max<ssize_t>(read, 0)));
      ASSERT_EQ(in_file, got) << "step " << step;
    }
  }
  ::close(plain);
  ASSERT_EQ(host_close(fd_), 0);
  fd_ = host_open(dir_.file("f").c_str());
  EXPECT_EQ(dir_.read("f"), model);
}

// A file cut short behind the engine's back: a transfer to or from a page it no longer has
// fails, as a failed read or write of the file does, and the process goes on; what the file
// still holds reads and writes well.
TEST_F(MappedFiles, PageCutAwayFailsOnlyThatTransfer) {
  ASSERT_EQ(::truncate(dir_.file("f").c_str(), static_cast<off_t>(kPage)), 0);
  std::vector<unsigned char> got(100);
  EXPECT_EQ(host_read_at(fd_, static_cast<std::int32_t>(2 * kPage), got.data(), got.size()), -1);
  EXPECT_EQ(host_read_at(fd_, static_cast<std::int32_t>(kPage - 50), got.data(), got.size()), -1);
  EXPECT_EQ(host_write_at(fd_, static_cast<std::int32_t>(2 * kPage), got.data(), got.size()), -1);
  const auto [count, kept] = read_at(10, 100);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(kept, expected_read(bytes_, 10, 100));
  const std::vector<unsigned char> put = byte_pattern(100, 9);
  EXPECT_EQ(host_write_at(fd_, 10, put.data(), put.size()), 100);
  EXPECT_EQ(read_at(10, 100).second, put);
}

TEST_F(MappedFiles, EveryTransferCountsForTheTestSwitch) {
  unsigned char byte = 0;
  host_fail_io_at(2);
  EXPECT_EQ(host_read_at(fd_, 0, &byte, 1), 1);
  EXPECT_EQ(host_read_at(fd_, 0, &byte, 1), -1);
  EXPECT_EQ(host_write_at(fd_, 0, &byte, 1), 1);
  host_fail_io_at(1);
  EXPECT_EQ(host_write_at(fd_, 0, &byte, 1), -1);
  EXPECT_EQ(host_io_calls(), 1);
  host_fail_io_at(0);
}

TEST(MappedFilesOff, FilesOpenedWithoutThemAreNotMapped) {
  TempDir dir;
  dir.write("f", byte_pattern(100, 1));
  const int fd = host_open(dir.file("f").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(host_file_mapped(fd));
  host_close(fd);
}

// The process ended on the signal: killed by it, or, under a sanitizer, which handles SIGBUS
// itself, by its report. A handler that swallowed the signal would let it go on and exit 0.
bool ended_by_bus_error(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// The handler for failed pages keeps out of everyone else's way: a SIGBUS sent to the process,
// or raised by an access to a mapping of the program's own, still ends it.
TEST(MappedFilesDeathTest, OtherBusErrorsStillEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        host_map_files(true);
        std::raise(SIGBUS);
      },
      ended_by_bus_error, "");
  TempDir dir;
  dir.write("f", byte_pattern(10, 1));
  const std::string path = dir.file("f");
  EXPECT_EXIT(
      {
        host_map_files(true);
        const int fd = host_open(path.c_str());
        void* own = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0);
        if (own == MAP_FAILED) ::_exit(3);
        volatile const char* beyond = static_cast<const char*>(own) + kPage;  // past the file's end
        (void)*beyond;
        ::_exit(0);
      },
      ended_by_bus_error, "");
}

// A program with a SIGBUS handler of its own still has it called for its own bus errors.
TEST(MappedFilesDeathTest, TheProgramsOwnBusHandlerIsStillCalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction own {};
        own.sa_handler = [](int) { ::_exit(42); };
        sigemptyset(&own.sa_mask);
        ::sigaction(SIGBUS, &own, nullptr);
        host_map_files(true);
        std::raise(SIGBUS);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace vorsa
