// The drive map: how the system's drive paths ("C:\BBS\FILES.DB") meet the host's files.
//
// VORSA_DRIVES holds entries L=HOSTDIR separated by ';' (for example "C=/srv/bbs;D=/mnt/cd").
// Without it, or where it does not name C, drive C: is the host root "/". A drive that is not
// mapped has no current directory and none of its paths can be opened.
//
// Current drive: the mapped drive whose host directory is the longest whole-component prefix
// of the working directory; C: when none is. Current directory of a drive, as the system
// reports it (no leading or trailing backslash, "" at the root): for the current drive the
// working directory below the drive's host directory, "/" written "\" and a-z upper-cased;
// for any other mapped drive its root.
//
// Opening a drive path: the drive gives the host directory; each component is looked up
// exactly first, else as the entry equal to it ignoring a-z case (several: the first in byte
// order). Nothing is created through the mapping.
#pragma once

#include <string>

namespace vorsa {

// Current drive number, 0 = A.
int host_current_drive();

// Current directory of a drive (1 = A, 0 = the current drive) into out, without leading or
// trailing backslash. False when the drive is not mapped or the directory is not below it.
bool host_current_directory(int drive, std::string* out);

// Maps a name to a host path: a drive path ("X:\..." with a mapped drive) through the drive
// map with case-insensitive component lookup; anything else is taken as a host path as it is.
// False when the drive is not mapped.
bool host_map_path(const char* name, std::string* host_path);

// Finds `name` in the host directory `dir`: exact first, else equal ignoring a-z case (the
// first such entry in byte order). The found entry's full host path in out; false if none.
bool host_find_entry(const std::string& dir, const std::string& name, std::string* out);

// Re-reads VORSA_DRIVES (tests change it while the process runs).
void host_reload_drive_map();

}  // namespace vorsa
