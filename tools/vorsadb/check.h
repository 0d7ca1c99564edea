// Checking a whole database: the index tree, the catalogue, every view's keys against the
// records, the free-space entries against the holes, and the data file's slot chain.
//
// Rules checked, in the order they are reported:
//   1. The data file's header and slot chain: the names the header promises are there, and no
//      more; every slot lies inside the file; no slot length is 0 before the end of the file,
//      nor -32768 (a hole holds at most 32767 bytes).
//   2. The index can be opened and its tree is sound (ix_check). When it is not, rules 3 to 5
//      are not tried: walking a damaged tree proves nothing.
//   3. Catalogue: view numbers are distinct, lie in 1..127 (0 for a physical view), and no two
//      views use numbers that order as the same letter; no entry carries a view number that no
//      view defines, and no entry has a first byte outside the known ranges.
//   4. Every indexed view holds exactly one entry per live record, at that record's address,
//      whose key equals (in the view's order) the key built from the record's fields.
//   5. Every hole has exactly one size entry and one address entry that agree with its slot,
//      and every free-space entry describes a hole.
// Each broken rule is one finding in plain words, and every finding is printed.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vorsa::vorsadb {

struct CheckReport {
  bool opened = false;                // false: the database could not be opened at all
  std::string open_error;
  std::vector<std::string> findings;  // empty when the database is sound
  long problems = 0;                  // every problem found
  long records = 0;
  long holes = 0;
  long views = 0;
};

// Checks the database. Changes nothing in it: its files are opened for reading only, so they
// may be files the operator cannot write. Runs the engine itself (no other OpenDatabase may be
// alive).
CheckReport check_database(const std::string& name);

// Prints the report. Returns 0 when sound, 1 when not, 2 when the database cannot be opened.
int print_check(const std::string& name, const CheckReport& report, std::ostream& out, std::ostream& err);

}  // namespace vorsa::vorsadb
