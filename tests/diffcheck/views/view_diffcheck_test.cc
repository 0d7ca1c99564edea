// View cursors under adds, updates and deletes against a model of the database kept from the
// rules of the cursor operations and the record operations alone: the live records by address,
// the one key order of the tree (catalogue entries, then each indexed view's keys: the default
// compare, letters folded to upper case, a shorter key first, then the record address), one
// cursor per indexed view's handle standing on an entry of that order (or before the first, or
// past every view key), and per view its state and, for a physical view, its position.
//
// Random runs: adds (through an indexed view, the physical view or none), updates (equal,
// case-only changes, shorter, longer so that the record moves, key fields changed or kept) and
// deletes through one view while the others stand anywhere, and walks with db_first, db_next
// and db_prev, and now and then a walk that updates each record, steps back and steps on. A
// second physical view shows that every physical view moves. After every call the result, db_error, every view's state, the record under
// every view on a record and the entry under every indexed view's handle are compared with the
// model. Addresses of new and moved records are taken from the data file.
//
// VIEWDIFF_STEPS (calls per run, default 1500) and VIEWDIFF_SEEDS (runs per block size,
// default 4).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "engine/index/index.h"
#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "engine/testing/test_database.h"

namespace vorsa {
namespace {

using Key = std::vector<std::uint8_t>;
using Fields = std::vector<std::string>;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::atoi(v);
}

std::uint8_t fold(std::uint8_t b) { return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 32) : b; }

