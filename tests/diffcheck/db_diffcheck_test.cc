// Random runs of db_add, db_update and db_delete through the engine and through SlotModel side
// by side: after every step the data file must hold the model's bytes, the index exactly the
// model's free-space entries, and the record the model's address.
//
// DIFF_SEEDS (first-last, default 1-4), DIFF_STEPS (per seed, default 3000) and DIFF_CONTINUE
// (1: on a difference, report it, take the engine's state into the model and go on).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

#include "tests/acceptance/db_acceptance_support.h"
#include "tests/diffcheck/slot_model.h"

namespace vorsa::acceptance {
namespace {

using diffcheck::SlotModel;
using testing::hole_slot;
using testing::record_slot;
using testing::TestDatabaseLayout;
using testing::TestSlot;

int env_int(const char* name, int fallback) {
  // A value that is not a number counts as 0, as atoi returns it, and does not bring back the
  // fallback.
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::atoi(v);
}

// A file that cannot be opened gives an empty result, which then shows up in the byte comparison.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test fills these members by position, so a new one belongs at the end, with a default. The
// flags mainly steer the mix of record sizes and the number of live records.
struct RunConfig {
  int field_count;
  std::int16_t block_size;
  bool big;  // records up to 16,000 bytes, so that merges reach the 32,767 limit
  bool uniform = false;  // nearly every record 40 bytes: many holes of one size
  bool limit = false;    // runs of neighbouring records whose bodies add up to about 32,767
  bool no_index = false; // the index file is removed: the database runs without it
  bool many = false;     // 800 to 2,000 small records: many holes over several leaves
};

// Source of the random choices of one run. Everything draws from the single generator rng_, so a
// seed and its configuration repeat a run with the same build, and one added or removed pick
// changes all that follows it.
class RandomRun {
 public:
  RandomRun(unsigned seed, RunConfig config) : rng_(seed), config_(config) {}

  // Both ends are included, and lo must not be greater than hi.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string text(int n) {
    std::string s(static_cast<std::size_t>(n), 'a');
    for (char& c : s) c = static_cast<char>((pick(0, 1) ? 'a' : 'A') + pick(0, 25));
    return s;
  }

  // F fields whose body is exactly n bytes (n >= F); field 0 short enough for a key.
  std::vector<std::string> fields_of(int n, const std::string* keep_first = nullptr) {
    int f = config_.field_count;
    // Each field costs one byte besides its text. With two fields and n = 40 there are 38 bytes of
    // text to share out: if the first field gets 10, the last gets 28, and 10 + 28 + 2 is 40
    // again.
    int rest = n - f;
    std::vector<int> lengths(static_cast<std::size_t>(f), 0);
    int first_max = f == 1 ? rest : std::min(rest, 24);
    // The old first field is kept only if it fits into the new body; otherwise a new length is
    // drawn. Keeping it gives updates that leave the key of the by_first view unchanged.
    lengths[0] = keep_first != nullptr && static_cast<int>(keep_first->size()) <= first_max
                     ? static_cast<int>(keep_first->size())
                     : pick(0, std::max(0, first_max));
    // A single field has to take the whole body, whatever length was chosen above.
    if (f == 1) lengths[0] = rest;
    rest -= lengths[0];
    for (int i = 1; i < f; ++i) {
      int give = i == f - 1 ? rest : pick(0, rest);
      // Makes empty fields in the middle more frequent. The last field is exempt, since it must
      // take up the remaining bytes for the body to come out at exactly n.
      if (pick(0, 4) == 0 && i != f - 1) give = 0;
      lengths[static_cast<std::size_t>(i)] = give;
      rest -= give;
    }
    std::vector<std::string> out;
    for (int i = 0; i < f; ++i) out.push_back(text(lengths[static_cast<std::size_t>(i)]));
    if (keep_first != nullptr && lengths[0] == static_cast<int>(keep_first->size())) out[0] = *keep_first;
    return out;
  }

