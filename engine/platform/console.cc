#include "engine/platform/console.h"

#include <errno.h>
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
termios walk_mode;
// Set while the walk wants its mode on the terminal: from host_console_begin until the mode is
// given back for good (host_console_restore, a stop signal, a signal that ends the process).
volatile sig_atomic_t mode_wanted = 0;
// Set while the terminal is in the walk's mode; read by the signal handlers.
volatile sig_atomic_t mode_changed = 0;
// Set while the program's process group is the terminal's foreground: only then does it change
// the terminal's mode or take typed bytes for a key. Updated whenever the program continues
// after a stop (`fg` and `bg` both continue it).
volatile sig_atomic_t in_foreground = 0;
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

// Gives the terminal its mode back for the rest of the run.
void give_mode_back() {
  mode_wanted = 0;
  restore_mode();
}

// Puts the walk's mode on the terminal when the walk wants it and the program is in the
// foreground. Set again even when it was set before: a shell may have put its own mode back
// while the program was stopped.
void apply_walk_mode() {
  if (!mode_wanted || !in_foreground) return;
  mode_changed = 1;  // before the change: a signal arriving during it still restores
  if (::tcsetattr(kInput, TCSANOW, &walk_mode) != 0) mode_changed = 0;
}

// Restores the terminal, then lets the signal do what it would have done without us: the
// default action is put back and the signal raised again; it arrives when the handler returns.
void restore_on_signal(int signal_number) {
  give_mode_back();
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
  const int saved_errno = errno;
  give_mode_back();
  if (pending_stop == 0) pending_stop = signal_number;
  for (int stop : kStopSignals)
    if (handled[stop]) ::signal(stop, SIG_DFL);
  for (int stop : kWriteStopSignals)
    if (handled[stop]) ::signal(stop, SIG_IGN);
  errno = saved_errno;
}

// At exit, after the database layer has closed everything: a noted stop signal ends the process
// as it would have without the graceful stop.
void raise_pending_stop() {
  if (pending_stop == 0) return;
  int signal_number = pending_stop;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A program in the background of its terminal (`fieldfix &`, or `bg` after Ctrl-Z) may not
// change the terminal's mode (the change would stop it, SIGTTOU), and what is typed there is
// meant for the shell, not for it. A terminal that is not the controlling one has no
// foreground to ask for: the program counts as in its foreground.
bool terminal_foreground() {
  const pid_t foreground = ::tcgetpgrp(kInput);
  return foreground == -1 || foreground == ::getpgrp();
}

// The program was continued, in the foreground (`fg`) or the background (`bg`).
// Continued in the background, the terminal is the shell's: the program leaves its mode as it
// finds it, now and at exit (a shell puts its own mode back when a job stops, and another
// program may have the foreground by then).
void resume_on_signal(int) {
  const int saved_errno = errno;
  in_foreground = terminal_foreground();
  if (in_foreground) {
    apply_walk_mode();
  } else {
    mode_changed = 0;
  }
  errno = saved_errno;
}

// SA_RESTART: a write of progress lines that a signal interrupts goes on, so that no line of
// a mended record is lost (the C library would drop the buffer it was writing). A signal that
// ends the process ends it when its handler returns, whatever the process was waiting for.
// The job-control handlers hold the other signals back while they change the terminal's mode,
// so that a mode given back for good is not set again behind a stop signal's back.
void install_handler(int signal_number, void (*handler)(int), bool hold_others = false) {
  struct sigaction previous;
  if (::sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;  // an ignored signal stays ignored (nohup)
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (hold_others) {
    for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
    for (int other : kWriteStopSignals) sigaddset(&action.sa_mask, other);
    for (int other : kRestoreSignals) sigaddset(&action.sa_mask, other);
  }
  if (::sigaction(signal_number, &action, nullptr) == 0) handled[signal_number] = 1;
}

// Ctrl-Z (SIGTSTP): the shell gets its terminal mode back while the program is stopped. The
// default action is put back and the signal, held while its handler runs, let through: the
// program stops inside the handler and goes on from there when it is continued (SIGCONT sets
// the walk's mode again if it continues in the foreground).
void suspend_on_signal(int signal_number) {
  const int saved_errno = errno;
  restore_mode();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &suspend, nullptr);  // stops here until continued
  install_handler(signal_number, suspend_on_signal, true);
  errno = saved_errno;
}

void install_signal_handlers(bool terminal) {
  for (int signal_number : kStopSignals) install_handler(signal_number, stop_on_signal);
  for (int signal_number : kWriteStopSignals) install_handler(signal_number, stop_on_signal);
  if (!terminal) return;
  for (int signal_number : kRestoreSignals) install_handler(signal_number, restore_on_signal);
  install_handler(SIGTSTP, suspend_on_signal, true);
  install_handler(SIGCONT, resume_on_signal, true);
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
  host_at_exit_last(raise_pending_stop);  // after every other exit function: the database closes first
  if (input != InputKind::kTerminal) {
    install_signal_handlers(false);
    return;
  }
  if (::tcgetattr(kInput, &saved_mode) != 0) {
    input = InputKind::kOther;  // a terminal whose mode cannot be read: no key, as a file
    install_signal_handlers(false);
    return;
  }
  walk_mode = saved_mode;
  walk_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  walk_mode.c_cc[VMIN] = 1;
  walk_mode.c_cc[VTIME] = 0;
  host_at_exit(host_console_restore);
  in_foreground = terminal_foreground();
  mode_wanted = 1;
  install_signal_handlers(true);
  apply_walk_mode();
}

void host_console_restore() { give_mode_back(); }

bool host_key_waiting() {
  host_console_begin();
  walk_started = 1;
  if (pending_stop != 0) return true;
  switch (input) {
    case InputKind::kTerminal: return in_foreground && terminal_byte_ready();
    case InputKind::kPipe: return pipe_holds_bytes();
    case InputKind::kOther: return false;
  }
  return false;
}

}  // namespace vorsa
