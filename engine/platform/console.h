// The console: the key-available test of the fixer's walk and the terminal mode it needs.
//
// What counts as a waiting key depends on what standard input is:
//   - a terminal: a byte can be read at once. For that the terminal is switched to
//     non-canonical, no-echo mode (typed keys arrive without Enter and are not shown) from
//     host_console_begin until host_console_restore, normal exit, or SIGQUIT, SIGABRT or
//     SIGPIPE (output to a reader that went away), each of which puts the saved mode back
//     before the process ends as the signal says;
//   - a pipe or FIFO: the pipe holds unread bytes;
//   - anything else (a regular file, /dev/null, a closed descriptor): never.
// A key is never read, so the test can be asked any number of times with the same answer.
//
// SIGINT, SIGTERM and SIGHUP (whatever standard input is) ask the program to stop. Once the
// key test has been asked (the walk runs), the terminal mode is put back at once and the key
// test answers yes from then on, so the walk ends as for a key and the database is closed with
// every changed block written; at exit the signal is raised again and ends the process as it
// says. A second such signal, or one that comes before the first key test, ends the process at
// once.
// What standard input is gets decided once, by host_console_begin, for the rest of the run.
//
// Invariants:
//   1. The terminal mode is changed at most once and, once changed, restored exactly to what
//      it was. Reason: the operator's shell must get its terminal back as it left it.
//      Enforced by: the saved mode is taken once by host_console_begin, and every exit path
//      (host_console_restore, the exit function and the signal handlers) writes that copy.
#pragma once

namespace vorsa {

// Prepares standard input for key tests (see above). Calling it again changes nothing.
void host_console_begin();

// Puts a terminal back into the mode saved by host_console_begin. Safe to call at any time
// and more than once; only the first call after a change does anything.
void host_console_restore();

// True when a key is waiting at the console. The key is not consumed. Starts the console
// mode with host_console_begin when that has not been done.
bool host_key_waiting();

}  // namespace vorsa