  // The lower bound is the body of a record whose fields are all empty, one byte per field; below
  // it fields_of would have a negative number of bytes to share out.
  int clamp(int n) { return std::max(config_.field_count, std::min(n, diffcheck::kMaxBody)); }

  int near_a_hole(const SlotModel& m) {
    if (m.holes().empty()) return pick(0, 200);
    // Half the picks aim at the largest hole, the others at a hole chosen at random. The spread of
    // 4 bytes covers exact fits, bodies just too long and small remainders: a hole of 120 gives
    // 116 to 124.
    if (pick(0, 1)) return m.largest().second + pick(-4, 4);
    auto it = m.holes().begin();
    std::advance(it, pick(0, static_cast<int>(m.holes().size()) - 1));
    return it->second + pick(-4, 4);
  }

  int size_for_add(const SlotModel& m) {
    // One draw serves both the special runs and the general mix below. In a uniform run the 10
    // percent left over therefore all have r of 90 or more and land on the last line, with sizes
    // up to 4000.
    int r = pick(0, 99);
    if (config_.uniform && r < 90) return clamp(40);
    if (config_.many && r < 70) return clamp(config_.field_count + pick(0, 60));
    if (config_.limit && r < 85) {
      if (queue_.empty()) {
        // Two or three bodies that, as one hole, come to 32,767 give or take a byte.
        int total = diffcheck::kMaxBody + pick(-1, 1);
        if (pick(0, 1)) {
          int a = pick(2000, total - 4000);
          // Joining two neighbours also gains the 2 bytes that stood between their bodies. For a
          // total of 32,767 and a = 12,000 the second body is 20,765, and 12,000 + 2 + 20,765
          // gives the total.
          queue_ = {a, total - 2 - a};
        } else {
          int a = pick(2000, total / 2), b = pick(1000, total - a - 2000);
          // Three bodies have two such gaps, hence 4 bytes less. The bounds on a and b leave at
          // least 1,996 bytes for the third.
          queue_ = {a, b, total - 4 - a - b};
        }
      }
      // A group is handed out over several adds, one body each, and a new group is drawn only when
      // the queue is empty.
      int n = queue_.back();
      queue_.pop_back();
      return clamp(n);
    }
    // Drawing from four fixed sizes makes holes of equal size likely, so that the choice among
    // equals is tried too.
    if (r < 12) return clamp(std::vector<int>{8, 30, 64, 120}[static_cast<std::size_t>(pick(0, 3))]);
    if (r < 25) return clamp(config_.field_count + pick(0, 40));
    if (r < 50) return clamp(pick(0, 3000));
    if (r < 88) return clamp(near_a_hole(m));
    return clamp(config_.big ? pick(5000, 16000) : pick(0, 4000));
  }

  int size_for_update(const SlotModel& m, int old_length) {
    int r = pick(0, 99);
    if (config_.uniform && r < 90) return clamp(old_length - pick(0, 2));
    // These branches keep the old length or go 1 to 4 bytes below it, where the space left over is
    // at its smallest. Later branches shrink freely, grow by up to 3 bytes, aim at a hole or
    // ignore the old length.
    if (r < 12) return clamp(old_length);
    if (r < 22) return clamp(old_length - 1);
    if (r < 32) return clamp(old_length - 2);
    if (r < 40) return clamp(old_length - 3);
    if (r < 45) return clamp(old_length - 4);
    if (r < 55) return clamp(pick(0, old_length));
    if (r < 65) return clamp(old_length + pick(1, 3));
    if (r < 82) return clamp(near_a_hole(m));
    if (r < 94) return clamp(pick(0, 3000));
    return clamp(config_.big ? pick(5000, 16000) : pick(0, 4000));
  }

