// Creating a database: the data file header, an empty index file and the view definitions.
//
// A view definition is an entry of the catalogue in the database's one B-tree, laid out as
// the database layer reads it (engine/db/views.cc): the catalogue prefix 0x00, the view name
// and each key field name in key order, all NUL-terminated, with the view number as its
// record address. Views are numbered 1, 2, ... in the order they are given. The entries are inserted with the compare function the database layer opens its
// handles with, so that the layer finds them when it loads its views.
//
// Invariants kept for every database made here:
//   1. Field names are non-empty, hold no NUL and are distinct ignoring a-z case. Reason:
//      views name their key fields and the layer takes the first field of that name.
//   2. View names are distinct ignoring case, every key field exists, and there are at most
//      96 views. Reason: view numbers 65..90 and 97..122 order as the same letters in the
//      tree, so numbering from 1 must stop before 97.
//   3. Existing files are never overwritten; when creation fails part way, the files made by
//      this call are removed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorsa::vorsadb {

constexpr int kMaxViews = 96;
constexpr int kMinBlockSize = 128;
constexpr int kMaxBlockSize = 32767;

struct ViewOption {
  std::string name;
  std::vector<std::string> key_fields;
};

struct CreateRequest {
  std::string name;                    // database name, resolved as db_open resolves it
  std::vector<std::string> fields;
  std::int16_t block_size = 2048;
  std::vector<ViewOption> views;         // numbered 1, 2, ... in this order
};

// Splits "A,B,C" into its names; empty names are kept so that validation can refuse them.
std::vector<std::string> split_names(std::string_view list);

// Parses "VIEW=FIELD[,FIELD...]". False with a reason when there is no "=" or no view name.
bool parse_view_option(std::string_view text, ViewOption* view, std::string* error);

// The catalogue key of a view definition.
std::vector<std::uint8_t> catalogue_key(const ViewOption& view);

// Checks the request against the invariants above and the index's key limit. Changes nothing.
bool validate_create(const CreateRequest& request, std::string* error);

// Creates the database. Fails with a reason (and without leaving files behind) when the
// request is invalid, a file already exists, a file cannot be written or the engine refuses
// a view definition. Runs the engine itself: no other OpenDatabase may be alive.
bool create_database(const CreateRequest& request, std::string* error);

}  // namespace vorsa::vorsadb
