// Mapped reads: for bulk work, a file can be read through a shared, read-only mapping of it, so
// that a read is a copy from the system's cached pages of the file instead of a system call.
// Asked for process-wide (host_map_reads in engine/platform/file_io.h); it applies to the files
// opened afterwards. Nothing else changes: every write still goes to the file at once through
// the descriptor (and so into the pages the mapping shows), and every read still counts as one
// I/O call for the test switch.
//
// Invariants:
//   1. A mapped read covers only bytes below the file's known end: its size when it was opened,
//      raised by every byte written through the descriptor. Reason: touching a mapped page past
//      the file's end raises SIGBUS. Reads that reach past the known end go to the file, which
//      answers them as it always did (short, or 0 at its end).
//   2. A page that cannot be had (the file cut short behind the engine's back, the disk failing
//      to read it) fails that read with -1, as a failed pread does, and does not end the
//      process. Enforced by: a SIGBUS handler, installed when mapped reads are first asked for,
//      that returns to the copy that faulted; a SIGBUS raised anywhere else is handed to the
//      action that was in place before.
//   3. What a mapped read returns is what pread returns for the same bytes. Reason: the mapping
//      is shared, so it shows the same pages the descriptor's reads and writes go through.
// The mapping makes the file's pages count in the process's resident memory while it is mapped
// (pages the system caches anyway); a program with a memory bound (fieldfix) leaves it off.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorsa {

// Files opened from now on are (on) or are not (off) read through a mapping.
void mr_enable(bool on);

// After a successful open: maps the file when mapped reads are on. A file that cannot be
// mapped is read from the file as before.
void mr_attach(int fd);
// Before the descriptor is closed: drops its mapping.
void mr_detach(int fd);
// True when the descriptor's reads go through a mapping.
bool mr_mapped(int fd);

// Serves a read of n bytes at pos from the mapping: the count read (n), or -1 when a page could
// not be had. -2 when the descriptor has no mapping or the read reaches past the known end; the
// caller then reads from the file.
long mr_read(int fd, std::int32_t pos, char* out, std::size_t n);
// After n bytes were written through the descriptor at pos: raises the known end.
void mr_after_write(int fd, std::int32_t pos, std::size_t n);

}  // namespace vorsa
