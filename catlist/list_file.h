// The list file catlist writes.
//
// A list is opened empty, as a file opened for writing is truncated, and holds exactly the list
// once the run is over. An existing list is written over in place instead of being emptied when
// it is opened, and is cut to the bytes written when the list is closed: an operator makes the
// list again and again over the last one, and emptying a file of a hundred megabytes first costs
// the system the freeing of all its pages and blocks, and the writing then their allocation
// anew: about a third of a run's time on a catalogue of 200 MB.
//
// Invariants:
//   1. After close_list() succeeds the file holds exactly the bytes written to it, whatever it
//      held before. Enforced by: the file is cut at the write position.
//   2. The catalogue is never read from a file being written over: when the list is the
//      catalogue's own file, it is emptied when it is opened, as truncation would have done.
//      Enforced by: open_list() compares the two files' device and inode.
//   3. A list that is not a regular file (a pipe, a terminal, /dev/null) is only written, as
//      truncation would not touch it either.
//   4. A run ended by a signal (SIGINT, SIGTERM, SIGHUP, SIGXFSZ) leaves the list as far as
//      it was written, with nothing of the old list behind it, as a list emptied when opened
//      would hold. Enforced by: from open_list() to close_list() those signals cut the file at its
//      write position before they end the process; one that is ignored stays ignored.
#pragma once

namespace vorsa {

// Opens (creating it if need be) the list at `path` for writing, to be written from its start.
// `catalogue` is the open catalogue. Returns the descriptor, or -1 when the file cannot be
// opened or the catalogue's own file cannot be emptied.
int open_list(const char* path, int catalogue);

// Cuts a regular list file at its write position, dropping what an earlier list left behind it,
// and closes it. False when either fails.
bool close_list(int list);

}  // namespace vorsa
