// A catalogue of hundreds of megabytes: the converter streams it in constant memory and gives
// the same entries for every copy of the sample it is made of. Slow; runs under the label "long".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "catlist/test_files.h"

namespace vorsa {
namespace {

using catlist_testing::read_file;
using catlist_testing::TempDir;

constexpr long kCopies = 70000;  // about 4.5 KB each: 300 MB
constexpr long kMaxResidentKiB = 32 * 1024;

TEST(BigCatalogue, StreamsInConstantMemory) {
  std::string sample = read_file(CATLIST_EXAMPLES "/sample.txt");
  ASSERT_EQ(sample.back(), '\x1A');
  sample.pop_back();
  // Ends the last description of each copy, as the next copy's page title would not.
  sample += "          End of part\r\n";
  const std::string list = read_file(CATLIST_EXAMPLES "/sample.lst");

  TempDir dir;
  {
    std::ofstream out(dir.file("big.txt"), std::ios::binary);
    for (long i = 0; i < kCopies; ++i) out << sample;
  }

  const auto started = std::chrono::steady_clock::now();
  const std::string in_path = dir.file("big.txt");
  const std::string out_path = dir.file("big.lst");
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execl(CATLIST_BINARY, CATLIST_BINARY, in_path.c_str(), out_path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, kMaxResidentKiB);
  std::printf("%.0f MB in %.2f s, %ld KiB resident at most\n",
              static_cast<double>(sample.size()) * kCopies / 1e6, seconds, usage.ru_maxrss);

  // Every copy of the sample gives the sample's list.
  std::ifstream got(out_path, std::ios::binary);
  std::string chunk(list.size(), '\0');
  for (long i = 0; i < kCopies; ++i) {
    ASSERT_TRUE(got.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) << i;
    ASSERT_EQ(chunk, list) << "copy " << i;
  }
  EXPECT_EQ(got.get(), std::char_traits<char>::eof());
}

}  // namespace
}  // namespace vorsa
