/*
 * Keeps a fuzz target's input files in one directory per process, made on first use and removed at
 * normal exit; writing a name again replaces that file's contents.
 */
#include "fuzz/scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vorsa::fuzz {
namespace {

std::string make_scratch_dir() {
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = base + "/VF" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // Static because the captureless handler outlives this call; constructed before the handler is
  // registered, it is destroyed only after the handler runs.
  static std::string to_remove = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(to_remove, ignored);
  });
  return dir;
}

}  // namespace

const std::string& scratch_dir() {
  static const std::string dir = make_scratch_dir();
  return dir;
}

std::string write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::string path = scratch_dir() + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  std::size_t done = 0;
  while (done < size) {
    // A write may take fewer bytes than asked, so the next one resumes at done.
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

void remove_file(const std::string& name) { ::unlink((scratch_dir() + "/" + name).c_str()); }

// Needs four readable bytes; 01 02 00 00 gives 1 + 2 * 256 = 513.
std::uint32_t read_le32(const std::uint8_t* data) {
  return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
         static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace vorsa::fuzz
