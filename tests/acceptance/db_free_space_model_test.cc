// A black-box run of many adds, updates and deletes against a model of the data file: after
// every change the data file must hold exactly the bytes the placement and release rules give,
// the free-space entries exactly the model's holes, the view used must stand where the rules
// put it, and a view standing on an untouched record must stay on it.
#include <map>
#include <random>

#include "tests/acceptance/db_acceptance_support.h"

namespace vorsa::acceptance {
namespace {

using testing::TestDatabaseLayout;
using testing::ViewDefinition;

const std::vector<std::string> kNoProblems;
// The largest hole a signed 16-bit length word can record, since holes are stored as negative
// lengths. A merge that would exceed it is not made.
constexpr int kMaxBody = 32767;

// The data file as the rules make it: its bytes, its live records and its holes.
struct DataFileModel {
  Bytes bytes;
  std::map<RecordAddress, int> holes;      // address -> body size
  // The slot length can exceed the body the fields need: a record that takes a whole hole, or is
  // shortened by one or two bytes, keeps the spare bytes.
  std::map<RecordAddress, int> slots;      // live record address -> slot length
  std::map<std::string, RecordAddress> by_name;

  // Where a record of n body bytes goes; n may grow to a whole hole.
  RecordAddress find_space(int* n) {
    // The largest hole is the sole candidate. Holes are visited by rising address and >= lets a
    // later one win, so among equal sizes the highest address is taken.
    auto largest = holes.end();
    for (auto it = holes.begin(); it != holes.end(); ++it)
      if (largest == holes.end() || it->second >= largest->second) largest = it;
    if (largest != holes.end() && *n <= largest->second) {
      auto [at, size] = *largest;
      holes.erase(largest);
      // A remainder needs two bytes for its length word and at least one for its body. In a hole
      // of 20, a body of 17 leaves a hole of 1 at offset 19, while a body of 18 takes all 20 and n
      // grows to match.
      if (*n + 2 >= size) {
        *n = size;
      } else {
        holes[at + *n + 2] = size - *n - 2;
        put_word(bytes, static_cast<std::size_t>(at + *n + 2), static_cast<std::int16_t>(-(size - *n - 2)));
      }
      return at;
    }
    // No hole is large enough, so the record goes at the end of the file; put_record then extends
    // the image.
    return static_cast<RecordAddress>(bytes.size());
  }

  // Turns the slot at a, with s body bytes, into a hole, joined with the holes that touch it. Just
  // the length word of the resulting hole is rewritten, so old contents stay in the image and
  // count in the byte comparison.
  void release(RecordAddress a, int s) {
    auto next_it = holes.lower_bound(a);
    auto prev_it = next_it == holes.begin() ? holes.end() : std::prev(next_it);
    bool joins_prev = prev_it != holes.end() && prev_it->first + prev_it->second + 2 == a;
    bool joins_next = next_it != holes.end() && a + s + 2 == next_it->first;
    if (joins_prev && joins_next) {
      // Two length words are absorbed, hence the 4. Holes of 10 at 100 and 6 at 134 around a slot
      // of 20 at 112 give one hole of 40 at 100. If the sum is too large, neither neighbour is
      // joined.
      int merged = prev_it->second + s + next_it->second + 4;
      if (merged <= kMaxBody) {
        prev_it->second = merged;
        put_word(bytes, static_cast<std::size_t>(prev_it->first), static_cast<std::int16_t>(-merged));
        holes.erase(next_it);
        return;
      }
    } else if (joins_prev) {
      int merged = prev_it->second + s + 2;
      if (merged <= kMaxBody) {
        prev_it->second = merged;
        put_word(bytes, static_cast<std::size_t>(prev_it->first), static_cast<std::int16_t>(-merged));
        return;
      }
    } else if (joins_next) {
      int merged = s + next_it->second + 2;
      if (merged <= kMaxBody) {
        // The merged hole starts at a, so its map key changes and the old entry must go.
        holes.erase(next_it);
        holes[a] = merged;
        put_word(bytes, static_cast<std::size_t>(a), static_cast<std::int16_t>(-merged));
        return;
      }
    }
    // Reached when no neighbour touches the slot or the merged size would pass kMaxBody; the hole
    // then stands alone.
    holes[a] = s;
    put_word(bytes, static_cast<std::size_t>(a), static_cast<std::int16_t>(-s));
  }

  RecordAddress write_new(const Fields& fields) {
    int n = body_of(fields);
    RecordAddress at = find_space(&n);
    put_record(bytes, static_cast<std::size_t>(at), static_cast<std::int16_t>(n), fields);
    slots[at] = n;
    by_name[fields[0]] = at;
    return at;
  }

