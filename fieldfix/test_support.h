// Test support for fieldfix: configuration records, running the program in a directory of its
// own with a given drive map and standard input, and databases laid out in that directory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/testing/temp_dir.h"
#include "fieldfix/config.h"

namespace vorsa::fieldfix::testing {

// One configuration record of `size` bytes (1452 for a whole one): name at 0, directory at 9.
inline std::vector<unsigned char> config_bytes(const std::string& name, const std::string& directory,
                                               std::size_t size = kConfigRecordSize) {
  std::vector<unsigned char> bytes(std::max(size, kConfigRecordSize), 0);
  std::memcpy(bytes.data() + kNameOffset, name.data(), std::min(name.size(), kNameWidth));
  std::memcpy(bytes.data() + kDirectoryOffset, directory.data(), std::min(directory.size(), kDirectoryWidth - 1));
  bytes.resize(size);
  return bytes;
}

// What standard input of the program is.
struct Input {
  enum Kind { kNullDevice, kPipe, kDescriptor } kind = kNullDevice;
  std::string bytes;  // kPipe: written into the pipe before the program starts
  int descriptor = -1;  // kDescriptor: used as it is (a pty slave)
};

struct ProgramRun {
  int status = -1;  // exit status, or -1 when the program ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the fieldfix program in `cwd` with VORSA_DRIVES set to `drives` (empty: unset), and
// VORSA_MAP_FILES=1 when `map_files` (else unset). An alarm ends a program that hangs, which
// then shows as signal SIGALRM.
inline ProgramRun run_fieldfix(const std::string& cwd, const std::string& drives, const Input& input = {},
                               bool map_files = false) {
  vorsa::testing::TempDir io;
  std::string out_path = io.file("out"), err_path = io.file("err");
  int pipe_fds[2] = {-1, -1};
  if (input.kind == Input::kPipe) {
    if (::pipe(pipe_fds) != 0) return {};
    if (!input.bytes.empty() &&
        ::write(pipe_fds[1], input.bytes.data(), input.bytes.size()) != static_cast<ssize_t>(input.bytes.size()))
      return {};
  }
  pid_t child = ::fork();
  if (child == 0) {
    int in = input.kind == Input::kPipe         ? pipe_fds[0]
             : input.kind == Input::kDescriptor ? input.descriptor
                                                : ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (drives.empty()) {
      ::unsetenv("VORSA_DRIVES");
    } else {
      ::setenv("VORSA_DRIVES", drives.c_str(), 1);
    }
    if (map_files) {
      ::setenv("VORSA_MAP_FILES", "1", 1);
    } else {
      ::unsetenv("VORSA_MAP_FILES");
    }
    ::alarm(50);
    ::execl(FIELDFIX_BINARY, "fieldfix", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  ProgramRun run;
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

inline int count_lines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace vorsa::fieldfix::testing
