// A text of fixed capacity that drops whatever would pass it.
//
// An entry's text and its laid-out form each hold at most 9,999 characters, as the list's entry
// buffers always have. BoundedText keeps its characters in place (no allocation, ever) and makes
// each append a plain copy (and a copy of the whole text only as long as what it holds), since the converter appends to an entry once or twice for every line
// of a catalogue.
//
// Invariant: size() <= Capacity, and the text is the prefix of everything appended since the last
// clear() that fits. Enforced by: append(), the only way in, copies at most the room left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace vorsa {

template <std::size_t Capacity>
class BoundedText {
 public:
  static constexpr std::size_t kCapacity = Capacity;

  BoundedText() = default;
  // A copy takes the characters held, not the whole capacity: converters hand their fields on
  // from part to part, and an entry's text is mostly far shorter than its limit.
  BoundedText(const BoundedText& other) : size_(other.size_) {
    std::memcpy(chars_, other.chars_, size_);
  }
  BoundedText& operator=(const BoundedText& other) {
    if (this != &other) {
      size_ = other.size_;
      std::memcpy(chars_, other.chars_, size_);
    }
    return *this;
  }

  // The text becomes the part of `text` that fits.
  void assign(std::string_view text) {
    size_ = 0;
    append(text);
  }
  BoundedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  void clear() { size_ = 0; }
  void append(std::string_view text) {
    const std::size_t n = std::min(text.size(), Capacity - size_);
    if (n == 0) return;  // an empty view may have no data at all
    // The size is brought up to date before the copy: after the library call it would have to
    // be loaded from the object again.
    char* const to = chars_ + size_;
    size_ += n;
    std::memcpy(to, text.data(), n);
  }
  void append(char c) {
    if (size_ < Capacity) chars_[size_++] = c;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == Capacity; }
  std::string_view view() const { return {chars_, size_}; }
  operator std::string_view() const { return view(); }

 private:
  std::size_t size_ = 0;
  char chars_[Capacity];
};

}  // namespace vorsa
