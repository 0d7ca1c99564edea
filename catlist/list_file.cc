#include "catlist/list_file.h"

#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorsa {
namespace {

// Signals that end a run part way: those that ask it to stop, and the one a write past the
// file size limit raises. Each ends the process as it would have, but only once the list is
// cut at its write position.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// The regular list file being written over, for the stop signals; -1 when there is none.
volatile sig_atomic_t list_written_over = -1;
struct sigaction replaced_actions[std::size(kStopSignals)];
bool handlers_installed = false;

bool is_regular(int fd, struct stat& status) {
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Cuts the list where the writing stands, then lets the signal end the process: the default
// action is put back and the signal raised again; it arrives when the handler returns. Only
// async-signal-safe calls.
void cut_and_stop(int signal_number) {
  const int list = list_written_over;
  if (list >= 0) {
    const off_t written = ::lseek(list, 0, SEEK_CUR);
    if (written >= 0) (void)::ftruncate(list, written);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A stop signal that is ignored (nohup) stays ignored.
void install_stop_handlers(int list) {
  list_written_over = list;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (::sigaction(kStopSignals[i], nullptr, &replaced_actions[i]) != 0) {
      replaced_actions[i].sa_handler = SIG_IGN;  // left as it is, and so not restored
      continue;
    }
    if (replaced_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = cut_and_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(kStopSignals[i], &action, nullptr);
  }
  handlers_installed = true;
}

void remove_stop_handlers() {
  list_written_over = -1;
  if (!handlers_installed) return;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (replaced_actions[i].sa_handler != SIG_IGN) {
      ::sigaction(kStopSignals[i], &replaced_actions[i], nullptr);
    }
  }
  handlers_installed = false;
}

}  // namespace

int open_list(const char* path, int catalogue) {
  const int list = ::open(path, O_WRONLY | O_CREAT, 0666);
  if (list < 0) return -1;
  struct stat list_status;
  struct stat catalogue_status;
  const bool regular = is_regular(list, list_status);
  if (regular && ::fstat(catalogue, &catalogue_status) == 0 &&
      list_status.st_dev == catalogue_status.st_dev &&
      list_status.st_ino == catalogue_status.st_ino && ::ftruncate(list, 0) != 0) {
    ::close(list);
    return -1;
  }
  if (regular) install_stop_handlers(list);
  return list;
}

bool close_list(int list) {
  struct stat status;
  bool cut = true;
  if (is_regular(list, status)) {
    const off_t written = ::lseek(list, 0, SEEK_CUR);
    cut = written >= 0 && (written == status.st_size || ::ftruncate(list, written) == 0);
  }
  remove_stop_handlers();
  const bool closed = ::close(list) == 0;
  return cut && closed;
}

}  // namespace vorsa
