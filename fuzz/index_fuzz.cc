// Fuzz target: the bytes of an index file. Opens it with two handles, checks it, walks it both
// ways, searches it and makes a few insertions, deletions and replacements, then closes it.
// Whatever the bytes, every call must return a status; a crash, an out-of-bounds access or a
// hang is a finding.
//
// The tail of the input is also a script of further operations, run after the fixed ones on
// the same handles: the last two bytes (little-endian) give its length, and the script is that
// many bytes just before them (fewer when the input is shorter). The whole input stays the
// file, so an index file alone is still a complete input. Each script step is an opcode byte
// and its arguments; a step that runs out of bytes reads zeros. See run_script for the steps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "fuzz/scratch.h"
#include "fuzz/script.h"

namespace {

using namespace vorsa;

// Steps a walk may take: far more than any tree in a fuzz input holds, so that only a walk
// that runs in a circle reaches it.
constexpr int kWalkLimit = 20000;

std::int16_t pool_block_size(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 512;
  int block_size = data[0] | data[1] << 8;
  return (block_size >= 26 && block_size <= 8192) ? static_cast<std::int16_t>(block_size) : 512;
}

// The key under the cursor, when the handle stands on one.
bool current_key(IndexHandle* handle, std::vector<std::uint8_t>* key) {
  std::uint16_t length = 0;
  if (ix_current_key_length(handle, &length) != 1) return false;
  key->assign(length + 1u, 0);
  return ix_current_key(handle, key->data(), static_cast<std::uint16_t>(key->size())) == 1;
}

void walk_both_ways(IndexHandle* handle, std::vector<std::vector<std::uint8_t>>* keys) {
  RecordAddress address = 0;
  int steps = 0;
  while (steps++ < kWalkLimit && ix_next(handle, &address) == 1) {
    std::vector<std::uint8_t> key;
    if (keys->size() < 8 && current_key(handle, &key)) keys->push_back(key);
  }
  steps = 0;
  if (ix_last(handle, &address) == 1)
    while (steps++ < kWalkLimit && ix_prev(handle, &address) == 1) {
    }
}

void search_and_change(IndexHandle* handle, const std::vector<std::vector<std::uint8_t>>& keys) {
  static const char* const kProbes[] = {"", "a", "M", "zzzz", "\x01name", "\xfe\x00\x00"};
  RecordAddress address = 0;
  for (const char* probe : kProbes) {
    auto length = static_cast<std::uint16_t>(std::char_traits<char>::length(probe));
    ix_find(handle, probe, length, &address);
    ix_find_exact(handle, probe, length, &address);
  }
  for (const auto& key : keys) {
    auto length = static_cast<std::uint16_t>(key.size() - 1);
    if (ix_find(handle, key.data(), length, &address) == IX_FOUND) {
      ix_replace(handle, key.data(), length, address, key.data(), length, address + 1, 1);
      ix_delete(handle, key.data(), length, address + 1);
    }
  }
  for (int i = 0; i < 12; ++i) {
    std::string key = "key" + std::to_string(i * 7919 % 97) + std::string(static_cast<std::size_t>(i * 9), 'x');
    ix_insert(handle, key.data(), static_cast<std::uint16_t>(key.size()), i, i % 2);
  }
  std::string old_key = "key0";
  std::string new_key = "key0-replaced";
  ix_replace(handle, old_key.data(), 4, 0, new_key.data(), static_cast<std::uint16_t>(new_key.size()), 0, 0);
  ix_delete(handle, "key14", 5, 2);
}

using fuzz::Script;

struct Entry {
  std::vector<std::uint8_t> key;
  RecordAddress address;
};

// Steps of a script run at most, the insertions it makes at most (by count, and by the nodes
// their entries would fill), the blocks the file may gain before the script ends, and
// entries of the known-key list: enough to fill and empty trees of several levels, small
// enough that every input runs in a moment. An insertion costs more the taller the tree, and
// long keys make tall trees; and in a damaged tree whose branches share children, one
// insertion can list a whole level of nodes in a branch and split it thousands of times.
// Without the bounds, such inputs (over 2,000 insertions of keys of about a block's size,
// 130,000 blocks in the end) took 20 to 36 s under the fuzzing build's instrumentation.
constexpr int kScriptSteps = 400;
constexpr int kInsertLimit = 3000;
constexpr long kInsertNodesLimit = 600;
constexpr std::int32_t kBlockLimit = 5000;
constexpr std::size_t kKnownLimit = 600;

class ScriptRunner {
 public:
  ScriptRunner(const std::string& path, std::int16_t block_size, IndexHandle** handles)
      : path_(path), block_size_(block_size), handles_(handles) {}

