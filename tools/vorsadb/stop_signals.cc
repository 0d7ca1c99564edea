/*
 * Swaps in a handler that merely notes the signal, and restores the earlier actions afterwards.
 * The state is shared by the whole file, so only one StopSignals object may live at a time. The
 * noted signal outlives the object, which lets end_by_stop_signal act on it later.
 */
#include "tools/vorsadb/stop_signals.h"

#include <csignal>
#include <iterator>

namespace vorsa::vorsadb {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The type a signal handler may portably write to.
volatile sig_atomic_t stop_received = 0;
struct sigaction replaced_actions[std::size(kStopSignals)];
bool replaced[std::size(kStopSignals)] = {};

void remember_stop(int signal_number) {
  if (stop_received == 0) stop_received = signal_number;
}

}  // namespace

StopSignals::StopSignals() {
  stop_received = 0;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    replaced[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &replaced_actions[i]) != 0) continue;
    // Read before anything is replaced, so an ignored signal is left alone and replaced[i] stays
    // false for the destructor.
    if (replaced_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = remember_stop;
    action.sa_flags = SA_RESTART;  // a write of the progress bar goes on rather than failing
    sigemptyset(&action.sa_mask);
    replaced[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (replaced[i]) ::sigaction(kStopSignals[i], &replaced_actions[i], nullptr);
    replaced[i] = false;
  }
}

int StopSignals::received() { return stop_received; }

void end_by_stop_signal() {
  const int signal_number = stop_received;
  if (signal_number == 0) return;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace vorsa::vorsadb
