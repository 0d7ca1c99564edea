// Fuzz target: the bytes of an index file. Opens it with two handles, checks it, walks it both
// ways, searches it and makes a few insertions, deletions and replacements, then closes it.
// Whatever the bytes, every call must return a status; a crash, an out-of-bounds access or a
// hang is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index/index.h"
#include "fuzz/scratch.h"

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
  if (second != nullptr) ix_close(second);
  if (handle != nullptr) ix_close(handle);
  ix_shutdown();
  return 0;
}
