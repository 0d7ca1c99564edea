/*
 * Writes small databases, a data file with its index, and checks an open database by deriving from
 * the data file what its index should hold. The writer lays out the slots first, since their
 * offsets are the addresses in the index entries, then sorts the entries and writes the tree. The
 * checker goes the other way: it walks the slots, rebuilds the expected entries, reads the actual
 * ones through the engine and merges the two sorted lists. Both sides share the key helpers for
 * holes and the same compare function, so a change to a key layout here affects both.
 */
#include "engine/testing/test_database.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/db/db_internal.h"
#include "engine/platform/file_io.h"
#include "engine/testing/tree_writer.h"

namespace vorsa::testing {
namespace {

void put_u16(std::vector<unsigned char>& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<unsigned char>(v);
  bytes[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Index key under which a hole is found by its size. The high byte comes first, unlike in put_u16,
// so byte order agrees with numeric order: size 300 gives FF 01 2C.
std::vector<std::uint8_t> size_entry_key(int size) {
  return {0xFF, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
}

// Index key under which a hole is found by its place, again high byte first: address 1000 gives FE
// 00 00 03 E8.
std::vector<std::uint8_t> address_entry_key(RecordAddress address) {
  auto u = static_cast<std::uint32_t>(address);
  return {0xFE, static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
          static_cast<std::uint8_t>(u)};
}

std::string show_key(const std::vector<std::uint8_t>& key) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : key) {
    // The first byte is shown in hex even when printable, because it is a key's prefix or view
    // number and not text: 41 53 6D 00 prints as \x41Sm\x00.
    if (b >= 0x20 && b < 0x7F && out.size() > 0) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

// One index entry. For an address key of a hole, `address` carries the hole's size instead of a
// file position.
struct Entry {
  std::vector<std::uint8_t> key;
  RecordAddress address;
};

bool entry_less(const Entry& a, const Entry& b) {
  int c = db_compare_keys(a.key.data(), static_cast<std::uint16_t>(a.key.size()), b.key.data(),
                          static_cast<std::uint16_t>(b.key.size()));
  if (c != 0) return c < 0;
  // Records may share a key, so the address settles ties. Two entries match only when neither is
  // less than the other.
  return a.address < b.address;
}

// The whole data file of an open database, read through its descriptor.
std::vector<unsigned char> data_file_bytes(Database* db) {
  std::int32_t size = host_file_size(db->descriptor);
  if (size < 0) throw std::runtime_error("cannot measure the data file");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (host_read_at(db->descriptor, 0, bytes.data(), bytes.size()) != size)
    throw std::runtime_error("cannot read the data file");
  return bytes;
}

struct SlotWalk {
  std::vector<StoredRecord> records;
  std::vector<std::vector<std::uint8_t>> bodies;  // each record's body, for building keys
  std::vector<std::pair<RecordAddress, int>> holes;
  std::vector<std::string> problems;
};

// Follows the slots from the first record by their length words. A broken length leaves no way to
// find the next slot, so the walk then stops with one problem noted and keeps what it found
// before.
SlotWalk walk_slots(Database* db) {
  SlotWalk walk;
  std::vector<unsigned char> bytes = data_file_bytes(db);
  std::size_t at = static_cast<std::size_t>(db->first_record);
  while (at < bytes.size()) {
    if (at + 2 > bytes.size()) {
      walk.problems.push_back("slot at " + std::to_string(at) + " has no whole length word");
      break;
    }
    // The sign tells holes from records: bytes F6 FF read as -10, a hole with a body of 10 bytes,
    // and the next slot starts 12 bytes on.
    auto length = static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (length == 0) {
      walk.problems.push_back("slot length 0 at " + std::to_string(at) + " before the end of the file");
      break;
    }
    std::size_t body = static_cast<std::size_t>(length < 0 ? -length : length);
    if (at + 2 + body > bytes.size()) {
      walk.problems.push_back("slot at " + std::to_string(at) + " runs past the end of the file");
      break;
    }
    if (length < 0) {
      walk.holes.emplace_back(static_cast<RecordAddress>(at), static_cast<int>(body));
    } else {
      StoredRecord record{static_cast<RecordAddress>(at), {}};
      std::vector<std::uint8_t> text(bytes.begin() + static_cast<long>(at) + 2,
                                     bytes.begin() + static_cast<long>(at + 2 + body));
      std::size_t p = 0;
      // Stopping at the field count keeps spare bytes after the last value from being read as
      // another field. With two fields, the body Ann, 0, Bo, 0 moves p from 0 to 4 to 7. A value
      // without a closing zero runs to the end of the body, and p then passes the end and stops
      // the loop.
      while (static_cast<int>(record.fields.size()) < db->field_count && p < text.size()) {
        auto nul = std::find(text.begin() + static_cast<long>(p), text.end(), 0);
        record.fields.emplace_back(text.begin() + static_cast<long>(p), nul);
        p = static_cast<std::size_t>(nul - text.begin()) + 1;
      }
      walk.records.push_back(std::move(record));
    }
    at += 2 + body;
  }
  return walk;
}

// Every entry of the tree except the catalogue, in tree order, through a fresh handle.
std::vector<Entry> index_entries(Database* db, std::vector<std::string>* problems) {
  std::vector<Entry> entries;
  IndexHandle* handle = ix_open(db->index_path, db_compare_keys);
  if (handle == nullptr) {
    problems->push_back("cannot open the index file");
    return entries;
  }
  RecordAddress address = 0;
  int step;
  while ((step = ix_next(handle, &address)) == 1) {
    std::uint16_t length = 0;
    ix_current_key_length(handle, &length);
    std::vector<std::uint8_t> key(length);
    if (length > 0) ix_current_key(handle, key.data(), length);
    // Catalogue keys start with 0, so they are left out here and check_database does not compare
    // them.
    if (!key.empty() && key[0] == 0x00) continue;
    entries.push_back({std::move(key), address});
  }
  // Running off the last entry is the normal end of the walk; any other result means that the
  // entries gathered may be incomplete.
  if (step != IX_AFTER_LAST) problems->push_back("walking the index failed: " + std::to_string(step));
  for (const std::string& problem : ix_check(handle)) problems->push_back("index: " + problem);
  ix_close(handle);
  return entries;
}

}  // namespace

TestSlot record_slot(std::vector<std::string> fields, int spare) { return TestSlot{std::move(fields), spare, 0}; }

// Only a size above 0 marks a hole; with 0 the slot would be written as a record without fields.
TestSlot hole_slot(int size) { return TestSlot{{}, 0, size}; }

// A zero byte, the view's name, then its field names, each name closed by a zero. The view's
// number is not in the key; the writer stores it as the entry's address.
std::vector<std::uint8_t> catalogue_key(const ViewDefinition& view) {
  std::string key(1, '\0');
  key += view.name;
  key += '\0';
  for (const std::string& field : view.fields) {
    key += field;
    key += '\0';
  }
  return {key.begin(), key.end()};
}

// The low byte of the view number, then each value closed by a zero: view 2 with Ann and Bo gives
// 02 41 6E 6E 00 42 6F 00.
std::vector<std::uint8_t> view_key(std::int16_t number, const std::vector<std::string>& values) {
  std::vector<std::uint8_t> key{static_cast<std::uint8_t>(number & 0xFF)};
  for (const std::string& value : values) {
    key.insert(key.end(), value.begin(), value.end());
    key.push_back(0);
  }
  return key;
}

std::vector<unsigned char> data_file_header(const std::vector<std::string>& fields) {
  std::vector<unsigned char> bytes(4);
  for (const std::string& name : fields) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
  }
  // Both words are filled in last, once the names are laid out, and the length leaves out these
  // first 4 bytes. Fields ID and NAME take 3 + 5 bytes, so the words are 8 and 2 and the first
  // slot starts at offset 12.
  put_u16(bytes, 0, static_cast<std::uint16_t>(bytes.size() - 4));
  put_u16(bytes, 2, static_cast<std::uint16_t>(fields.size()));
  return bytes;
}

TestDatabaseFiles write_test_database(const TempDir& dir, const std::string& base, const TestDatabaseLayout& layout) {
  TestDatabaseFiles files;
  files.data_path = dir.file(base + ".DB");
  files.index_path = dir.file(base + ".IDX");

  std::vector<unsigned char> data = data_file_header(layout.fields);
  std::vector<TreeEntry> entries;
  for (const ViewDefinition& view : layout.views)
    entries.push_back(TreeEntry{catalogue_key(view), static_cast<RecordAddress>(view.number)});

  for (const TestSlot& slot : layout.slots) {
    auto address = static_cast<RecordAddress>(data.size());
    // One address per slot in layout order, holes included, so a test can use a slot's index to
    // find it.
    files.addresses.push_back(address);
    std::size_t at = data.size();
    data.resize(at + 2);
    if (slot.hole_size > 0) {
      // Stored negative to mark a hole: size 20 becomes -20, bytes EC FF.
      put_u16(data, at, static_cast<std::uint16_t>(-slot.hole_size));
      data.resize(data.size() + static_cast<std::size_t>(slot.hole_size), 0xEE);
      // Each hole needs two entries, one leading from size to address and one from address to
      // size; check_database expects both.
      entries.push_back(TreeEntry{size_entry_key(slot.hole_size), address});
      entries.push_back(TreeEntry{address_entry_key(address), slot.hole_size});
      continue;
    }
    for (const std::string& value : slot.fields) {
      data.insert(data.end(), value.begin(), value.end());
      data.push_back(0);
    }
    data.resize(data.size() + static_cast<std::size_t>(slot.spare), 0xEE);
    // The body's size is known only now, spare bytes included: Ann and Bo with 5 spare give 4 + 3
    // + 5 = 12.
    put_u16(data, at, static_cast<std::uint16_t>(data.size() - at - 2));
    for (const ViewDefinition& view : layout.views) {
      // Keys of a view numbered 0 would start with the catalogue's prefix, so such a view gets
      // only its catalogue entry.
      if (view.number == 0) continue;
      std::vector<std::string> values;
      for (const std::string& field : view.fields) {
        auto it = std::find(layout.fields.begin(), layout.fields.end(), field);
        if (it == layout.fields.end()) break;  // a view naming a missing field gets no keys
        auto i = static_cast<std::size_t>(it - layout.fields.begin());
        if (i >= slot.fields.size()) break;  // the key ends at the first missing field
        values.push_back(slot.fields[i]);
      }
      entries.push_back(TreeEntry{view_key(view.number, values), address});
    }
  }

  std::ofstream out(files.data_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + files.data_path);
  out.close();

  // Entries were gathered slot by slot, so they must be put in key order, by the same compare
  // function the tree is given and is later opened with.
  sort_entries(entries, db_compare_keys);
  TreeShape shape;
  shape.block_size = layout.block_size;
  shape.compare = db_compare_keys;
  write_tree(files.index_path, entries, shape);
  return files;
}

// This and the next two functions each walk the file afresh, so they show its state at the time of
// the call. None of them looks at the index.
std::vector<StoredRecord> stored_records(Database* db) { return walk_slots(db).records; }

std::vector<std::pair<RecordAddress, int>> stored_holes(Database* db) { return walk_slots(db).holes; }

std::vector<std::string> slot_chain_problems(Database* db) { return walk_slots(db).problems; }

// An empty result means that the slot chain is whole, the index passed its own check and its
// entries match the data file one for one, catalogue aside.
std::vector<std::string> check_database(Database* db) {
  SlotWalk walk = walk_slots(db);
  std::vector<std::string> problems = walk.problems;

  std::vector<Entry> expected;
  std::vector<std::uint8_t> buffer(db_layer.key_buffer_size + 1u);
  for (const StoredRecord& record : walk.records) {
    // Fields the record lacks stay null, as does the extra element at the end. The pointers borrow
    // from the strings in `walk`, which must stay unchanged while keys are built.
    std::vector<char*> fields(static_cast<std::size_t>(db->field_count) + 1, nullptr);
    for (std::size_t i = 0; i < record.fields.size(); ++i) fields[i] = const_cast<char*>(record.fields[i].c_str());
    for (View* view = db->views; view != nullptr; view = view->link) {
      if (view->number == 0) continue;
      int length = db_build_view_key(view, fields.data(), buffer.data(), static_cast<int>(buffer.size()));
      // No entry is expected for a key that cannot be built, so one found in the index is reported
      // as well.
      if (length < 0) {
        problems.push_back("record at " + std::to_string(record.address) + " has a key too long for view " +
                           view->name);
        continue;
      }
      expected.push_back({std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length), record.address});
    }
  }
  for (const auto& [address, size] : walk.holes) {
    expected.push_back({size_entry_key(size), address});
    expected.push_back({address_entry_key(address), size});
  }
  // The merge below relies on this order. An index entry out of place therefore shows up as both
  // missing and not expected.
  std::stable_sort(expected.begin(), expected.end(), entry_less);

  std::vector<Entry> actual = index_entries(db, &problems);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < expected.size() || j < actual.size()) {
    // For one key, expected addresses 4 and 9 against actual 4 and 12 give a match, then 9
    // missing, then 12 not expected. Testing for the end of each list first keeps the comparisons
    // from reading past it.
    if (j == actual.size() || (i < expected.size() && entry_less(expected[i], actual[j]))) {
      problems.push_back("missing from the index: " + show_key(expected[i].key) + " @" +
                         std::to_string(expected[i].address));
      ++i;
    } else if (i == expected.size() || entry_less(actual[j], expected[i])) {
      problems.push_back("not expected in the index: " + show_key(actual[j].key) + " @" +
                         std::to_string(actual[j].address));
      ++j;
    } else {
      // Each match uses up one entry on both sides, so an entry stored twice in the index leaves
      // its second copy to be reported.
      ++i;
      ++j;
    }
  }
  return problems;
}

}  // namespace vorsa::testing
