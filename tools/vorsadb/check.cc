/*
 * Checks a database by reading its data file and its index separately and reporting where they
 * disagree. check_database opens the database, reads the slots of the data file and hands both to
 * a Checker, which files live records and holes by address. When the engine runs without an index,
 * the work turns to explaining why. Otherwise the structure of the tree is tested first, and only
 * a tree without findings is read entry by entry and compared in both directions, from entry to
 * slot and from slot to entry. Findings from all stages gather in one list, which print_check
 * turns into text and an exit status.
 */
#include "tools/vorsadb/check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <ostream>

#include "engine/db/db_internal.h"
#include "engine/index/index.h"
#include "engine/platform/ascii_case.h"
#include "tools/vorsadb/data_file.h"
#include "tools/vorsadb/database_files.h"

namespace vorsa::vorsadb {
namespace {

constexpr std::uint8_t kCataloguePrefix = 0x00;
constexpr std::uint8_t kAddressPrefix = 0xFE;  // free space by address: FE, address (4, big-endian)
constexpr std::uint8_t kSizePrefix = 0xFF;     // free space by size: FF, size (2, big-endian)
constexpr int kAddressKeyLength = 1 + 4;
constexpr int kSizeKeyLength = 1 + 2;
// The first byte of a key tells whose entry it is, so view numbers must stay below the free-space
// prefixes. Key bytes from 0x80 to 0xFD are reported as belonging to nothing.
constexpr int kMaxViewNumber = 127;
// Findings, every one of them spelled out, and their count.
class Findings {
 public:
  void add(const std::string& text) { lines_.push_back(text); }
  long total() const { return static_cast<long>(lines_.size()); }
  // Gives the lines away, so total() has to be read before this call; check_database keeps that
  // order on both of its paths that use a Checker.
  std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

// What the address means depends on the first key byte: the record for a view entry, the view
// number for a view definition, the hole's size for a free-space entry by address, and the hole's
// address for one by size.
struct Entry {
  std::vector<std::uint8_t> key;
  RecordAddress address;
};

std::string byte_at(std::int32_t a) { return "byte " + std::to_string(a); }

// The bytes 00 00 01 2C give 300. With n above 4 the leading bytes would be shifted out of the
// result.
std::uint32_t big_endian(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Every entry of the tree, in order, through a handle of our own. False when a step fails.
bool read_all_entries(const char* index_path, std::vector<Entry>* entries, std::string* error) {
  IndexHandle* h = ix_open(index_path, db_compare_keys);
  if (h == nullptr) {
    *error = "the index cannot be opened a second time (ix_error " + std::to_string(ix_error) + ")";
    return false;
  }
  // One byte more than a block, so a key length up to the block size passes the check below. With
  // blocks of 128 bytes the buffer has 129, and a length of 129 or more stops the walk.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(h->file->block_size) + 1);
  RecordAddress address = 0;
  int step;
  bool ok = true;
  while ((step = ix_next(h, &address)) == IX_ON_ENTRY) {
    std::uint16_t length = 0;
    if (ix_current_key_length(h, &length) != 1 || length >= buffer.size() ||
        ix_current_key(h, buffer.data(), static_cast<std::uint16_t>(buffer.size())) != 1) {
      ok = false;
      break;
    }
    // The key is copied by its length, not up to a NUL, because view keys hold a NUL after each
    // field and free-space keys may hold zero bytes anywhere.
    entries->push_back(Entry{{buffer.begin(), buffer.begin() + length}, address});
  }
  // Only reaching the end of the tree counts as success. After a failed step or an unreadable key
  // the list holds just the entries before it, so callers must not compare it with the data file.
  if (!ok || step != IX_AFTER_LAST) {
    *error = "walking the index failed (ix_error " + std::to_string(ix_error) + ", ix_cause " +
             std::to_string(ix_cause) + ")";
    ok = false;
  }
  ix_close(h);
  return ok;
}

// The key of one record in one view, as the layer builds it (a missing field ends the key).
std::vector<std::uint8_t> view_key(const View* view, const std::vector<std::string>& fields) {
  // For view number 2 over the fields size and name, a record with "100" and "file1" gives the
  // byte 02, then "100", a NUL, "file1" and a NUL.
  std::vector<std::uint8_t> key{static_cast<std::uint8_t>(view->number)};
  for (int i = 0; i < view->key_field_count; ++i) {
    auto f = static_cast<std::size_t>(view->field_map[i]);
    if (f >= fields.size()) break;
    key.insert(key.end(), fields[f].begin(), fields[f].end());
    key.push_back(0);
  }
  return key;
}

// Sets the slots of the data file against the entries of the index. The constructor fills the data
// file's side, and check_entries collects the index's side before comparing. The free-space maps
// are not cleared between calls, so a Checker serves for one call of check_entries. The Database
// must outlive it; the DataFile is needed only during construction.
class Checker {
 public:
  Checker(Database* db, const DataFile& data) : db_(db) {
    for (const Slot& s : data.slots) {
      // The sign of the length tells the kind of slot: 40 is a live record, -20 a hole stored in
      // the map as 20 bytes. A length of 0 counts as a hole of no bytes.
      if (s.length > 0) {
        bool complete = false;
        // A record with too few fields is reported but still kept, so its view entries are
        // compared too, with a key that ends at the missing field.
        records_[s.address] = record_fields(data, s, &complete);
        if (!complete)
          findings_.add("the record at " + byte_at(s.address) + " holds fewer than its " +
              std::to_string(data.field_count) + " fields");
      } else {
        holes_[s.address] = static_cast<std::int16_t>(-s.length);
      }
    }
  }

  Findings& findings() { return findings_; }
  long records() const { return static_cast<long>(records_.size()); }
  long holes() const { return static_cast<long>(holes_.size()); }

  // Sorts all entries by their first key byte before any comparison, because a missing or doubled
  // entry shows only when the whole list has been seen. The view lists hold pointers into
  // `entries`, which must therefore stay unchanged until the call returns.
  void check_entries(const std::vector<Entry>& entries) {
    std::map<int, std::vector<const Entry*>> by_view;
    for (const Entry& e : entries) {
      std::uint8_t prefix = e.key.empty() ? 0 : e.key[0];
      if (e.key.empty()) {
        findings_.add("an entry with an empty key (record address " + std::to_string(e.address) + ")");
      } else if (prefix == kCataloguePrefix) {
        // Read by the layer when it opened the database; checked through its views below.
      } else if (prefix <= kMaxViewNumber) {
        by_view[prefix].push_back(&e);
      } else if (prefix == kAddressPrefix) {
        address_entry(e);
      } else if (prefix == kSizePrefix) {
        size_entry(e);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", prefix);
        findings_.add(std::string("an entry begins with the byte ") + hex + ", which belongs to nothing");
      }
    }
    check_catalogue(by_view);
    // A view without entries gets an empty list here, so each record is reported as missing from
    // it. Number 0, the physical view, is passed over, and numbers out of range have already been
    // reported by check_catalogue.
    for (View* v = db_->views; v != nullptr; v = v->link)
      if (v->number > 0 && v->number <= kMaxViewNumber) check_view(v, by_view[v->number]);
    check_holes();
  }

 private:
  void check_catalogue(const std::map<int, std::vector<const Entry*>>& by_view) {
    std::map<int, const View*> numbers;
    for (View* v = db_->views; v != nullptr; v = v->link) {
      std::string name = "view \"" + std::string(v->name) + "\"";
      if (v->number < 0 || v->number > kMaxViewNumber)
        findings_.add(name + " has the number " + std::to_string(v->number) + ", outside 0..127");
      // The first view with a number keeps its place in the map, and each later one with the same
      // number is reported against it.
      auto [it, fresh] = numbers.emplace(v->number, v);
      if (!fresh)
        findings_.add(name + " and view \"" + it->second->name + "\" share the number " +
            std::to_string(v->number));
    }
    // Numbers 65..90 and 97..122 compare as the same letters, so their keys would interleave.
    for (const auto& [number, view] : numbers)
      if (number >= 'A' && number <= 'Z' && numbers.count(number + ('a' - 'A')))
        findings_.add("view \"" + std::string(view->name) + "\" (number " + std::to_string(number) +
            ") and view \"" + numbers[number + ('a' - 'A')]->name +
            "\" have numbers that order as the same letter");
    // Prefix 0 never reaches this map, so the physical view's number cannot turn up here.
    for (const auto& [number, list] : by_view)
      if (!numbers.count(number))
        findings_.add(std::to_string(list.size()) + " entries carry the view number " +
            std::to_string(number) + ", which no view has");
  }

  // Works in two passes: each entry must lead to a live record and carry that record's key, then
  // each live record must have been met at least once.
  void check_view(const View* v, const std::vector<const Entry*>& entries) {
    const std::string name = "view \"" + std::string(v->name) + "\"";
    std::map<RecordAddress, int> seen;
    for (const Entry* e : entries) {
      auto record = records_.find(e->address);
      if (record == records_.end()) {
        findings_.add(name + " has an entry for " + byte_at(e->address) +
            (holes_.count(e->address) ? ", which is a hole" : ", where no record starts"));
        continue;
      }
      // Testing for exactly 2 reports a repeated record once, even when it has three or more
      // entries.
      if (++seen[e->address] == 2)
        findings_.add(name + " holds the record at " + byte_at(e->address) + " more than once");
      // The comparison uses the index's own ordering instead of byte equality, so a key that
      // differs from the record only in the case of its letters is accepted.
      std::vector<std::uint8_t> expected = view_key(v, record->second);
      if (db_compare_keys(e->key.data(), static_cast<std::uint16_t>(e->key.size()), expected.data(),
                          static_cast<std::uint16_t>(expected.size())) != 0)
        findings_.add(name + "'s key for the record at " + byte_at(e->address) +
            " does not match the record's fields");
    }
    // A record whose entry has the wrong key was still counted as seen, so it is not reported as
    // missing as well.
    for (const auto& [address, fields] : records_)
      if (!seen.count(address))
        findings_.add("the record at " + byte_at(address) + " is missing from " + name);
  }

  // The key FE 00 00 01 2C with the address value 20 describes a hole of 20 bytes at byte 300. The
  // key length is tested first because four bytes are read after the prefix.
  void address_entry(const Entry& e) {
    if (e.key.size() != kAddressKeyLength) {
      findings_.add("a free-space entry by address has a key of " + std::to_string(e.key.size()) +
          " bytes instead of 5");
      return;
    }
    auto address = static_cast<RecordAddress>(big_endian(e.key.data() + 1, 4));
    if (!by_address_.emplace(address, e.address).second)
      findings_.add("the hole at " + byte_at(address) + " is listed by address more than once");
  }

  // The roles are swapped here: FF 00 14 with the address 300 describes that same hole of 20
  // bytes. Holes of equal size share a key, so the map is keyed by the hole's address, and only a
  // repeated address is a finding.
  void size_entry(const Entry& e) {
    if (e.key.size() != kSizeKeyLength) {
      findings_.add("a free-space entry by size has a key of " + std::to_string(e.key.size()) +
          " bytes instead of 3");
      return;
    }
    auto size = static_cast<std::int32_t>(big_endian(e.key.data() + 1, 2));
    if (!by_size_.emplace(e.address, size).second)
      findings_.add("the hole at " + byte_at(e.address) + " is listed by size more than once");
  }

  // What the data file holds at an address that a free-space entry calls a hole of `size`.
  std::string mismatch(RecordAddress address, std::int32_t size) const {
    if (records_.count(address)) return "a live record";
    auto hole = holes_.find(address);
    if (hole == holes_.end()) return "no slot start";
    if (hole->second != size) return "a hole of " + std::to_string(hole->second) + " bytes";
    return "";
  }

  // The first two loops look for entries that the data file contradicts, the third for holes that
  // lack an entry. The third tests only that the address is listed, since a wrong size has been
  // reported by the loops before it.
  void check_holes() {
    for (const auto& [address, size] : by_address_) {
      std::string found = mismatch(address, size);
      if (!found.empty())
        findings_.add("a free-space entry by address gives a hole of " + std::to_string(size) +
            " bytes at " + byte_at(address) + ", where the data file has " + found);
    }
    for (const auto& [address, size] : by_size_) {
      std::string found = mismatch(address, size);
      if (!found.empty())
        findings_.add("a free-space entry by size gives a hole of " + std::to_string(size) +
            " bytes at " + byte_at(address) + ", where the data file has " + found);
    }
    for (const auto& [address, size] : holes_) {
      if (!by_address_.count(address))
        findings_.add("the hole of " + std::to_string(size) + " bytes at " + byte_at(address) +
            " has no free-space entry by address");
      if (!by_size_.count(address))
        findings_.add("the hole of " + std::to_string(size) + " bytes at " + byte_at(address) +
            " has no free-space entry by size");
    }
  }

  Database* db_;
  Findings findings_;
  std::map<RecordAddress, std::vector<std::string>> records_;
  std::map<RecordAddress, std::int16_t> holes_;
  std::map<RecordAddress, std::int32_t> by_address_;  // hole address -> size the entry gives
  std::map<RecordAddress, std::int32_t> by_size_;     // hole address -> size the entry gives
};

// Why ix_open refused the index file, in the operator's words.
std::string open_failure_text() {
  // Reads the global ix_cause, so it has to be called straight after the failed ix_open, before
  // another index call can change it.
  switch (ix_cause) {
    case 2: return "the file cannot be opened or read";
    case 5: return "out of memory";
    case 6: return "its header block cannot be read";
    case 12: return "its header is damaged (the check word does not match the header)";
    case 13: return "its header gives a block size larger than the block size the engine was set up with";
    default:
      return "ix_error " + std::to_string(ix_error) + ", ix_cause " + std::to_string(ix_cause);
  }
}

// The view definitions of a sound tree against the data file: a key field the data file does
// not have, or a view number whose keys would fall among the catalogue's or the free space's
// entries, keeps the engine from using the index. Adds what it finds; false when it finds nothing.
bool explain_catalogue(const DatabasePaths& paths, const DataFile& data, Findings& findings) {
  std::vector<Entry> entries;
  std::string error;
  if (!read_all_entries(paths.index_path.c_str(), &entries, &error)) {
    // The failed walk is itself the explanation, so this counts as something found.
    findings.add(error);
    return true;
  }
  bool found = false;
  for (const Entry& e : entries) {
    if (e.key.empty() || e.key[0] != kCataloguePrefix) continue;
    // The view name and the key field names follow the prefix, each NUL-terminated; as the
    // layer reads them, the name may run to the key's end, a field name counts only with its NUL.
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 1; i < e.key.size(); ++i) {
      if (e.key[i] != 0) {
        part.push_back(static_cast<char>(e.key[i]));
      } else {
        parts.push_back(part);
        part.clear();
      }
    }
    // Happens when the key has no NUL at all, and makes parts[0] valid even for a key of just the
    // prefix. Text after the last NUL is otherwise dropped: "by", NUL, "size" without a closing
    // NUL yields only the view name.
    if (parts.empty()) parts.push_back(part);
    const std::string name = "view \"" + parts[0] + "\"";
    const auto number = static_cast<std::int16_t>(e.address);
    // Keys carry just the low byte of the view number. Number 256 would give prefix 00 and 510
    // would give FE, so testing the whole number would miss them.
    const int low = number & 0xFF;
    // Must come before the prefix test, which would otherwise report the physical view, as its low
    // byte equals the catalogue prefix.
    if (number == 0) continue;  // a physical view: its field list is not read
    if (low == kCataloguePrefix || low == kAddressPrefix || low == kSizePrefix) {
      findings.add(name + " has the number " + std::to_string(number) +
          ", whose keys would lie among the view definitions or the free-space entries");
      found = true;
      continue;
    }
    // Starts at 1 because parts[0] is the view's name.
    for (std::size_t f = 1; f < parts.size(); ++f) {
      auto same = [&](const std::string& field) { return equal_ignoring_ascii_case(field, parts[f]); };
      if (std::none_of(data.field_names.begin(), data.field_names.end(), same)) {
        findings.add(name + " names the key field \"" + parts[f] + "\", which the data file does not have");
        found = true;
      }
    }
  }
  return found;
}

// The engine opened the database without its index file. Says why, as far as the file shows
// it: it is missing, ix_open refuses it (its header), its tree is damaged (ix_check's findings),
// or a view definition cannot be used with this data file.
void explain_unusable_index(const DatabasePaths& paths, const DataFile& data, std::int16_t open_status,
                            Findings& findings) {
  const std::string consequence = "the database runs with its physical view only";
  if (!paths.index_exists) {
    findings.add("there is no index file " + paths.index_path + ", so " + consequence);
    return;
  }
  IndexHandle* h = ix_open(paths.index_path.c_str(), db_compare_keys);
  if (h == nullptr) {
    findings.add("the index file " + paths.index_path + " cannot be used (" + open_failure_text() + "), so " +
        consequence);
    return;
  }
  std::vector<std::string> tree = ix_check(h);
  ix_close(h);
  for (const auto& p : tree) findings.add("index: " + p);
  // The view definitions are examined only when ix_check found nothing, because reading them means
  // walking the tree. If they give no reason either, the text falls back on the status from
  // opening the database.
  const bool explained = !tree.empty() || explain_catalogue(paths, data, findings);
  const std::string why = explained ? "" : " (" + unusable_index_reason(open_status) + ")";
  findings.add("the index cannot be used" + why + ", so " + consequence +
      "; its views and free space were not compared with the data file");
}

}  // namespace

// The report has three early ends: a database that did not open leaves `opened` false and only
// open_error set, an unreadable data file gives a single finding with no counts, and a missing or
// refused index gives the counts with the explanation.
CheckReport check_database(const std::string& name) {
  CheckReport report;
  OpenDatabase db(name, Access::kLookOnly);
  if (db.get() == nullptr) {
    report.open_error = db.error();
    return report;
  }
  report.opened = true;
  DataFile data;
  std::string error;
  if (!read_data_file(db.paths().data_host, &data, &error)) {
    report.findings.push_back(error);
    report.problems = 1;
    return report;
  }
  Checker checker(db.get(), data);
  for (const auto& p : data.problems) checker.findings().add("data file: " + p);
  report.records = checker.records();
  report.holes = checker.holes();
  report.views = db.get()->view_count;
  // A null index_path means the engine opened the database without its index, so there is no tree
  // to check through db.
  if (db.get()->index_path == nullptr) {
    explain_unusable_index(db.paths(), data, db.open_status(), checker.findings());
    report.problems = checker.findings().total();
    report.findings = checker.findings().take();
    return report;
  }
  std::vector<std::string> tree = ix_check(db.get()->catalogue);
  for (const auto& p : tree) checker.findings().add("index: " + p);
  std::vector<Entry> entries;
  // A walk over a damaged tree could miss or repeat entries, and each would then show up as a
  // false finding about a view or a hole.
  if (!tree.empty()) {
    checker.findings().add("the views and the free space were not compared with the data file, "
        "because the index tree itself is damaged");
  } else if (!read_all_entries(db.get()->index_path, &entries, &error)) {
    checker.findings().add(error);
  } else {
    checker.check_entries(entries);
  }
  report.problems = checker.findings().total();
  report.findings = checker.findings().take();
  return report;
}

// Returns 0 for a database without findings, 1 for one with findings and 2 for one that could not
// be opened. The verdict rests on the findings list; `problems` only supplies the number printed.
int print_check(const std::string& name, const CheckReport& report, std::ostream& out, std::ostream& err) {
  if (!report.opened) {
    err << report.open_error << "\n";
    return 2;
  }
  for (const auto& f : report.findings) out << "  " << f << "\n";
  if (report.findings.empty()) {
    out << name << ": sound (" << report.records << " records, " << report.holes << " holes, " << report.views
        << " views)\n";
    return 0;
  }
  out << name << ": NOT sound, " << report.problems << (report.problems == 1 ? " problem\n" : " problems\n");
  return 1;
}

}  // namespace vorsa::vorsadb
