// Read caches below host file I/O: they let a descriptor be read with fewer system calls and
// change nothing else. Every write goes to the file at once (the caches never hold a change),
// every read and write still counts as one I/O call for the test switch, and what a read
// returns is always what the file holds.
//
// Two kinds, each asked for per descriptor (engine/platform/file_io.h):
//   - a read-ahead window for a data file, read in small pieces at scattered positions: a
//     read outside the window refills it with `bytes` from its position on, and one that
//     starts inside but runs past it, and is at least as long as the bytes before it there,
//     refills it from the same start through the read's end and `bytes` more (a long record,
//     read as its length word and then its body);
//   - kept blocks for an index file, read and written in whole blocks: the block cache offers
//     each block its pool lets go (clean, so equal to the file), up to `count` of them are
//     kept, and reading one of them again is a copy instead of a read. The copy stays after
//     it is read: most blocks go back unchanged when the pool lets them go again (the nodes a
//     search passes on its way down), and an offer that finds its block still kept copies
//     nothing. When room is needed, blocks that were never read back from here go first, the
//     least recently offered of them first.
// The cache owns its memory; host_close drops a descriptor's cache.
//
// Invariants:
//   1. A cached byte equals the file's byte at the same position. Reason: reads must not
//      see stale data. Enforced by: every host_write_at first passes through rc_before_write,
//      which drops the window and every kept block the write overlaps, in the caches of every
//      descriptor on the same file (known by its device and inode: a database opened under
//      two of its names reads one file through two descriptors); blocks are kept only
//      when offered, and the block cache offers only clean blocks whose bytes it read from the
//      file or wrote to it (not a block made anew and never written, nor one a failed step
//      changed and handed back unchanged). So a block offered while its copy is still kept
//      brings the very bytes the copy holds (no write came between), and the copy stays as
//      it is.
//   2. Only the process's own writes through host_write_at change a cached file while it is
//      open. Reason: the files are the engine's own. (A file changed behind the engine's back,
//      by another process, may be read stale until the cached bytes are replaced.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace vorsa {

// pread until n bytes, end of file or an error; retries interrupted transfers. The count read,
// or -1.
long rc_read_fully(int fd, off_t pos, char* out, std::size_t n);

// Serves a read through the descriptor's cache. -2 when the descriptor has none or the read
// is not one the cache takes; the caller then reads from the file.
long rc_read(int fd, std::int32_t pos, char* out, std::size_t n);

// Before a write of n bytes at pos: drops every cached byte the write overlaps.
void rc_before_write(int fd, std::int32_t pos, std::size_t n);
// Keeps a copy of the whole block at pos, which holds what the file holds there.
void rc_keep_block(int fd, std::int32_t pos, const char* bytes, std::size_t n);

void rc_drop(int fd);
bool rc_read_ahead(int fd, std::size_t bytes);
bool rc_keep_blocks(int fd, std::size_t block_size, std::size_t count);

}  // namespace vorsa
