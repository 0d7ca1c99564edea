// The fixer program from start-up to the end of its walk, as a function the tests can call:
// read the configuration, open the database, find the view "bbsfiles", grow the block pool,
// walk. Exit statuses (the program prints "\nExit code %d\n" for each but 0):
//
//   0  the walk ended: the view has no more records, or a key was pressed
//   1  "vorsa.cfg" does not exist in the current directory
//   2  "vorsa.cfg" exists but cannot be opened for reading
//   3  "vorsa.cfg" holds no whole record of 1452 bytes
//   7  the database cannot be opened (also: its path is longer than 45 characters)
//   8  the database has no view "bbsfiles"
//   9  the walk met a record it could not read or write back, or gave up on a failing index
//
// Every status but 0 comes with one plain-words line on the error stream naming the cause.
// The caller runs the exit sequence (db_shutdown, the exit message); the database stays open.
#pragma once

#include <cstdio>

namespace vorsa::fieldfix {

constexpr const char* kViewName = "bbsfiles";
constexpr int kExitNoDatabase = 7;
constexpr int kExitNoView = 8;

// Runs start-up and the walk; returns the exit status. Output lines on out, causes on err.
int run_fixer(std::FILE* out, std::FILE* err);

// The exit sequence: shuts the database layer down (closing and flushing the database) and,
// for a status other than 0, prints "\nExit code %d\n". A failed shutdown turns status 0 into
// 9, since mended records may not have reached the disk. Returns the final status.
int finish(int status, std::FILE* out, std::FILE* err);

}  // namespace vorsa::fieldfix
