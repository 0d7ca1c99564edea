// bench_run_timed: runs one command and prints its wall-clock time and peak resident memory,
// the two figures `make bench` compares.
//
// usage: bench_run_timed LABEL [--in FILE] [--out FILE] [--cd DIR] -- COMMAND [ARGS...]
// Prints "LABEL SECONDS MAXRSS_KIB EXIT_STATUS CPU_SECONDS" on one line: wall-clock time, peak
// resident memory, exit status and the user plus system time the command used (steadier than
// the wall clock on a busy machine). Standard input comes from FILE
// (default /dev/null, so that fieldfix sees no key); standard output goes to FILE (default
// /dev/null). The runner's own exit status is the command's.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_run_timed LABEL [--in FILE] [--out FILE] [--cd DIR] -- COMMAND...\n");
    return 64;
  }
  const char* label = argv[1];
  const char* in = "/dev/null";
  const char* out = "/dev/null";
  const char* dir = nullptr;
  int i = 2;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (std::strcmp(argv[i], "--in") == 0) in = argv[i + 1];
    else if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    else if (std::strcmp(argv[i], "--cd") == 0) dir = argv[i + 1];
    else {
      std::fprintf(stderr, "bench_run_timed: unknown option %s\n", argv[i]);
      return 64;
    }
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    std::fprintf(stderr, "bench_run_timed: no command after --\n");
    return 64;
  }
  char** command = argv + i + 1;

  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    const int in_fd = ::open(in, O_RDONLY);
    const int out_fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
        (dir != nullptr && ::chdir(dir) != 0)) {
      std::perror("bench_run_timed: setting up the command");
      ::_exit(126);
    }
    ::execvp(command[0], command);
    std::perror(command[0]);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%s %.3f %ld %d %.3f\n", label, seconds, usage.ru_maxrss, exit_status, cpu);
  return exit_status;
}
