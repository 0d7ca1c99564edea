/*
 * Keeps two lists of exit functions behind one atexit runner, which empties the ordinary list
 * before the last one, each from the back.
 */
#include "engine/platform/at_exit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vorsa {
namespace {

using ExitList = std::vector<void (*)()>;

ExitList& exit_functions() {
  static auto* functions = new ExitList;  // never destroyed: used during exit
  return *functions;
}
ExitList& last_exit_functions() {
  static auto* functions = new ExitList;
  return *functions;
}
bool runner_registered = false;

void run_list(ExitList& functions) {
  while (!functions.empty()) {
    // Copied and removed before the call, so fn may add to this list while it runs; the loop then
    // runs the addition next.
    void (*fn)() = functions.back();
    functions.pop_back();
    fn();
  }
}

void run_exit_functions() {
  run_list(exit_functions());
  run_list(last_exit_functions());
}

bool register_in(ExitList& functions, void (*fn)()) {
  if (!runner_registered) {
    // On failure fn is not listed and the flag stays false, so a later registration tries again.
    if (std::atexit(run_exit_functions) != 0) return false;
    runner_registered = true;
  }
  // A repeat keeps its first place: a, b, a runs as b, a.
  if (std::find(functions.begin(), functions.end(), fn) == functions.end()) functions.push_back(fn);
  return true;
}

}  // namespace

bool host_at_exit(void (*fn)()) { return register_in(exit_functions(), fn); }

bool host_at_exit_last(void (*fn)()) { return register_in(last_exit_functions(), fn); }

}  // namespace vorsa
