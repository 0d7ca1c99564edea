// Host file access for data and index files: descriptors with positioned reads and writes.
//
// This is the one place where the engine touches the host's files. Names are either resolved
// drive paths in the system's own form ("C:\BBS\FILES.DB"), which are mapped to host paths
// through the drive map (engine/platform/drives.h), or plain host paths, used as they are.
// Files are opened for reading and writing (for reading only while a tool that only looks at a
// database asks for that, host_open_read_only), in binary, and are never created here; reads
// leave a file's access time alone where the host allows it (Linux, for the file's owner).
//
// A test-only switch makes the k-th I/O call (open, read, write, seek or close) fail, so that
// tests can walk every failure point of an operation.
//
// Invariants:
//   1. No call creates, truncates or renames a file. Reason: a database's files are made by
//      the operator's tools, never by the engine. Enforced by: host_open passes no O_CREAT.
//   2. A read or write reports exactly the bytes it moved; short transfers are not retried
//      past end of file. Reason: callers compare the count with what they asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorsa {

// Opens an existing file for reading and writing. Returns the descriptor, or -1 (also for no
// name at all). The descriptor is never 0, 1 or 2, even when the program was started with a
// standard stream closed: the program's own output must not go into a database file.
int host_open(const char* name);

// While on, host_open opens files for reading only: a tool that inspects a database (vorsadb
// check, export, views) can then work on files it may not write, and leaves them untouched.
// Writes through such a descriptor fail (-1) as the host refuses them. Off by default.
void host_open_read_only(bool on);

// Closes a descriptor. Returns 0, or -1.
int host_close(int fd);

// Reads up to n bytes at absolute position pos. Returns the count read (0 at end of file),
// or -1 on failure (also for a negative position).
long host_read_at(int fd, std::int32_t pos, void* buffer, std::size_t n);

// Writes n bytes at absolute position pos. Returns the count written, or -1.
long host_write_at(int fd, std::int32_t pos, const void* buffer, std::size_t n);

// The length of the file in bytes (a seek to its end), or -1.
std::int32_t host_file_size(int fd);

// Read caches (engine/platform/read_cache.h): fewer system calls for the same reads, nothing
// else changes. Each replaces the descriptor's earlier cache; host_close drops it. False when
// its memory cannot be had; reads then go to the file each time.
// A data file read in small pieces at scattered positions: a read outside the window fetches
// `bytes` from its position on, a long one that starts inside it but runs past it (a record's
// body behind its length word) refills it from the same start through its own end and `bytes`
// more, and later reads inside the window are copied from it.
bool host_read_ahead(int fd, std::size_t bytes);
// An index file read and written in whole blocks: up to `count` blocks offered with
// host_keep_block are kept (those read back before outlast those that were not), and reading
// one of them again is a copy.
bool host_keep_blocks(int fd, std::size_t block_size, std::size_t count);
// Offers a copy of the block of n bytes at pos, which the caller guarantees holds what the
// file holds there (a clean block). Not an I/O call; does nothing unless the descriptor keeps
// blocks of that size.
void host_keep_block(int fd, std::int32_t pos, const void* bytes, std::size_t n);

// Mapped files (engine/platform/mapped_files.h), for bulk work: files opened after
// host_map_files(true) are read and written through a shared mapping, a copy instead of a
// system call for every transfer within the bytes the file holds; nothing else changes. The
// file's pages then count in the process's resident memory, so a program with a memory bound
// leaves it off (the default). host_file_mapped tells whether a descriptor is mapped.
void host_map_files(bool on);
bool host_file_mapped(int fd);

// Test switch: after host_fail_io_at(k) with k >= 1, the k-th following I/O call fails (and
// only that one); 0 turns the switch off. host_io_calls() counts calls since the last
// host_fail_io_at or host_reset_io_count.
void host_fail_io_at(long k);
// The descriptor of the call the switch made fail since host_fail_io_at: -1 when none has
// failed yet, or when the failed call was an open.
int host_failed_io_descriptor();
long host_io_calls();
void host_reset_io_count();

}  // namespace vorsa