  TestDatabaseLayout initial_layout() {
    TestDatabaseLayout layout;
    for (int i = 0; i < config_.field_count; ++i) layout.fields.push_back("f" + std::to_string(i));
    layout.views.push_back({"raw", 0, {}});
    // The later steps look for by_first under the same condition on the number of fields; keep the
    // two in step.
    if (config_.field_count > 1) layout.views.push_back({"by_first", 1, {"f0"}});
    layout.block_size = config_.block_size;
    // About a third of the runs start without slots; the others get up to 30, roughly one in four
    // of them a hole. Holes may lie next to each other.
    int slots = pick(0, 2) == 0 ? 0 : pick(0, 30);
    for (int i = 0; i < slots; ++i) {
      if (pick(0, 3) == 0) {
        layout.slots.push_back(hole_slot(pick(1, 300)));
      } else {
        layout.slots.push_back(record_slot(fields_of(clamp(pick(0, 200))), pick(0, 3) == 0 ? pick(1, 5) : 0));
      }
    }
    return layout;
  }

  std::mt19937 rng_;
  RunConfig config_;
  std::vector<int> queue_;
};

// A field array for the engine; an empty field is now and then passed as NULL, which counts
// as an empty field.
std::vector<char*> engine_fields(Fields& values, RandomRun& run) {
  std::vector<char*> array = field_array(values);
  // The last element of the array is left as field_array made it; only those before it can become
  // NULL.
  for (std::size_t i = 0; i + 1 < array.size(); ++i) {
    if (values[i].empty() && run.pick(0, 3) == 0) array[i] = nullptr;
  }
  return array;
}

// Adds nothing to the fixture but a suite name of its own for these tests.
class DiffCheck : public DbAcceptance {};

// For each seed a database is made, the model starts from the same bytes, and both take the same
// changes, the model first. records holds the live records by the model's address and supplies the
// targets for updates and deletes; recent holds the addresses of added records in order.
TEST_F(DiffCheck, EngineMatchesTheModelStepByStep) {
  int first_seed = 1, last_seed = 4;
  // Both ends should be given: 7-7 runs one seed, whereas 7 alone leaves last_seed at 4 and the
  // loop runs no seed.
  if (const char* s = std::getenv("DIFF_SEEDS")) std::sscanf(s, "%d-%d", &first_seed, &last_seed);
  const int steps = env_int("DIFF_STEPS", 3000);
  const bool keep_going = env_int("DIFF_CONTINUE", 0) != 0;
  std::map<std::string, long> counts;
  long differences = 0;

  for (int seed = first_seed; seed <= last_seed; ++seed) {
    const RunConfig configs[] = {{2, 512, false}, {3, 2048, false}, {1, 512, false}, {5, 512, true}, {2, 2048, true}, {2, 512, false, true},
                                {2, 512, true, false, true}, {3, 512, false, false, false, true},
                                {2, 512, false, false, false, false, true}};
    // The seed picks the configuration: the default seeds 1 to 4 reach the second to the fifth.
    // The uniform, limit, no_index and many runs need seeds 5, 6, 7 and 8, and seed 9 comes back
    // to the first.
    RunConfig config = configs[seed % 9];
    RandomRun run(static_cast<unsigned>(seed), config);
    TestDatabaseLayout layout = run.initial_layout();
    testing::TestDatabaseFiles files = make(layout);
    std::map<RecordAddress, int> holes;
    std::map<RecordAddress, std::vector<std::string>> records;
    for (std::size_t i = 0; i < layout.slots.size(); ++i) {
      if (layout.slots[i].hole_size > 0) holes[files.addresses[i]] = layout.slots[i].hole_size;
      else records[files.addresses[i]] = layout.slots[i].fields;
    }
    if (config.no_index) {
      std::filesystem::remove(files.index_path);
      // The holes are still in the data file, but without an index the model must start with no
      // entries for them.
      holes.clear();
    }
    SlotModel model(read_file(files.data_path), holes, !config.no_index);
    ASSERT_EQ(db_init(static_cast<std::int16_t>(run.pick(4, 24)), config.block_size), 1) << db_error;
    Database* db = open();
    ASSERT_NE(db, nullptr) << db_error;
    View* raw = db_find_view(db, config.no_index ? "Physical Index" : "raw");
    ASSERT_NE(raw, nullptr) << db_error;
    std::vector<RecordAddress> recent;
    // Bounds on the number of live records. Below low the steps mostly add, above high they mostly
    // update and delete, so the file neither empties nor grows without end.
    const int low = config.big ? 5 : config.many ? 800 : 20, high = config.big ? 40 : config.many ? 2000 : 150;

    for (int step = 0; step < steps; ++step) {
      // The kinds gathered from here on belong to this step alone, for the counts and for the
      // failure message.
      model.clear_kinds();
      int live = static_cast<int>(records.size());
      int r = run.pick(0, 99);
      // Phases of 400 steps: mixed, adding (the holes run out, the file grows), deleting.
      int phase = (step / 400) % 4;
      // The bounds go before the phase. Between them, steps 400 to 799 add in 85 of 100 cases,
      // steps 1200 to 1599 in 10 and the other two phases in 35, and then the cycle repeats.
      int add_share = live < low ? 70 : live > high ? 15 : phase == 1 ? 85 : phase == 3 ? 10 : 35;
      std::string what;
      RecordAddress expected = 0, got = 0;
      int result = 0;
      int expected_error = 0;  // a refused change without the index leaves 9
      // The first 30 steps add whatever was drawn. An empty database adds too, so the other branch
      // has at least one record to choose from.
      if (live == 0 || r < add_share || step < 30) {
        std::vector<std::string> fields = run.fields_of(run.size_for_add(model));
        what = "add of " + std::to_string(SlotModel::body_size(fields));
        expected = model.add(fields);
        // The engine gets pointers it could write through, so it works on a copy and fields stays
        // intact for records.
        Fields values = fields;
        std::vector<char*> array = engine_fields(values, run);
        // Through the physical view, the indexed view or none; the address from the view used.
        View* by_first = config.field_count > 1 && !config.no_index ? db_find_view(db, "by_first") : nullptr;
        int through = run.pick(0, 2);
        if (through == 1 && by_first != nullptr) {
          result = db_add(db, by_first, array.data());
          // With no current entry the address becomes -1, so a view that lost its place is
          // reported as a difference.
          if (ix_current(by_first->handle, &got) != 1) got = -1;
        } else if (through == 2) {
          result = db_add(db, nullptr, array.data());
          got = expected;  // nothing tells the address; the bytes and entries still must match
        } else {
          result = db_add(db, raw, array.data());
          got = raw->position;
        }
        records[expected] = fields;
        recent.push_back(expected);
        counts["add"]++;
      } else {
        auto it = records.begin();
        std::advance(it, run.pick(0, live - 1));
        // Runs near the size limit mostly change the records added last, which lie side by side.
        while (config.limit && !recent.empty() && run.pick(0, 9) < 8) {
          auto found = records.find(recent.back());
          // Each address is taken off the list as it is tried, so records deleted or moved since
          // are passed over and the loop ends at the latest when the list is empty.
          recent.pop_back();
          if (found != records.end()) {
            it = found;
            break;
          }
        }
        RecordAddress a = it->first;
        // Must be read before the model changes the slot, as it feeds both the size choice and the
        // message.
        int old_length = model.slot_length(a);
        raw->state = DB_ON_RECORD;
        raw->position = a;
        // Half the updates and deletes go through the indexed view, put on the record's entry.
        View* used = raw;
        View* by_first = config.field_count > 1 && !config.no_index ? db_find_view(db, "by_first") : nullptr;
        if (by_first != nullptr && run.pick(0, 1)) {
          // Several records can share the same first field, so the record's address goes into the
          // search along with the key.
          std::vector<std::uint8_t> key = testing::view_key(1, {it->second[0]});
          RecordAddress at = a;
          ASSERT_EQ(ix_find_exact(by_first->handle, key.data(), static_cast<std::uint16_t>(key.size()), &at), IX_FOUND);
          by_first->state = DB_ON_RECORD;
          used = by_first;
        }
        // Updates take the next 40 draws. An add share of 35 leaves 25 for deletes; with 70 or 85
        // updates take all the rest and nothing is deleted.
        if (r < add_share + 40) {
          std::string first = it->second[0];
          std::vector<std::string> fields =
              run.fields_of(run.size_for_update(model, old_length), run.pick(0, 1) ? &first : nullptr);
          what = "update at " + std::to_string(a) + " of " + std::to_string(old_length) + " to " +
                 std::to_string(SlotModel::body_size(fields));
          expected = model.update(a, fields);
          Fields values = fields;
          std::vector<char*> array = engine_fields(values, run);
          result = db_update(db, used, array.data());
          // Read from raw even when the update went through by_first, so raw too has to follow the
          // record to its new address.
          got = raw->position;
          if (expected == 0) {
            // Refused without the index: nothing changes.
            if (result == -1 && db_error == 9) result = 1;
            expected_error = 9;
            got = 0;
          } else {
            // Erase first, then store: an update in place returns the same address, and the other
            // order would delete the new record.
            records.erase(a);
            records[expected] = fields;
          }
          counts["update"]++;
        } else {
          what = "delete at " + std::to_string(a) + " of " + std::to_string(old_length);
          model.remove(a);
          result = db_delete(db, used);
          // Without the index the delete is refused as well, so the record stays in records.
          if (!model.indexed()) {
            if (result == -1 && db_error == 9) result = 1;
            expected_error = 9;
          } else {
            records.erase(a);
          }
          counts["delete"]++;
        }
      }
      for (const std::string& k : model.kinds()) counts[k]++;

      // Read from the disk after each step, so a change the engine still holds only in memory
      // counts as a difference.
      Bytes engine_bytes = read_file(files.data_path);
      std::vector<IndexEntry> engine_entries = model.indexed() ? free_space_entries(db) : std::vector<IndexEntry>{};
      std::vector<std::pair<RecordAddress, int>> model_holes(model.holes().begin(), model.holes().end());
      std::vector<IndexEntry> model_entries = entries_of_holes(model_holes);
      std::string difference;
      if (result != 1 || db_error != expected_error) {
        difference += " result " + std::to_string(result) + " db_error " + std::to_string(db_error) + ";";
      }
      // Deletes leave both addresses at 0 and so pass this check.
      if (got != expected) difference += " address " + std::to_string(got) + " where " + std::to_string(expected) + ";";
      std::string bytes = byte_difference(engine_bytes, model.bytes());
      if (!bytes.empty()) difference += " data file " + bytes + ";";
      if (engine_entries != model_entries) {
        difference += " free-space entries differ: engine";
        for (const IndexEntry& e : engine_entries) difference += " " + ::testing::PrintToString(e);
        difference += " model";
        for (const IndexEntry& e : model_entries) difference += " " + ::testing::PrintToString(e);
        difference += ";";
      }
      if (!difference.empty()) {
        ++differences;
        std::string kinds;
        for (const std::string& k : model.kinds()) kinds += "[" + k + "]";
        ADD_FAILURE() << "seed " << seed << " step " << step << ": " << what << " " << kinds << ":" << difference;
        // Ends the whole test at the first difference, the remaining seeds included.
        if (!keep_going) return;
        // Take the engine's state and go on.
        std::map<RecordAddress, int> engine_holes;
        for (const IndexEntry& e : engine_entries) {
          // Only entries whose key starts with 0xFE are taken as holes. The next four key bytes
          // are the hole's address, high byte first, and the entry's address field is its size: 00
          // 00 02 1A with 40 is a hole of 40 bytes at 538.
          if (e.key[0] == 0xFE) {
            RecordAddress at = static_cast<RecordAddress>((std::uint32_t(e.key[1]) << 24) | (std::uint32_t(e.key[2]) << 16) |
                                                          (std::uint32_t(e.key[3]) << 8) | e.key[4]);
            engine_holes[at] = e.address;
          }
        }
        model = SlotModel(engine_bytes, engine_holes);
        // The record moves to the address the engine gave it, so that later steps aim at a place
        // where it really lies.
        if (got != expected && records.count(expected)) {
          auto f = records[expected];
          records.erase(expected);
          records[got] = f;
        }
      }
      // Every 1000 steps the database is checked, closed and opened again, while the model runs on
      // unchanged; whatever the engine kept only in memory would be lost here and show in later
      // steps.
      if (step % 1000 == 999) {
        if (model.indexed()) {
          EXPECT_EQ(testing::check_database(db), std::vector<std::string>{}) << "seed " << seed << " step " << step;
        }
        ASSERT_EQ(db_close(db), 1);
        db = open();
        ASSERT_NE(db, nullptr) << db_error;
        // The old view pointer belonged to the closed database and must be looked up again.
        raw = db_find_view(db, config.no_index ? "Physical Index" : "raw");
        ASSERT_NE(raw, nullptr);
      }
    }
    ASSERT_EQ(db_close(db), 1);
    // Shut down for each seed, because the next one calls db_init again with its own block size.
    ASSERT_EQ(db_shutdown(), 1);
    std::filesystem::remove(files.data_path);
    std::filesystem::remove(files.index_path);
  }
  // Shows which kinds of step the seeds really reached; a kind that never came up has no line.
  std::cout << "steps compared, by kind:\n";
  for (auto& [k, n] : counts) std::cout << "  " << k << ": " << n << "\n";
  std::cout << "differences: " << differences << "\n";
}

// A record of two fields whose body is exactly n bytes.
std::vector<std::string> record_of(int n) { return {"k", std::string(static_cast<std::size_t>(n - 3), 'x')}; }

struct LimitCase {
  const char* shape;  // which neighbours the released space meets
  int total;          // the body the merged hole would have
};

// Releases next to holes whose merged body comes to the size limit give or take a few bytes:
// the engine's bytes and entries against the model's, one step each.
TEST_F(DiffCheck, MergesAtTheSizeLimitMatchTheModel) {
  const char* shapes[] = {"previous", "next", "both", "tail", "moved"};
  for (const char* shape : shapes) {
    // Five totals per shape, from two bytes under the limit to two over, so that merges just
    // allowed and just refused both occur.
    for (int total = diffcheck::kMaxBody - 2; total <= diffcheck::kMaxBody + 2; ++total) {
      SCOPED_TRACE(std::string(shape) + " " + std::to_string(total));
      std::string s = shape;
      // This record and the last one enclose the case, so only the holes placed between them can
      // join the released space.
      std::vector<TestSlot> slots{record_slot({"a", "1"})};
      int a_size = s == "tail" ? 3000 : 1000;
      // For a total of 32,767 the hole is 31,765 bytes: with the 2 bytes between the bodies and
      // the record's 1,000 it comes to the total. With holes on both sides there are two gaps,
      // hence 4 bytes less and 31,263 for the first.
      if (s == "previous") slots.push_back(hole_slot(total - 2 - a_size));
      if (s == "both") slots.push_back(hole_slot(total - 4 - a_size - 500));
      // Taken after the holes that go in front, so it is 2 for previous and both, and 1 otherwise.
      std::size_t a_index = slots.size();
      slots.push_back(record_slot(record_of(a_size)));
      if (s == "next" || s == "moved") slots.push_back(hole_slot(total - 2 - a_size));
      if (s == "both") slots.push_back(hole_slot(500));
      // Shrinking the record from 3,000 to 100 frees a tail of 2,898 bytes, 2 of the 2,900 being
      // lost to the new slot. For a total of 32,767 the hole is 29,867, and 2,898 + 2 + 29,867
      // gives the total.
      if (s == "tail") slots.push_back(hole_slot(total - (a_size - 100 - 2) - 2));
      slots.push_back(record_slot({"z", "9"}));
      TestDatabaseLayout layout{{"name", "size"}, {{"raw", 0, {}}, {"by_name", 1, {"name"}}}, slots, 512};
      testing::TestDatabaseFiles files = make(layout);
      std::map<RecordAddress, int> holes;
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].hole_size > 0) holes[files.addresses[i]] = slots[i].hole_size;
      }
      SlotModel model(read_file(files.data_path), holes);
      Database* db = open();
      ASSERT_NE(db, nullptr) << db_error;
      View* raw = db_find_view(db, "raw");
      ASSERT_NE(raw, nullptr);
      RecordAddress a = files.addresses[a_index];
      raw->state = DB_ON_RECORD;
      raw->position = a;
      int result;
      if (s == "tail" || s == "moved") {
        // The 32,700 bytes of the moved shape fit neither the record's slot of 1,000 nor the hole
        // beside it, which is at most 31,767.
        Fields values = record_of(s == "tail" ? 100 : 32700);
        RecordAddress expected = model.update(a, values);
        std::vector<char*> array = field_array(values);
        result = db_update(db, raw, array.data());
        EXPECT_EQ(raw->position, expected);
      } else {
        model.remove(a);
        result = db_delete(db, raw);
      }
      EXPECT_EQ(result, 1) << db_error;
      EXPECT_EQ(byte_difference(read_file(files.data_path), model.bytes()), "");
      std::vector<std::pair<RecordAddress, int>> model_holes(model.holes().begin(), model.holes().end());
      EXPECT_EQ(free_space_entries(db), entries_of_holes(model_holes));
      std::string kinds;
      for (const std::string& k : model.kinds()) kinds += "[" + k + "]";
      std::cout << shape << " " << total << ": " << kinds << "\n";
      ASSERT_EQ(db_close(db), 1);
    }
  }
}


