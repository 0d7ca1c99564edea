// Fuzz target: a database pair, walked and mended as the fixer does. The input is the data
// file's length (32-bit little-endian), the data file's bytes and then the index file's bytes.
// The walk runs over the view "bbsfiles" (else the first view listed); then one record with an
// over-long first field is added and the walk runs again, so that a mend goes through the
// free space and every view. A crash, an out-of-bounds access or a hang is a finding.
//
// The tail of the input is also a script of further operations on the same database: the last
// two bytes (little-endian) give its length, and the script is that many bytes just before
// them (fewer when the input is shorter). The index file's bytes run to the end of the input
// as before, so a packed pair alone is still a complete input. Each script step is an opcode
// byte and its arguments; a step that runs out of bytes reads zeros. See ScriptRunner.
// Inputs of odd length run with the database's files mapped (host_map_files).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/db/database.h"
#include "engine/platform/file_io.h"
#include "fieldfix/walk.h"
#include "fuzz/scratch.h"
#include "fuzz/script.h"

namespace {

using namespace vorsa;

std::int16_t pool_block_size(const std::uint8_t* index, std::size_t size) {
  if (size < 2) return 512;
  int block_size = index[0] | index[1] << 8;
  return (block_size >= 26 && block_size <= 8192) ? static_cast<std::int16_t>(block_size) : 512;
}

View* walk_view_of(Database* db) {
  View* view = db_find_view(db, "bbsfiles");
  if (view != nullptr) return view;
  char** names = db_view_names(db);
  return names != nullptr && names[0] != nullptr ? db_find_view(db, names[0]) : nullptr;
}

void add_long_record(Database* db, View* view) {
  std::vector<std::string> values(static_cast<std::size_t>(db->field_count), "v");
  if (!values.empty()) values[0] = std::string(700, 'd');
  std::vector<char*> fields;
  for (auto& value : values) fields.push_back(value.data());
  fields.push_back(nullptr);
  db_add(db, view, fields.data());
}

std::FILE* sink() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  return file;
}

using fuzz::Script;

// Steps of a script run at most, and the fields, and keys of views beyond the eighth, that the
// records it adds or writes anew may have between them: enough to fill and empty trees of
// several levels, small enough that every input runs in a moment.
constexpr int kScriptSteps = 300;
constexpr long kFieldBudget = 20000;
constexpr int kViewsFree = 8;
constexpr long kKeyBudget = 40000;

class ScriptRunner {
 public:
  ScriptRunner(const std::string& name, Database** db) : name_(name), db_(db) {}

  // Opcodes (the byte modulo 12) and their argument bytes:
  //   0 add one record: length, pattern
  //   1 add a run of records: count, length, pattern
  //   2 update the current record: length, pattern
  //   3 delete the current record
  //   4 step: steps, way (first / next / prev / last by stepping)
  //   5 read the current record
  //   6 walk and mend the view as the fixer does
  //   7 flush
  //   8 close the database and open it again
  //   9 use another view: which
  //  10 delete a run of records from the first: count
  //  11 damage a file: close the database, set the byte at an offset (three bytes, taken
  //     modulo the file's length) to a value, in the data file when the file byte is odd,
  //     else in the index file, and open the database again: file, offset, value
  void run(Script* script) {
    for (int step = 0; step < kScriptSteps && !script->done(); ++step) {
      std::uint8_t opcode = script->byte() % 12;
      Database* db = *db_;
      if (opcode == 11) {
        if (db != nullptr) db_close(db);
        *db_ = nullptr;
        damage(script);
        reopen();
        continue;
      }
      if (db == nullptr) {
        if (opcode == 8) reopen();
        continue;
      }
      if (view_ == nullptr) view_ = walk_view_of(db);
      if (view_ == nullptr && opcode != 8) continue;
      switch (opcode) {
        case 0: {
          std::uint8_t length = script->byte(), pattern = script->byte();
          add(db, length, pattern);
          break;
        }
        case 1: {
          int count = script->byte() % 48 + 1;
          std::uint8_t length = script->byte(), pattern = script->byte();
          for (int i = 0; i < count; ++i) add(db, length, pattern);
          break;
        }
        case 2: {
          std::uint8_t length = script->byte(), pattern = script->byte();
          if (!spend(db)) break;
          std::vector<std::string> values = make_record(db, length, pattern);
          std::vector<char*> fields = pointers(&values);
          db_update(db, view_, fields.data());
          break;
        }
        case 3:
          db_delete(db, view_);
          break;
        case 4: {
          std::uint8_t steps = script->byte(), way = script->byte() % 3;
          if (way == 0) db_first(db, view_);
          for (int i = 0; i < steps % 64; ++i)
            if ((way == 2 ? db_prev(db, view_) : db_next(db, view_)) != 1) break;
          break;
        }
        case 5: {
          std::int16_t length = 0;
          if (db_record_size(db, view_, &length) != 1) break;
          std::vector<char*> fields(static_cast<std::size_t>(db->field_count) + 1, nullptr);
          std::vector<char> buffer(4096);
          db_read(db, view_, fields.data(), buffer.data(), static_cast<std::int16_t>(buffer.size()));
          break;
        }
        case 6:
          vorsa::fieldfix::walk_view(db, view_, sink(), sink());
          break;
        case 7:
          db_flush(db);
          break;
        case 8:
          db_close(db);
          *db_ = nullptr;
          reopen();
          break;
        case 9: {
          std::uint8_t which = script->byte();
          char** names = db_view_names(db);
          if (names == nullptr) break;
          int count = 0;
          while (names[count] != nullptr) ++count;
          if (count == 0) break;
          View* view = db_find_view(db, names[which % count]);
          if (view != nullptr) view_ = view;
          break;
        }
        case 10: {
          int count = script->byte() % 64 + 1;
          if (db_first(db, view_) != 1) break;
          for (int i = 0; i < count; ++i)
            if (db_delete(db, view_) != 1 && db_first(db, view_) != 1) break;
          break;
        }
      }
    }
  }