int compare_keys(const Key& a, const Key& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

struct Entry {
  Key key;
  RecordAddress address;
};

bool entry_less(const Entry& a, const Entry& b) {
  int c = compare_keys(a.key, b.key);
  if (c != 0) return c < 0;
  return a.address < b.address;
}

// An entry in folded form: equal neighbouring keys share their stored bytes, so only the
// folded bytes of a key are known.
std::string show(const Key& k, RecordAddress a) {
  std::ostringstream out;
  out << "[" << static_cast<int>(k.empty() ? -1 : k[0]) << "]";
  for (std::size_t i = 1; i < k.size(); ++i) out << (k[i] == 0 ? '|' : static_cast<char>(fold(k[i])));
  out << "@" << a;
  return out.str();
}

struct ViewDefinition {
  std::string name;
  std::int16_t number;
  std::vector<int> fields;  // key fields by field number
};

const std::vector<std::string> kFieldNames = {"name", "area", "desc", "size"};
// Catalogue order is name order; the view list holds them in reverse.
const std::vector<ViewDefinition> kViews = {
    {"byarea", 3, {1, 0}},  // two fields
    {"bycode", 1, {1}},     // few distinct values in folded order: frequent equal keys
    {"byname", 4, {0}},     // a field that updates change
    {"bysize", 2, {3}},
    {"phys", 0, {}},
    {"rawfile", 0, {}},  // a second physical view: every physical view moves on a change
};
// Other numbers for the indexed views, in the order above: gaps between the ranges, and the
// highest number a view can walk, whose range is followed by the free-space keys.
const std::int16_t kOtherNumbers[] = {127, 5, 4, 126};
// And numbers where the byte behind a range is not the number plus one in the key order:
// behind 96 comes 'a', which sorts as 'A'; behind 122 ('z', sorting as 'Z') comes '{', behind
// the ranges of 92 and 96.
const std::int16_t kLetterEdgeNumbers[] = {96, 122, 92, 126};

// Cursor of an indexed view's handle in the model: before the first entry, on entry `at` of
// the sorted list, or past every view key (on a free-space entry or after the last entry:
// both read as "not this view" and step back to the last view key).
struct Cursor {
  enum Kind { kBefore, kOn, kBeyond } kind = kBefore;
  Entry at;
};

struct ModelView {
  const ViewDefinition* definition;
  std::int16_t state = DB_BEFORE_FIRST;
  RecordAddress position = 0;
  Cursor cursor;
};

class Model {
 public:
  std::map<RecordAddress, Fields> records;
  std::vector<Entry> tree;  // sorted: catalogue entries and every view key
  std::vector<ModelView> views;  // view-list order
  std::int16_t error = 0;

  Key view_key(const ViewDefinition& v, const Fields& f) const {
    Key k{static_cast<std::uint8_t>(v.number)};
    for (int i : v.fields) {
      k.insert(k.end(), f[static_cast<std::size_t>(i)].begin(), f[static_cast<std::size_t>(i)].end());
      k.push_back(0);
    }
    return k;
  }

  // The one-byte key that sorts first behind every key of the view with that number: of all
  // the bytes that sort above the number's byte, the lowest in the key order.
  static std::uint8_t byte_behind_range(std::int16_t number) {
    const std::vector<std::uint8_t> own = {static_cast<std::uint8_t>(number & 0xFF)};
    std::optional<std::vector<std::uint8_t>> best;
    for (int b = 0; b < 256; ++b) {
      const std::vector<std::uint8_t> key = {static_cast<std::uint8_t>(b)};
      if (compare_keys(key, own) > 0 && (!best || compare_keys(key, *best) < 0)) best = key;
    }
    return best ? (*best)[0] : static_cast<std::uint8_t>(number + 1);
  }
  std::size_t lower(const Entry& e) const {
    return static_cast<std::size_t>(std::lower_bound(tree.begin(), tree.end(), e, entry_less) - tree.begin());
  }
  std::size_t index_of(const Entry& e) const {
    std::size_t i = lower(e);
    EXPECT_TRUE(i < tree.size() && tree[i].address == e.address && compare_keys(tree[i].key, e.key) == 0)
        << "model cursor on a missing entry " << show(e.key, e.address);
    return i;
  }
  void insert(const Entry& e) { tree.insert(tree.begin() + static_cast<long>(lower(e)), e); }
  // Removes an entry; every cursor on it moves to the entry that followed it.
  void remove(const Entry& e) {
    std::size_t i = index_of(e);
    std::optional<Entry> next;
    if (i + 1 < tree.size()) next = tree[i + 1];
    for (ModelView& v : views) {
      if (v.cursor.kind != Cursor::kOn) continue;
      if (v.cursor.at.address == e.address && compare_keys(v.cursor.at.key, e.key) == 0) {
        if (next) v.cursor.at = *next;
        else v.cursor.kind = Cursor::kBeyond;
      }
    }
    tree.erase(tree.begin() + static_cast<long>(i));
  }
  void place(Cursor& c, std::size_t i) {
    if (i < tree.size()) {
      c.kind = Cursor::kOn;
      c.at = tree[i];
    } else {
      c.kind = Cursor::kBeyond;
    }
  }
  // 1 when the cursor stands on an entry of view number n.
  static bool belongs(const Cursor& c, std::int16_t n) { return c.kind == Cursor::kOn && c.at.key[0] == n; }
  std::int16_t refreshed(const ModelView& v) const {
    if (v.cursor.kind == Cursor::kBefore) return DB_BEFORE_FIRST;
    if (v.cursor.kind == Cursor::kBeyond) return DB_AFTER_LAST;
    return belongs(v.cursor, v.definition->number) ? DB_ON_RECORD : DB_AFTER_LAST;
  }

  std::optional<RecordAddress> next_live(RecordAddress after) const {
    auto it = records.upper_bound(after);
    if (it == records.end()) return std::nullopt;
    return it->first;
  }
  int physical_first(ModelView& v) {
    auto it = records.begin();
    if (it == records.end()) {
      v.state = DB_AFTER_LAST;
      v.position = 0;
      error = 7;  // the read of the slot length at the end of the file fails
      return -3;
    }
    v.state = DB_ON_RECORD;
    v.position = it->first;
    return 1;
  }

  int first(ModelView& v) {
    error = 0;
    if (v.definition->number == 0) return physical_first(v);
    std::size_t i = lower({{static_cast<std::uint8_t>(v.definition->number)}, 0});
    place(v.cursor, i);
    v.state = belongs(v.cursor, v.definition->number) ? DB_ON_RECORD : DB_AFTER_LAST;
    return v.state;
  }
  int next(ModelView& v) {
    error = 0;
    if (v.state == DB_BEFORE_FIRST) return first(v);
    if (v.state == DB_AFTER_LAST) return -3;
    if (v.definition->number == 0) {
      auto n = next_live(v.position);
      if (!n) {
        v.state = DB_AFTER_LAST;
        error = 7;
        return -3;
      }
      v.position = *n;
      return 1;
    }
    EXPECT_EQ(v.cursor.kind, Cursor::kOn);
    place(v.cursor, index_of(v.cursor.at) + 1);
    v.state = belongs(v.cursor, v.definition->number) ? DB_ON_RECORD : DB_AFTER_LAST;
    return v.state;
  }
  int prev(ModelView& v) {
    error = 0;
    if (v.definition->number == 0) {
      error = 6;
      return -1;
    }
    if (v.state == DB_BEFORE_FIRST) return -2;
    std::size_t i;
    if (v.state == DB_AFTER_LAST) {
      i = lower({{byte_behind_range(v.definition->number)}, 0});
    } else {
      EXPECT_EQ(v.cursor.kind, Cursor::kOn);
      i = index_of(v.cursor.at);
    }
    if (i == 0) {
      v.cursor.kind = Cursor::kBefore;
      v.state = DB_BEFORE_FIRST;
      return -2;
    }
    place(v.cursor, i - 1);
    v.state = belongs(v.cursor, v.definition->number) ? DB_ON_RECORD : DB_BEFORE_FIRST;
    return v.state;
  }
  std::optional<RecordAddress> current(const ModelView& v) const {
    if (v.state != DB_ON_RECORD) return std::nullopt;
    if (v.definition->number == 0) return v.position;
    return v.cursor.at.address;
  }

  int add(ModelView* through, const Fields& f, RecordAddress at) {
    error = 0;
    records[at] = f;
    for (ModelView& v : views) {
      if (v.definition->number == 0) continue;
      insert({view_key(*v.definition, f), at});
    }
    if (through != nullptr) {
      through->state = DB_ON_RECORD;
      if (through->definition->number == 0) {
        through->position = at;
      } else {
        through->cursor.kind = Cursor::kOn;
        through->cursor.at = tree[index_of({view_key(*through->definition, f), at})];
      }
    }
    return 1;
  }

  int update(ModelView& through, const Fields& f, RecordAddress a, RecordAddress b) {
    error = 0;
    Fields old = records[a];
    records.erase(a);
    records[b] = f;
    for (ModelView& v : views) {
      if (v.definition->number == 0) {
        v.position = b;
        v.state = DB_ON_RECORD;
        continue;
      }
      Entry o{view_key(*v.definition, old), a};
      Entry n{view_key(*v.definition, f), b};
      if (a == b && compare_keys(o.key, n.key) == 0) {
        // Equal in the tree's order: the tree keeps its entry; only this view's own cursor
        // steps on when it stands on it.
        if (v.cursor.kind == Cursor::kOn && v.cursor.at.address == a && compare_keys(v.cursor.at.key, o.key) == 0)
          place(v.cursor, index_of(o) + 1);
      } else {
        remove(o);
        insert(n);
      }
      v.state = refreshed(v);
    }
    (void)through;
    return 1;
  }

  int erase(ModelView& through) {
    error = 0;
    if (through.state != DB_ON_RECORD) {
      error = 4;
      return -1;
    }
    RecordAddress a = *current(through);
    Fields old = records[a];
    records.erase(a);
    for (ModelView& v : views) {
      if (v.definition->number == 0) {
        next(v);
        continue;
      }
      remove({view_key(*v.definition, old), a});
      v.state = refreshed(v);
    }
    // A physical view that steps past the end of the file does not make a successful delete
    // report the failed read.
    error = 0;
    return 1;
  }
};

class ViewDiffCheck : public ::testing::Test {
 protected:
  void SetUp() override { drives_.map("D=" + dir_.path().string()); }
  void TearDown() override { db_shutdown(); }

  testing::TempDir dir_;
  testing::DriveSetup drives_;
};

std::string random_value(std::mt19937& rng, const std::vector<std::string>& pool) {
  return pool[rng() % pool.size()];
}

struct Run {
  std::mt19937 rng;
  Database* db = nullptr;
  Model model;
  std::vector<View*> engine_views;  // parallel to model.views
  std::map<std::string, long> counts;
  int serial = 0;
  std::size_t cap = 70;  // adds beyond this many records are rarer

  std::string new_name() {
    static const char* stems[] = {"alpha", "ALPHA", "beta", "Beta_", "gamma", "a", "A", "ab"};
    std::string name = std::string(stems[rng() % 8]) + std::to_string(rng() % 40);
    // Now and then a long name, so that small blocks split, shift and merge often.
    if (rng() % 2 == 0) name += std::string(rng() % 50, static_cast<char>('a' + rng() % 3));
    return name;
  }
  std::string new_area() {
    static const std::vector<std::string> areas = {"dos", "DOS", "Dos", "dosx", "win", "WIN", "_x", "z", ""};
    return random_value(rng, areas);
  }
  std::string new_desc(std::size_t length) {
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<char>('a' + rng() % 26));
    return s;
  }
  // A size, or now and then an empty field (its key is the view number and a NUL).
  std::string new_size() { return rng() % 10 == 0 ? std::string() : std::to_string(rng() % 9); }
  Fields new_record() {
    return {new_name(), new_area(), new_desc(5 + rng() % 30), new_size()};
  }

  std::vector<testing::StoredRecord> stored() { return testing::stored_records(db); }

  // The address of the one live record of the data file that the model does not hold.
  RecordAddress fresh_address(const Fields& f, RecordAddress also_free = 0) {
    std::vector<RecordAddress> found;
    for (const auto& r : stored()) {
      bool known = model.records.count(r.address) != 0 && r.address != also_free;
      if (!known && r.fields == f) found.push_back(r.address);
    }
    EXPECT_EQ(found.size(), 1u) << "new record not found in the data file";
    return found.empty() ? 0 : found[0];
  }

  Fields engine_read(View* v) {
    std::vector<char*> fields(static_cast<std::size_t>(db->field_count) + 1, nullptr);
    std::vector<char> buffer(4000);
    int r = db_read(db, v, fields.data(), buffer.data(), 4000);
    Fields out;
    if (r != 1) {
      out.push_back("<db_read " + std::to_string(r) + " error " + std::to_string(db_error) + ">");
      return out;
    }
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) out.push_back(fields[i] == nullptr ? "<null>" : fields[i]);
    return out;
  }

  std::string engine_cursor(View* v) {
    RecordAddress a = 0;
    int r = ix_current(v->handle, &a);
    if (r == -2) return "before";
    if (r == -3) return "beyond";
    if (r != 1) return "ix_current " + std::to_string(r);
    std::uint16_t length = 0;
    ix_current_key_length(v->handle, &length);
    Key k(length);
    ix_current_key(v->handle, k.data(), length);
    if (!k.empty() && k[0] >= 0xFE) return "beyond";
    return show(k, a);
  }
  static std::string model_cursor(const Cursor& c) {
    if (c.kind == Cursor::kBefore) return "before";
    if (c.kind == Cursor::kBeyond) return "beyond";
    return show(c.at.key, c.at.address);
  }

  // Compares every view with the model; false at the first difference.
  bool compare(const std::string& what, int engine_result, int model_result) {
    std::ostringstream diff;
    if (engine_result != model_result) diff << " result " << engine_result << " model " << model_result << ";";
    if (db_error != model.error) diff << " db_error " << db_error << " model " << model.error << ";";
    for (std::size_t i = 0; i < engine_views.size(); ++i) {
      View* e = engine_views[i];
      ModelView& m = model.views[i];
      if (e->state != m.state) diff << " " << m.definition->name << " state " << e->state << " model " << m.state << ";";
      if (m.definition->number != 0) {
        std::string ec = engine_cursor(e), mc = model_cursor(m.cursor);
        if (ec != mc) diff << " " << m.definition->name << " cursor " << ec << " model " << mc << ";";
      }
    }
    for (std::size_t i = 0; i < engine_views.size(); ++i) {
      View* e = engine_views[i];
      ModelView& m = model.views[i];
      auto a = model.current(m);
      if (!a) {
        // Not on a record: db_read answers with the state and no error.
        std::vector<char*> fields(static_cast<std::size_t>(db->field_count) + 1, nullptr);
        char buffer[16];
        int r = db_read(db, e, fields.data(), buffer, sizeof buffer);
        if (r != m.state || db_error != 0) diff << " " << m.definition->name << " db_read " << r << " error " << db_error << " model " << m.state << ";";
        continue;
      }
      if (e->state != DB_ON_RECORD) continue;
      Fields ef = engine_read(e);
      if (ef != model.records[*a]) diff << " " << m.definition->name << " reads " << ef[0] << " model " << model.records[*a][0] << ";";
    }
    if (diff.str().empty()) return true;
    ADD_FAILURE() << "after call " << serial << " (" << what << "):" << diff.str();
    return false;
  }

  // Picks the new fields of an update of record `old`.
  Fields changed(const Fields& old, std::string& kind) {
    Fields f = old;
    switch (rng() % 7) {
      case 0: kind = "same"; break;
      case 1:
        kind = "case";
        for (char& c : f[0]) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
        break;
      case 2: kind = "shorter"; f[2] = f[2].substr(0, f[2].size() / 2); break;
      case 3: kind = "longer"; f[2] += new_desc(10 + rng() % 40); break;
      case 4: kind = "name"; f[0] = new_name(); break;
      case 5: kind = "name+longer"; f[0] = new_name(); f[2] += new_desc(30); break;
      default: kind = "area+size"; f[1] = new_area(); f[3] = new_size(); break;
    }
    return f;
  }

  // One call of the kind `op` picks (first, next, prev, add, update, delete by range) through
  // view vi, compared with the model.
  static constexpr unsigned kFirst = 0, kNext = 14, kPrev = 42, kAdd = 62, kUpdate = 76, kDelete = 90;

  bool step() {
    std::size_t vi = rng() % model.views.size();
    if (rng() % 40 != 0) return call(vi, rng() % 100);
    // A walk that changes records as it goes: each record updated, then one step back and
    // one step on, so that the walk reaches the record after the changed one.
    if (!call(vi, kFirst)) return false;
    for (int i = 0; i < 40 && model.views[vi].state == DB_ON_RECORD; ++i)
      if (!call(vi, kUpdate) || !call(vi, kPrev) || !call(vi, kNext)) return false;
    return true;
  }

  bool call(std::size_t vi, unsigned op) {
    ++serial;
    View* ev = engine_views[vi];
    ModelView& mv = model.views[vi];
    std::string what = mv.definition->name + " ";
    if (op < kNext) {
      what += "first";
      ++counts["db_first"];
      int r = db_first(db, ev);
      return compare(what, r, model.first(mv));
    }
    if (op < kPrev) {
      what += "next";
      ++counts["db_next"];
      int r = db_next(db, ev);
      return compare(what, r, model.next(mv));
    }
    if (op < kAdd) {
      what += "prev";
      ++counts["db_prev"];
      int r = db_prev(db, ev);
      return compare(what, r, model.prev(mv));
    }
    if (op < kUpdate && (model.records.size() < cap || rng() % 3 == 0)) {
      bool none = rng() % 6 == 0;
      what = none ? "add without a view" : what + "add";
      ++counts["db_add"];
      Fields f = new_record();
      std::vector<char*> arr;
      for (std::string& s : f) arr.push_back(s.data());
      arr.push_back(nullptr);
      int r = db_add(db, none ? nullptr : ev, arr.data());
      std::int16_t err = db_error;
      RecordAddress at = fresh_address(f);
      int m = model.add(none ? nullptr : &mv, f, at);
      db_error = err;
      return compare(what, r, m);
    }
    if (op < kDelete) {  // also an add refused above by the size of the database
      auto a = model.current(mv);
      std::string kind = "on no record";
      Fields f = a ? changed(model.records[*a], kind) : new_record();
      what += "update " + kind;
      ++counts["db_update"];
      std::vector<char*> arr;
      for (std::string& s : f) arr.push_back(s.data());
      arr.push_back(nullptr);
      int r = db_update(db, ev, arr.data());
      std::int16_t err = db_error;
      int m = mv.state;
      if (a) {
        RecordAddress b = *a;
        bool in_place = false;
        for (const auto& s : stored())
          if (s.address == *a && s.fields == f) in_place = true;
        if (!in_place) b = fresh_address(f, *a);
        m = model.update(mv, f, *a, b);
      } else {
        model.error = 0;
      }
      db_error = err;
      return compare(what, r, m);
    }
    what += "delete";
    ++counts["db_delete"];
    int r = db_delete(db, ev);
    return compare(what, r, model.erase(mv));
  }
};

