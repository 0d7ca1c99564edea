// Mapped files: for bulk work, a data or index file can be read and written through a shared
// mapping of it, so that a transfer is a copy to or from the system's cached pages of the file
// instead of a system call. Asked for process-wide (host_map_files in
// engine/platform/file_io.h); it applies to the files opened afterwards. Nothing else changes: a
// write lands in the file's pages at once, as a pwrite does (every other reader of the file sees
// it, and it outlives the process), a write that grows the file still goes through the
// descriptor, and every transfer still counts as one I/O call for the test switch.
//
// Invariants:
//   1. A mapped transfer covers only bytes below the file's known end: its size when it was
//      opened, raised by every byte written through the descriptor. Reason: touching a mapped
//      page past the file's end raises SIGBUS. Transfers that reach past the known end go
//      through the descriptor, which answers them as it always did (a short read or 0 at the
//      end of the file, a write that grows it).
//   2. A page that cannot be had (the file cut short behind the engine's back, the disk failing
//      to read a page, no room left for a page of a sparse file) fails that transfer with -1,
//      as a failed pread or pwrite does, and does not end the process. Enforced by: a SIGBUS
//      handler, installed when mapped files are first asked for, that returns to the copy that
//      faulted; a SIGBUS raised anywhere else is handed to the action that was in place before.
//   3. What a mapped read returns is what pread returns for the same bytes, and a mapped write
//      leaves the file as pwrite does. Reason: the mapping is shared, so it is the very pages
//      the descriptor's reads and writes go through.
// The mapping makes the file's pages count in the process's resident memory while it is mapped
// (pages the system caches anyway); a program with a memory bound (fieldfix) leaves it off. A
// file's modification time is stamped at the first write to each page after the system has
// saved it, not at every write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorsa {

// Files opened from now on are (on) or are not (off) mapped.
void mf_enable(bool on);

// After a successful open: maps the file when mapped files are on. A file that cannot be
// mapped is read and written through the descriptor as before.
void mf_attach(int fd);
// Before the descriptor is closed: drops its mapping.
void mf_detach(int fd);
// True when the descriptor's transfers go through a mapping.
bool mf_mapped(int fd);

// Serves a read of n bytes at pos from the mapping: the count read (n), or -1 when a page could
// not be had. -2 when the descriptor has no mapping or the read reaches past the known end; the
// caller then reads through the descriptor.
long mf_read(int fd, std::int32_t pos, char* out, std::size_t n);
// Serves a write of n bytes at pos through the mapping, as mf_read serves a read: n, -1 or -2.
// A descriptor open for reading only is mapped for reading only; its writes get -2 and go to
// the descriptor, which refuses them.
long mf_write(int fd, std::int32_t pos, const char* in, std::size_t n);
// After n bytes were written through the descriptor at pos: raises the known end.
void mf_after_write(int fd, std::int32_t pos, std::size_t n);

}  // namespace vorsa
