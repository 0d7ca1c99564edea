#include "engine/platform/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "engine/platform/drives.h"
#include "engine/platform/mapped_files.h"
#include "engine/platform/read_cache.h"

namespace vorsa {
namespace {

long fail_at = 0;   // the call number that fails, 0 = none
long call_count = 0;
int failed_descriptor = -1;  // of the call the switch failed; -1 for an open, or none yet

// Counts one I/O call on fd (-1: an open); true when the test switch says this one fails.
bool injected_failure(int fd) {
  ++call_count;
  if (fail_at == 0 || call_count != fail_at) return false;
  failed_descriptor = fd;
  return true;
}

// Opens an existing file with the access asked for (O_RDWR or O_RDONLY). Where the host can,
// reads leave the file's access time alone: the engine reads a file right after writing it,
// over and over, and each such read would otherwise stamp the access time anew, a change of
// the file's inode each time (about 7 % of fieldfix's time on a large database). Only the
// file's owner may ask for that, so for anyone else the file is opened as it is.
int open_existing(const char* path, int access) {
#ifdef O_NOATIME
  const int fd = ::open(path, access | O_CLOEXEC | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  return ::open(path, access | O_CLOEXEC);
}

bool read_only = false;  // host_open_read_only

// A descriptor that landed on 0, 1 or 2 (a standard stream the program was started without) is
// moved above them: the program's own output, a progress line or an error message, must never
// go into a database file.
int off_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

int host_open(const char* name) {
  if (injected_failure(-1)) return -1;
  if (name == nullptr) return -1;  // no name names no file
  std::string host_path;
  if (!host_map_path(name, &host_path)) return -1;
  const int fd = off_standard_streams(open_existing(host_path.c_str(), read_only ? O_RDONLY : O_RDWR));
  if (fd >= 0) mf_attach(fd);
  return fd;
}

void host_open_read_only(bool on) { read_only = on; }

int host_close(int fd) {
  rc_drop(fd);
  mf_detach(fd);
  if (injected_failure(fd)) {
    ::close(fd);  // the descriptor is gone either way; only the report fails
    return -1;
  }
  return ::close(fd);
}

long host_read_at(int fd, std::int32_t pos, void* buffer, std::size_t n) {
  if (injected_failure(fd) || pos < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  const long mapped = mf_read(fd, pos, out, n);
  if (mapped != -2) return mapped;
  const long cached = rc_read(fd, pos, out, n);
  if (cached != -2) return cached;
  return rc_read_fully(fd, static_cast<off_t>(pos), out, n);
}

long host_write_at(int fd, std::int32_t pos, const void* buffer, std::size_t n) {
  if (injected_failure(fd) || pos < 0) return -1;
  const auto* in = static_cast<const char*>(buffer);
  rc_before_write(fd, pos, n);
  const long mapped = mf_write(fd, pos, in, n);
  if (mapped != -2) return mapped;
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd, in + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  mf_after_write(fd, pos, done);  // the bytes that reached the file, also of a failed write
  return done == n ? static_cast<long>(done) : -1;
}

std::int32_t host_file_size(int fd) {
  if (injected_failure(fd)) return -1;
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0 || end > INT32_MAX) return -1;
  return static_cast<std::int32_t>(end);
}

// A mapped descriptor needs neither cache: every read it can serve is already a copy.
bool host_read_ahead(int fd, std::size_t bytes) { return mf_mapped(fd) || rc_read_ahead(fd, bytes); }

bool host_keep_blocks(int fd, std::size_t block_size, std::size_t count) {
  return mf_mapped(fd) || rc_keep_blocks(fd, block_size, count);
}

void host_map_files(bool on) { mf_enable(on); }

bool host_file_mapped(int fd) { return mf_mapped(fd); }

void host_keep_block(int fd, std::int32_t pos, const void* bytes, std::size_t n) {
  rc_keep_block(fd, pos, static_cast<const char*>(bytes), n);
}

void host_fail_io_at(long k) {
  fail_at = k;
  call_count = 0;
  failed_descriptor = -1;
}

int host_failed_io_descriptor() { return failed_descriptor; }

long host_io_calls() { return call_count; }

void host_reset_io_count() { call_count = 0; }

}  // namespace vorsa
