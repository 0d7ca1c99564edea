// Running functions at normal process exit (return from main or exit()).
//
// The host layer keeps its own list of exit functions and hands one runner to the C library,
// so that a function registered again (db_init runs once per initialisation, and may run
// several times in one process) still runs only once.
//
// Invariants:
//   1. Each distinct function runs at most once per exit, the most recently registered first
//      (those registered to run last after all others).
//      Reason: shutdown steps such as closing every database must not repeat on a state they
//      have already freed. Enforced by: host_at_exit ignores a function already on the list.
#pragma once

namespace vorsa {

// Arranges for fn to run at normal process exit. Registering a function that is already
// registered changes nothing. False when the C library refuses to take the runner.
bool host_at_exit(void (*fn)());
// As host_at_exit, for a function that must run after every function registered with
// host_at_exit, whenever either was registered (the console's stop signal, raised once the
// database is closed); such functions run among themselves the most recently registered first.
bool host_at_exit_last(void (*fn)());

}  // namespace vorsa
