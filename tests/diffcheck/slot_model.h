// A model of a data file and its free-space entries, written from the rules of record placement
// and free space alone: the bytes of the file, and the set of holes whose size and address
// entries the index holds. It carries out adds, updates and deletes the way the database layer
// must, so that a random run can compare the engine's files with it after every step.
#pragma once

#include <cassert>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorsa::diffcheck {

using Bytes = std::vector<unsigned char>;

constexpr int kMaxBody = 32767;

class SlotModel {
 public:
  SlotModel(Bytes bytes, std::map<std::int32_t, int> holes, bool indexed = true)
      : bytes_(std::move(bytes)), holes_(std::move(holes)), indexed_(indexed) {}

  // A database without its index has no free-space entries: new slots are always appended, an
  // update that would move a record and a delete fail before changing anything, and an update
  // in place keeps the slot length.
  bool indexed() const { return indexed_; }

  const Bytes& bytes() const { return bytes_; }
  // Hole address -> body size: one size entry and one address entry each.
  const std::map<std::int32_t, int>& holes() const { return holes_; }
  // What the last operation did, in words ("add append", "release both" ...), for the counts.
  const std::vector<std::string>& kinds() const { return kinds_; }
  void clear_kinds() { kinds_.clear(); }

  std::int16_t slot_length(std::int32_t a) const {
    return static_cast<std::int16_t>(bytes_[a] | (bytes_[a + 1] << 8));
  }

  static int body_size(const std::vector<std::string>& fields) {
    int n = 0;
    for (const std::string& f : fields) n += static_cast<int>(f.size()) + 1;
    return n;
  }

  // Adds a record; its address.
  std::int32_t add(const std::vector<std::string>& fields) { return write_new(fields); }

  // Updates the record at a; its address afterwards.
  std::int32_t update(std::int32_t a, const std::vector<std::string>& fields) {
    int old_length = slot_length(a);
    assert(old_length > 0);
    int n = body_size(fields);
    if (!indexed_) {
      if (old_length < n) {
        kinds_.push_back("no index: update refused");
        return 0;
      }
      kinds_.push_back("no index: update in place");
      write_record(a, old_length, fields);
      return a;
    }
    if (old_length < n) {
      kinds_.push_back("update moved");
      std::int32_t b = write_new(fields);
      release(a, old_length);
      return b;
    }
    int length = (static_cast<unsigned>(n + 2) >= static_cast<unsigned>(old_length)) ? old_length : n;
    kinds_.push_back(n == old_length ? "update same length" : length == old_length ? "update shorter by 1-2" : "update shorter, tail cut");
    write_record(a, length, fields);
    if (length != old_length) release(a + n + 2, old_length - n - 2);
    return a;
  }

  void remove(std::int32_t a) {
    int old_length = slot_length(a);
    assert(old_length > 0);
    if (!indexed_) {
      kinds_.push_back("no index: delete refused");
      return;
    }
    release(a, old_length);
  }

  // The largest hole: highest size, of those the highest address. (address, size); (0, 0) none.
  std::pair<std::int32_t, int> largest() const {
    std::pair<std::int32_t, int> best{0, 0};
    bool any = false;
    for (auto [a, s] : holes_) {
      if (!any || s > best.second || (s == best.second && a > best.first)) best = {a, s};
      any = true;
    }
    return best;
  }

  void put16(std::int32_t at, int value) {
    std::size_t p = static_cast<std::size_t>(at);
    if (bytes_.size() < p + 2) bytes_.resize(p + 2);
    auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    bytes_[p] = static_cast<unsigned char>(v);
    bytes_[p + 1] = static_cast<unsigned char>(v >> 8);
  }

 private:
  std::int32_t write_new(const std::vector<std::string>& fields) {
    int n = body_size(fields);
    std::int32_t a = find_space(n);
    write_record(a, n, fields);
    return a;
  }

  std::int32_t find_space(int& n) {
    if (indexed_ && !holes_.empty()) {
      auto [address, size] = largest();
      int ties = 0;
      for (auto h : holes_) ties += h.second == size;
      if (ties > 1) kinds_.push_back("space largest size shared by several holes");
      if (n <= size) {
        if (n + 2 >= size) {
          kinds_.push_back(n == size ? "space exact fit" : "space whole hole, 1-2 spare");
          n = size;
          holes_.erase(address);
          return address;
        }
        kinds_.push_back(size - n - 2 <= 2 ? "space split, 1-2 left" : "space split");
        move_hole(address, size - n - 2, address + n + 2);
        return address;
      }
    }
    kinds_.push_back(holes_.empty() ? "space append, no hole" : "space append, hole too small");
    return static_cast<std::int32_t>(bytes_.size());
  }

  void move_hole(std::int32_t old_address, int new_size, std::int32_t new_address) {
    put16(new_address, -new_size);
    holes_.erase(old_address);
    holes_[new_address] = new_size;
  }

  void write_record(std::int32_t a, int length, const std::vector<std::string>& fields) {
    put16(a, length);
    std::size_t p = static_cast<std::size_t>(a) + 2;
    for (const std::string& f : fields) {
      if (bytes_.size() < p + f.size() + 1) bytes_.resize(p + f.size() + 1);
      for (char c : f) bytes_[p++] = static_cast<unsigned char>(c);
      bytes_[p++] = 0;
    }
  }

  void release(std::int32_t a, int s) {
    assert(holes_.count(a) == 0);
    std::int32_t next = 0, prev = 0;
    int next_size = 0, prev_size = 0;
    auto it = holes_.upper_bound(a);
    if (it != holes_.end()) next = it->first, next_size = it->second;
    if (it != holes_.begin()) {
      --it;
      prev = it->first, prev_size = it->second;
    }
    bool prev_adjacent = prev != 0 && prev + prev_size + 2 == a;
    bool next_adjacent = next != 0 && a + s + 2 == next;
    int merged = prev_adjacent && next_adjacent ? prev_size + s + next_size + 4
                 : prev_adjacent                ? prev_size + s + 2
                 : next_adjacent                ? s + next_size + 2
                                                : 0;
    if (merged == kMaxBody) kinds_.push_back("release merged body exactly 32767");
    if (merged == kMaxBody + 1) kinds_.push_back("release merged body 32768");
    if ((prev_adjacent || next_adjacent) && merged <= kMaxBody) {
      kinds_.push_back(prev_adjacent && next_adjacent ? "release merge both" : prev_adjacent ? "release merge previous" : "release merge next");
      if (prev_adjacent && next_adjacent) {
        move_hole(prev, merged, prev);
        holes_.erase(next);
      } else if (prev_adjacent) {
        move_hole(prev, merged, prev);
      } else {
        move_hole(next, merged, a);
      }
      return;
    }
    kinds_.push_back(prev_adjacent || next_adjacent ? "release over size limit, no merge" : "release no neighbour");
    if (prev_adjacent && next_adjacent && (prev_size + s + 2 <= kMaxBody || s + next_size + 2 <= kMaxBody))
      kinds_.push_back("release both over the limit, one side alone would fit");
    put16(a, -s);
    holes_[a] = s;
  }

  Bytes bytes_;
  std::map<std::int32_t, int> holes_;
  std::vector<std::string> kinds_;
  bool indexed_;
};

}  // namespace vorsa::diffcheck