  // Opcodes (the byte modulo 14) and their argument bytes:
  //   0 insert one key: length, pattern, duplicates flag
  //   1 insert a run of keys: count, length, pattern
  //   2 delete a known entry: which
  //   3 delete a run of known entries: first, count
  //   4 replace a known entry: which, way (same key new address / new key / new key and
  //     address), length, pattern
  //   5 find a known key or a made one, then step: which, made, steps
  //   6 walk forward from the cursor: steps
  //   7 walk backward from the last entry: steps
  //   8 flush
  //   9 close both handles and open them again
  //  10 check the tree
  //  11 run the next step through the other handle
  //  12 delete a made key: length, pattern
  //  13 damage the file: close both handles, set the byte at an offset (three bytes, taken
  //     modulo the file's length) to a value, and open them again: offset, value
  void run(Script* script) {
    for (int step = 0; step < kScriptSteps && !script->done() && !grown_too_far(); ++step) {
      IndexHandle* handle = handles_[current_];
      std::uint8_t opcode = script->byte() % 14;
      if (handle == nullptr && opcode != 9 && opcode != 13) continue;
      switch (opcode) {
        case 0: {
          std::uint8_t length = script->byte(), pattern = script->byte(), duplicates = script->byte();
          insert(handle, make_key(length, pattern), duplicates & 1);
          break;
        }
        case 1: {
          int count = script->byte() % 64 + 1;
          std::uint8_t length = script->byte(), pattern = script->byte();
          for (int i = 0; i < count; ++i) insert(handle, make_key(length, pattern), 1);
          break;
        }
        case 2:
          remove(handle, script->byte());
          break;
        case 3: {
          std::uint8_t first = script->byte();
          int count = script->byte() % 64 + 1;
          for (int i = 0; i < count && !known_.empty(); ++i) remove(handle, first);
          break;
        }
        case 4:
          replace(handle, script);
          break;
        case 5: {
          std::uint8_t which = script->byte(), made = script->byte(), steps = script->byte();
          std::vector<std::uint8_t> key = (made & 1) || known_.empty()
                                              ? make_key(made, which)
                                              : known_[which % known_.size()].key;
          RecordAddress address = 0;
          auto length = static_cast<std::uint16_t>(key.size());
          if (made & 2)
            ix_find_exact(handle, key.data(), length, &address);
          else
            ix_find(handle, key.data(), length, &address);
          for (int i = 0; i < steps % 16; ++i)
            if ((steps & 16 ? ix_prev(handle, &address) : ix_next(handle, &address)) != 1) break;
          break;
        }
        case 6: {
          int steps = script->byte() * 4;
          RecordAddress address = 0;
          for (int i = 0; i < steps && ix_next(handle, &address) == 1; ++i) learn(handle, address);
          break;
        }
        case 7: {
          int steps = script->byte() * 4;
          RecordAddress address = 0;
          if (ix_last(handle, &address) != 1) break;
          learn(handle, address);
          for (int i = 0; i < steps && ix_prev(handle, &address) == 1; ++i) learn(handle, address);
          break;
        }
        case 8:
          ix_flush(handle);
          break;
        case 9:
          reopen(nullptr);
          break;
        case 10:
          ix_check(handle);
          break;
        case 11:
          current_ = 1 - current_;
          continue;
        case 12: {
          std::uint8_t length = script->byte(), pattern = script->byte();
          std::vector<std::uint8_t> key = make_key(length, pattern);
          ix_delete(handle, key.data(), static_cast<std::uint16_t>(key.size()), serial_ - 1);
          break;
        }
        case 13:
          reopen(script);
          break;
      }
      current_ = 0;
    }
  }

 private:
  // Closes both handles, damages one byte of the file when a script step asks (its offset and
  // value come from the script) and opens both handles again.
  void reopen(Script* damage) {
    for (int i = 1; i >= 0; --i)
      if (handles_[i] != nullptr) ix_close(handles_[i]);
    if (damage != nullptr) fuzz::damage_one_byte(damage, path_);
    handles_[0] = ix_open(path_.c_str(), nullptr);
    handles_[1] = ix_open(path_.c_str(), nullptr);
    if (damage != nullptr) damaged_ = true;
  }

  // The file's last block as the header of an open handle has it, or none.
  std::optional<std::int64_t> last_block() const {
    const IndexHandle* handle = handles_[0] != nullptr ? handles_[0] : handles_[1];
    if (handle == nullptr) return std::nullopt;
    return handle->file->last_block;
  }

