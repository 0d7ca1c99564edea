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
// Signals that ask the program to stop: the walk ends at its next key test, as for a key, so
// that the database is closed and every changed index block reaches the disk; the signal then
// ends the process at exit. A second one of them ends it at once.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Signals the program's own writes bring (its output's reader went away, a write passed the
// file size limit): they stop the walk as the others do, and are ignored from then on, so
// that the writes still to come fail with a status instead of ending the process before the
// database is closed.
constexpr int kWriteStopSignals[] = {SIGPIPE, SIGXFSZ};
// Signals that end the process at once, after the terminal mode is put back.
constexpr int kRestoreSignals[] = {SIGQUIT, SIGABRT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

enum class InputKind { kTerminal, kPipe, kOther };

bool begun = false;
InputKind input = InputKind::kOther;  // what standard input is, seen once by host_console_begin
termios saved_mode;
// Set while the terminal is in the walk's mode; read by the signal handlers.
volatile sig_atomic_t mode_changed = 0;
// The stop signal that arrived, 0 = none.
volatile sig_atomic_t pending_stop = 0;
// Set by the first key test: from then on a stop signal ends the walk instead of the process.
// Before it (start-up, which may block on a file) there is nothing to close and the signal
// ends the process at once.
volatile sig_atomic_t walk_started = 0;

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

// Signals this layer handles (an ignored one stays ignored and is not on the list).
volatile sig_atomic_t handled[NSIG] = {};

// Restores the terminal and notes the stop; the stop signals' default actions come back, so
// that a second one, of any of them, ends the process at once.
void stop_on_signal(int signal_number) {
  if (!walk_started) {
    restore_on_signal(signal_number);
    return;
  }
  restore_mode();
  if (pending_stop == 0) pending_stop = signal_number;
  for (int stop : kStopSignals)
    if (handled[stop]) ::signal(stop, SIG_DFL);
  for (int stop : kWriteStopSignals)
    if (handled[stop]) ::signal(stop, SIG_IGN);
}

// At exit, after the database layer has closed everything: a noted stop signal ends the process
// as it would have without the graceful stop.
void raise_pending_stop() {
  if (pending_stop == 0) return;
  int signal_number = pending_stop;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// SA_RESTART: a write of progress lines that a signal interrupts goes on, so that no line of
// a mended record is lost (the C library would drop the buffer it was writing). A signal that
// ends the process ends it when its handler returns, whatever the process was waiting for.
void install_handler(int signal_number, void (*handler)(int)) {
  struct sigaction previous;
  if (::sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;  // an ignored signal stays ignored (nohup)
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(signal_number, &action, nullptr) == 0) handled[signal_number] = 1;
}

void install_signal_handlers(bool terminal) {
  for (int signal_number : kStopSignals) install_handler(signal_number, stop_on_signal);
  for (int signal_number : kWriteStopSignals) install_handler(signal_number, stop_on_signal);
  if (terminal)
    for (int signal_number : kRestoreSignals) install_handler(signal_number, restore_on_signal);
}

// A program started in the background (`fieldfix &`) may not change its terminal's mode (the
// change would stop it, SIGTTOU) and gets no keys from it: its input then counts as one that
// never has a key. A terminal that is not the controlling one has no foreground to ask for.
bool in_background_of_terminal() {
  const pid_t foreground = ::tcgetpgrp(kInput);
  return foreground != -1 && foreground != ::getpgrp();
}

InputKind input_kind() {
  struct stat info;
  if (::fstat(kInput, &info) != 0) return InputKind::kOther;
  if (S_ISFIFO(info.st_mode)) return InputKind::kPipe;
  if (S_ISCHR(info.st_mode) && ::isatty(kInput) && !in_background_of_terminal()) return InputKind::kTerminal;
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
  host_at_exit_last(raise_pending_stop);  // after every other exit function: the database closes first
  if (input != InputKind::kTerminal) {
    install_signal_handlers(false);
    return;
  }
  if (::tcgetattr(kInput, &saved_mode) != 0) return;

  termios walk_mode = saved_mode;
  walk_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  walk_mode.c_cc[VMIN] = 1;
  walk_mode.c_cc[VTIME] = 0;
  host_at_exit(host_console_restore);
  install_signal_handlers(true);
  mode_changed = 1;  // before the change: a signal arriving during it still restores
  if (::tcsetattr(kInput, TCSANOW, &walk_mode) != 0) mode_changed = 0;
}

void host_console_restore() { restore_mode(); }

bool host_key_waiting() {
  host_console_begin();
  walk_started = 1;
  if (pending_stop != 0) return true;
  switch (input) {
    case InputKind::kTerminal: return terminal_byte_ready();
    case InputKind::kPipe: return pipe_holds_bytes();
    case InputKind::kOther: return false;
  }
  return false;
}

}  // namespace vorsa
