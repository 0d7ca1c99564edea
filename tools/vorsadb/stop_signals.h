// Stop signals while an import adds records. Killed part way, the import would lose the index
// blocks still waiting in the engine's cache, and the database's index would no longer match
// its data file. So while a StopSignals object lives, SIGINT, SIGTERM and SIGHUP only ask the
// import to stop: it stops between two records, writes out what it holds and closes the
// database, and the program then ends by the same signal (end_by_stop_signal), as it would have.
//
// Invariants:
//   1. A stop signal that was ignored when the object was made stays ignored (nohup).
//   2. The actions the object replaced are put back when it goes, so a signal that arrives
//      after the records are added ends the program at once again.
#pragma once

namespace vorsa::vorsadb {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal received since the object was made, or 0.
  static int received();
};

// When a stop signal was received: ends the process by it, with its default action. Call it
// once everything is written out.
void end_by_stop_signal();

}  // namespace vorsa::vorsadb