  // Whether the steps so far have added more than kBlockLimit blocks to the file. Called
  // before each step; a step that damaged the file counts nothing, since a damaged header's
  // last_block may lie anywhere.
  bool grown_too_far() {
    const std::optional<std::int64_t> last = last_block();
    if (last && seen_block_ && !damaged_) gained_blocks_ += std::max<std::int64_t>(0, *last - *seen_block_);
    seen_block_ = last;
    damaged_ = false;
    return gained_blocks_ > kBlockLimit;
  }

  // A key of the length the byte picks (below 128: 1..32 bytes; from 128: up to the block
  // size and a little past it) with the pattern's first letter and filler, and a serial number
  // that keeps the keys of one run apart.
  std::vector<std::uint8_t> make_key(std::uint8_t length_byte, std::uint8_t pattern) {
    std::size_t length = length_byte < 128 ? length_byte % 32 + 1
                                           : static_cast<std::size_t>(length_byte - 128) * (block_size_ + 16) / 127;
    if (length == 0) length = 1;
    std::string text(1, static_cast<char>('a' + pattern % 26));
    text += std::to_string(serial_++);
    char filler = pattern & 0x80 ? static_cast<char>('a' + pattern / 26 % 26) : '\xfe';
    text.resize(length, filler);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

  void insert(IndexHandle* handle, const std::vector<std::uint8_t>& key, std::int16_t duplicates) {
    // An entry takes its key and up to 12 bytes more in a node.
    const long entry_bytes = static_cast<long>(key.size()) + 12;
    if (inserted_ >= kInsertLimit || inserted_bytes_ + entry_bytes > kInsertNodesLimit * block_size_) return;
    ++inserted_;
    inserted_bytes_ += entry_bytes;
    RecordAddress address = serial_;
    if (ix_insert(handle, key.data(), static_cast<std::uint16_t>(key.size()), address, duplicates) == 1 &&
        known_.size() < kKnownLimit)
      known_.push_back({key, address});
  }

  void remove(IndexHandle* handle, std::uint8_t which) {
    if (known_.empty()) return;
    std::size_t at = which % known_.size();
    const Entry& entry = known_[at];
    ix_delete(handle, entry.key.data(), static_cast<std::uint16_t>(entry.key.size()), entry.address);
    known_.erase(known_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void replace(IndexHandle* handle, Script* script) {
    std::uint8_t which = script->byte(), way = script->byte() % 3, length = script->byte(),
                 pattern = script->byte();
    if (known_.empty()) return;
    Entry& entry = known_[which % known_.size()];
    Entry next = entry;
    if (way != 0) next.key = make_key(length, pattern);
    if (way != 1) next.address = entry.address + 100000;
    if (ix_replace(handle, entry.key.data(), static_cast<std::uint16_t>(entry.key.size()), entry.address,
                   next.key.data(), static_cast<std::uint16_t>(next.key.size()), next.address, 1) == 1)
      entry = next;
  }

  // Adds the entry under the cursor to the known list.
  void learn(IndexHandle* handle, RecordAddress address) {
    std::vector<std::uint8_t> key;
    if (known_.size() >= kKnownLimit || !current_key(handle, &key)) return;
    key.pop_back();
    known_.push_back({key, address});
  }

  std::string path_;
  std::int16_t block_size_;
  IndexHandle** handles_;
  int current_ = 0;
  int inserted_ = 0;
  long inserted_bytes_ = 0;
  std::optional<std::int64_t> seen_block_;  // last_block before the step that just ran
  bool damaged_ = false;                     // that step damaged the file
  std::int64_t gained_blocks_ = 0;
  RecordAddress serial_ = 1000;
  std::vector<Entry> known_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = vorsa::fuzz::write_file("F.IDX", data, size);
  if (ix_init(4, pool_block_size(data, size)) != 1) return 0;
  IndexHandle* handle = ix_open(path.c_str(), nullptr);
  IndexHandle* second = ix_open(path.c_str(), nullptr);
  if (handle != nullptr) {
    ix_check(handle);
    std::vector<std::vector<std::uint8_t>> keys;
    walk_both_ways(handle, &keys);
    RecordAddress address = 0;
    if (second != nullptr) ix_find(second, "k", 1, &address);  // a second cursor to keep in step
    search_and_change(handle, keys);
    walk_both_ways(handle, &keys);
    ix_check(handle);
    ix_flush(handle);
  }
  IndexHandle* handles[2] = {handle, second};
  Script script(data, size);
  ScriptRunner(path, pool_block_size(data, size), handles).run(&script);
  if (handles[1] != nullptr) ix_close(handles[1]);
  if (handles[0] != nullptr) ix_close(handles[0]);
  ix_shutdown();
  return 0;
}
