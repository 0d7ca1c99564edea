// The console: the key-available test of the fixer's walk and the terminal mode it needs.
//
// What counts as a waiting key depends on what standard input is:
//   - a terminal: a byte can be read at once. For that the terminal is switched to
//     non-canonical, no-echo mode (typed keys arrive without Enter and are not shown) from
//     host_console_begin until host_console_restore, normal exit, a stop signal (below), or
//     a signal that ends the process (SIGQUIT, SIGABRT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2,
//     SIGVTALRM, SIGPROF), which puts the saved mode back before the process ends as the
//     signal says;
//   - a pipe or FIFO: the pipe holds unread bytes;
//     While the program is in the background of its terminal (`fieldfix &`, or `bg` after
//     Ctrl-Z) the mode is left alone and no key waits. Ctrl-Z gives the shell the saved mode
//     for as long as the program is stopped; continued in the foreground (`fg`), the program
//     sets the walk's mode again;
//   - anything else (a regular file, /dev/null, a closed descriptor): never.
// A key is never read, so the test can be asked any number of times with the same answer.
//
// SIGINT, SIGTERM and SIGHUP (whatever standard input is) ask the program to stop, and so do
// SIGPIPE (the reader of its output went away: `fieldfix | head`) and SIGXFSZ (a write passed
// the file size limit). Once the key test has been asked (the walk runs), the terminal mode is
// put back at once and the key test answers yes from then on, so the walk ends as for a key
// and the database is closed with every changed block written; at exit, after every other exit
// function, the first such signal is raised again and ends the process as it says. From the
// first on, a second SIGINT, SIGTERM or SIGHUP ends the process at once, while SIGPIPE and
// SIGXFSZ are ignored (the writes still to come then fail with a status). A stop signal that
// comes before the first key test ends the process at once.
// What standard input is gets decided once, by host_console_begin, for the rest of the run.
//
// Invariants:
//   1. The terminal mode is changed only while the program is in the foreground, and restored
//      exactly to what it was whenever the program stops or ends. Reason: the operator's shell
//      must get its terminal back as it left it. Enforced by: the saved mode is taken once by
//      host_console_begin, and every exit path (host_console_restore, the exit function, the
//      signal handlers, Ctrl-Z) writes that copy; once given back for good, the walk's mode is
//      not set again.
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