 private:
  void damage(Script* script) {
    const std::string path = name_ + (script->byte() & 1 ? ".DB" : ".IDX");
    fuzz::damage_one_byte(script, path);
  }

  void reopen() {
    *db_ = db_open(name_.c_str());
    view_ = nullptr;
  }

  // A record whose fields get the pattern's letters and a serial number; the length byte
  // picks the first field's length (below 128: 1..32 bytes; from 128: up to about 1000) and
  // the lengths of the others.
  std::vector<std::string> make_record(Database* db, std::uint8_t length_byte, std::uint8_t pattern) {
    std::vector<std::string> values;
    std::string serial = std::to_string(serial_++);
    for (int i = 0; i < db->field_count; ++i) {
      std::size_t length = i == 0 ? (length_byte < 128 ? length_byte % 32 + 1u : (length_byte - 128u) * 8u)
                                  : (length_byte >> (i % 4)) % 24u + 1u;
      std::string value(1, static_cast<char>('A' + (pattern + i) % 26));
      value += serial;
      value.resize(length, static_cast<char>('a' + pattern / 26 % 10 + i));
      values.push_back(value);
    }
    return values;
  }

  static std::vector<char*> pointers(std::vector<std::string>* values) {
    std::vector<char*> fields;
    for (auto& value : *values) fields.push_back(value.data());
    fields.push_back(nullptr);
    return fields;
  }

  // A damaged data file may name thousands of fields, and a damaged catalogue may come to
  // hold hundreds of views, each of which takes a key of every record (a view whose number's
  // low byte is 0 writes its keys among the catalogue's entries, and each reopening loads
  // every record added through it as one more view: in one input 4 views became 856, and 932
  // records took 412,904 insertions, 25 s under the fuzzing build's instrumentation): a record
  // added or written anew spends its fields, and a key for each view beyond the eighth, from
  // the script's budgets. A database of a few views spends no keys.
  bool spend(Database* db) {
    const long keys = std::max(0, db->view_count - kViewsFree);
    if (db->field_count > fields_left_ || keys > keys_left_) return false;
    fields_left_ -= db->field_count;
    keys_left_ -= keys;
    return true;
  }

  void add(Database* db, std::uint8_t length, std::uint8_t pattern) {
    if (!spend(db)) return;
    std::vector<std::string> values = make_record(db, length, pattern);
    std::vector<char*> fields = pointers(&values);
    db_add(db, view_, fields.data());
  }

  std::string name_;
  Database** db_;
  View* view_ = nullptr;
  int serial_ = 1000;
  long fields_left_ = kFieldBudget;
  long keys_left_ = kKeyBudget;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t data_length = vorsa::fuzz::read_le32(data);
  if (data_length > size - 4) return 0;
  const std::uint8_t* index = data + 4 + data_length;
  std::size_t index_length = size - 4 - data_length;
  vorsa::fuzz::write_file("P.DB", data + 4, data_length);
  vorsa::fuzz::write_file("P.IDX", index, index_length);
  std::string name = vorsa::fuzz::scratch_dir() + "/P";

  if (db_init(4, pool_block_size(index, index_length)) != 1) return 0;
  // Inputs of odd length run with the files mapped (the way vorsadb opens them): the same
  // work must then go the same way, and a damaged file must not take the process down.
  host_map_files(size % 2 == 1);
  Database* db = db_open(name.c_str());
  if (db != nullptr) {
    View* view = walk_view_of(db);
    if (view != nullptr) {
      ix_add_buffers(20);
      vorsa::fieldfix::walk_view(db, view, sink(), sink());
      add_long_record(db, view);
      vorsa::fieldfix::walk_view(db, view, sink(), sink());
      if (db_first(db, view) == 1) db_delete(db, view);
    }
  }
  Script script(data, size);
  ScriptRunner(name, &db).run(&script);
  db_shutdown();
  host_map_files(false);
  return 0;
}
