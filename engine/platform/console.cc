#include "engine/platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "engine/platform/at_exit.h"

namespace vorsa {
namespace {

constexpr int kInput = STDIN_FILENO;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE};

enum class InputKind { kTerminal, kPipe, kOther };

bool begun = false;
InputKind input = InputKind::kOther;  // what standard input is, seen once by host_console_begin
termios saved_mode;
// Set while the terminal is in the walk's mode; read by the signal handlers.
volatile sig_atomic_t mode_changed = 0;

void restore_mode() {
  if (mode_changed) {
    mode_changed = 0;
    ::tcsetattr(kInput, TCSANOW, &saved_mode);
  }
}

// Restores the terminal, then lets the signal do what it would have done without us: the
// default action is put back and the signal raised again; it arrives when the handler returns.
void restore_on_signal(int signal_number) {
  restore_mode();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_signal_handlers() {
  for (int signal_number : kRestoreSignals) {
    struct sigaction previous;
    if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored (nohup)
    struct sigaction action = {};
    action.sa_handler = restore_on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

InputKind input_kind() {
  struct stat info;
  if (::fstat(kInput, &info) != 0) return InputKind::kOther;
  if (S_ISFIFO(info.st_mode)) return InputKind::kPipe;
  if (S_ISCHR(info.st_mode) && ::isatty(kInput)) return InputKind::kTerminal;
  return InputKind::kOther;
}

bool terminal_byte_ready() {
  pollfd request = {kInput, POLLIN, 0};
  if (::poll(&request, 1, 0) != 1) return false;
  return (request.revents & POLLIN) && !(request.revents & (POLLERR | POLLNVAL));
}

bool pipe_holds_bytes() {
  int unread = 0;
  return ::ioctl(kInput, FIONREAD, &unread) == 0 && unread > 0;
}

}  // namespace

void host_console_begin() {
  if (begun) return;
  begun = true;
  input = input_kind();
  if (input != InputKind::kTerminal) return;
  if (::tcgetattr(kInput, &saved_mode) != 0) return;

  termios walk_mode = saved_mode;
  walk_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  walk_mode.c_cc[VMIN] = 1;
  walk_mode.c_cc[VTIME] = 0;
  host_at_exit(host_console_restore);
  install_signal_handlers();
  mode_changed = 1;  // before the change: a signal arriving during it still restores
  if (::tcsetattr(kInput, TCSANOW, &walk_mode) != 0) mode_changed = 0;
}

void host_console_restore() { restore_mode(); }

bool host_key_waiting() {
  host_console_begin();
  switch (input) {
    case InputKind::kTerminal: return terminal_byte_ready();
    case InputKind::kPipe: return pipe_holds_bytes();
    case InputKind::kOther: return false;
  }
  return false;
}

}  // namespace vorsa