// The largest body a slot can hold is written; one byte more is refused before anything is
// written, by an add and by an update alike.
TEST_F(DiffCheck, BodiesAtTheSlotLimit) {
  std::vector<TestSlot> slots{record_slot({"a", "1"}), hole_slot(40), record_slot({"z", "9"})};
  TestDatabaseLayout layout{{"name", "size"}, {{"raw", 0, {}}, {"by_name", 1, {"name"}}}, slots, 512};
  testing::TestDatabaseFiles files = make(layout);
  SlotModel model(read_file(files.data_path), {{files.addresses[1], 40}});
  Database* db = open();
  ASSERT_NE(db, nullptr) << db_error;
  View* raw = db_find_view(db, "raw");
  ASSERT_NE(raw, nullptr);
  // Captures by reference, so each call compares the engine with the model as it stands at that
  // moment.
  auto same = [&] {
    EXPECT_EQ(byte_difference(read_file(files.data_path), model.bytes()), "");
    std::vector<std::pair<RecordAddress, int>> holes(model.holes().begin(), model.holes().end());
    EXPECT_EQ(free_space_entries(db), entries_of_holes(holes));
  };
  Fields largest = record_of(diffcheck::kMaxBody);
  RecordAddress expected = model.add(largest);
  std::vector<char*> array = field_array(largest);
  EXPECT_EQ(db_add(db, raw, array.data()), 1) << db_error;
  EXPECT_EQ(raw->position, expected);
  same();
  // The model is not told of the two refused calls, so the comparisons after them prove that the
  // engine left the file and its entries alone.
  Fields too_long = record_of(diffcheck::kMaxBody + 1);
  array = field_array(too_long);
  EXPECT_EQ(db_add(db, raw, array.data()), -1);
  EXPECT_EQ(db_error, 7);
  same();
  raw->state = DB_ON_RECORD;
  // The same array is now tried as an update of the first record, to see that this path refuses it
  // with the same error.
  raw->position = files.addresses[0];
  EXPECT_EQ(db_update(db, raw, array.data()), -1);
  EXPECT_EQ(db_error, 7);
  same();
  ASSERT_EQ(db_close(db), 1);
}

}  // namespace
}  // namespace vorsa::acceptance