  void update(const std::string& name, const Fields& fields) {
    RecordAddress a = by_name.at(name);
    int length = slots.at(a);
    int n = body_of(fields);
    by_name.erase(name);
    if (length < n) {
      slots.erase(a);
      // The new copy is placed before the old slot is released, so it cannot land in the space it
      // is leaving, even merged with a neighbour.
      write_new(fields);
      release(a, length);
      return;
    }
    // Same rule as in find_space: from a slot of 20, a body of 18 keeps length 20, while 17
    // shortens the slot and frees a tail of 1 at a + 19.
    int slot = n + 2 >= length ? length : n;
    put_record(bytes, static_cast<std::size_t>(a), static_cast<std::int16_t>(slot), fields);
    slots[a] = slot;
    by_name[fields[0]] = a;
    if (n + 2 < length) release(a + n + 2, length - n - 2);
  }

  void remove(const std::string& name) {
    RecordAddress a = by_name.at(name);
    release(a, slots.at(a));
    slots.erase(a);
    by_name.erase(name);
  }
};

class FreeSpaceModel : public DbAcceptance, public ::testing::WithParamInterface<unsigned> {};

TEST_P(FreeSpaceModel, EveryChangeGivesTheBytesAndHolesOfTheRules) {
  make(TestDatabaseLayout{{"name", "desc"},
                        {ViewDefinition{"by_name", 1, {"name"}}, ViewDefinition{"by_desc", 2, {"desc", "name"}},
                         ViewDefinition{"raw", 0, {}}},
                        {}, 512});
  Database* db = open();
  ASSERT_NE(db, nullptr);
  View* by_name = db_find_view(db, "by_name");
  View* by_desc = db_find_view(db, "by_desc");
  View* raw = db_find_view(db, "raw");
  DataFileModel model;
  // The model starts from the real bytes of the new, empty database, so whatever precedes the
  // first slot needs no rules of its own.
  model.bytes = data_bytes();

  std::mt19937 random(GetParam());
  auto random_desc = [&] {
    int length = static_cast<int>(random() % 8 == 0 ? random() % 300 : random() % 40);
    return std::string(static_cast<std::size_t>(length), static_cast<char>('a' + random() % 26));
  };
  int next_name = 0;
  // by_desc is parked on one record that no change touches: every change of the tree keeps
  // its cursor on that record's entry.
  std::string parked;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    int choice = static_cast<int>(random() % 10);
    // About four steps in ten add, three update and three delete; below three records the step is
    // forced to add.
    if (model.by_name.size() < 3 || choice < 4) {
      char name[16];
      std::snprintf(name, sizeof name, "r%04d", next_name++);
      Fields values{name, random_desc()};
      View* through = random() % 2 == 0 ? by_name : raw;
      ASSERT_EQ(db_add(db, through, field_array(values).data()), 1) << db_error;
      model.write_new(values);
      EXPECT_EQ(current(db, through), name);
    } else {
      auto it = model.by_name.begin();
      std::advance(it, static_cast<long>(random() % model.by_name.size()));
      std::string name = it->first;
      if (name == parked) parked.clear();
      View* through = random() % 3 == 0 ? raw : by_name;
      ASSERT_TRUE(go_to(db, through, name));
      // Taken before the change, because the model's update and remove erase this map entry. Names
      // have a fixed width, so map order matches the order of the by_name view.
      auto after = std::next(model.by_name.find(name));
      std::string following = after == model.by_name.end() ? "-" : after->first;
      if (choice < 7) {
        Fields values{name, random_desc()};
        ASSERT_EQ(db_update(db, through, field_array(values).data()), 1) << db_error;
        model.update(name, values);
        if (through == by_name) {
          // The name is unchanged, yet after an update the view stands on the next record, just as
          // after a delete.
          EXPECT_EQ(current(db, through), following);
        } else {
          // The physical view follows the record itself, to its new address if it had to move.
          EXPECT_EQ(raw->position, model.by_name.at(name));
        }
      } else {
        ASSERT_EQ(db_delete(db, through), 1) << db_error;
        model.remove(name);
        if (through == by_name) {
          EXPECT_EQ(current(db, through), following);
        }
      }
    }
    ASSERT_EQ(byte_difference(data_bytes(), model.bytes), "");
    if (!parked.empty()) {
      EXPECT_EQ(current(db, by_desc), parked);
    } else if (model.by_name.size() > 1) {
      // Parks on the highest name. A step that picks this record clears parked above, and a new
      // one is chosen here.
      parked = std::prev(model.by_name.end())->first;
      ASSERT_TRUE(go_to(db, by_desc, parked));
    }
    std::vector<std::pair<RecordAddress, int>> holes(model.holes.begin(), model.holes.end());
    ASSERT_EQ(free_space_entries(db), entries_of_holes(holes));
    if (step % 50 == 49) {
      ASSERT_EQ(testing::check_database(db), kNoProblems);
      Fields names;
      for (const auto& [n, a] : model.by_name) names.push_back(n);
      EXPECT_EQ(walk(db, by_name), names);
      // The model keeps no descriptions, so for this view the count of records is compared, not
      // their order.
      EXPECT_EQ(walk(db, by_desc).size(), names.size());
      parked.clear();  // the walk moved it
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FreeSpaceModel, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace vorsa::acceptance