void run(const testing::TempDir& dir, unsigned seed, std::int16_t block_size, int steps,
         std::map<std::string, long>& totals) {
  Run t;
  t.rng.seed(seed);
  testing::TestDatabaseLayout layout;
  layout.fields = kFieldNames;
  layout.block_size = block_size;
  std::vector<ViewDefinition> definitions = kViews;
  if (seed % 2 == 1)
    for (std::size_t i = 0; i < 4; ++i)
      definitions[i].number = seed % 4 == 3 ? kLetterEdgeNumbers[i] : kOtherNumbers[i];
  for (const ViewDefinition& v : definitions) {
    testing::ViewDefinition d{v.name, v.number, {}};
    for (int f : v.fields) d.fields.push_back(kFieldNames[static_cast<std::size_t>(f)]);
    layout.views.push_back(d);
  }
  // Small databases empty their views now and then; larger ones spread over many leaves.
  static const std::size_t caps[] = {3, 12, 70};
  t.cap = caps[seed % 3];
  int initial = static_cast<int>(t.rng() % (t.cap + 10));
  for (int i = 0; i < initial; ++i) {
    layout.slots.push_back(testing::record_slot(t.new_record()));
    if (t.rng() % 5 == 0) layout.slots.push_back(testing::hole_slot(4 + static_cast<int>(t.rng() % 40)));
  }
  std::string base = "V" + std::to_string(seed % 100000);
  testing::TestDatabaseFiles files = testing::write_test_database(dir, base, layout);
  db_shutdown();
  ASSERT_EQ(db_init(32, block_size), 1);
  t.db = db_open(("D:\\" + base).c_str());
  ASSERT_NE(t.db, nullptr) << "db_error " << db_error;

  for (std::size_t i = 0; i < layout.slots.size(); ++i)
    if (layout.slots[i].hole_size == 0) t.model.records[files.addresses[i]] = layout.slots[i].fields;
  // The catalogue entries come first in the tree; the view list holds the views in the
  // reverse of their catalogue order.
  for (const auto& d : layout.views) t.model.insert({testing::catalogue_key(d), d.number});
  for (auto it = definitions.rbegin(); it != definitions.rend(); ++it) {
    t.model.views.push_back({&*it, DB_BEFORE_FIRST, 0, {}});
    View* v = db_find_view(t.db, it->name.c_str());
    ASSERT_NE(v, nullptr);
    t.engine_views.push_back(v);
  }
  {
    View* e = t.db->views;
    for (View* v : t.engine_views) {
      ASSERT_EQ(e, v) << "view list order";
      e = e->link;
    }
  }
  for (const auto& [a, f] : t.model.records)
    for (ModelView& v : t.model.views)
      if (v.definition->number != 0) t.model.insert({t.model.view_key(*v.definition, f), a});

  for (int i = 0; i < steps; ++i)
    if (!t.step()) break;
  EXPECT_TRUE(testing::check_database(t.db).empty());
  for (const auto& [k, n] : t.counts) totals[k] += n;
  db_close(t.db);
  db_shutdown();
}

TEST_F(ViewDiffCheck, CursorsOfEveryViewFollowTheModel) {
  int steps = env_int("VIEWDIFF_STEPS", 1500);
  int seeds = env_int("VIEWDIFF_SEEDS", 4);
  std::map<std::string, long> totals;
  for (int s = 0; s < seeds; ++s)
    for (std::int16_t block : {std::int16_t{256}, std::int16_t{512}, std::int16_t{2048}}) {
      run(dir_, 1000u + static_cast<unsigned>(s) + static_cast<unsigned>(block), block, steps, totals);
      if (HasFailure()) break;
    }
  std::ostringstream out;
  for (const auto& [k, n] : totals) out << " " << k << " " << n;
  std::cout << "calls compared:" << out.str() << "\n";
}

}  // namespace
}  // namespace vorsa
