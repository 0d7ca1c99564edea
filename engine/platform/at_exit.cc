#include "engine/platform/at_exit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vorsa {
namespace {

std::vector<void (*)()>& exit_functions() {
  static auto* functions = new std::vector<void (*)()>;  // never destroyed: used during exit
  return *functions;
}
bool runner_registered = false;

void run_exit_functions() {
  auto& functions = exit_functions();
  while (!functions.empty()) {
    void (*fn)() = functions.back();
    functions.pop_back();
    fn();
  }
}

}  // namespace

bool host_at_exit(void (*fn)()) {
  if (!runner_registered) {
    if (std::atexit(run_exit_functions) != 0) return false;
    runner_registered = true;
  }
  auto& functions = exit_functions();
  if (std::find(functions.begin(), functions.end(), fn) == functions.end()) functions.push_back(fn);
  return true;
}

}  // namespace vorsa
