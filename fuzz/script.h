// Fuzz support: the script at the tail of a fuzz input. The last two bytes (little-endian) give
// the script's length, and the script is the bytes just before them; the whole input stays the
// target's file as before, so inputs without a script run their fixed operations only.
//
// Invariants:
//   1. A script never reaches outside the input. Enforced by: a length past the input is cut to
//      the bytes there are, and byte() reads zero past the script's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vorsa::fuzz {

// The script at the tail of the input, read one byte at a time (zero past its end).
class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    std::size_t length = data[size - 2] | data[size - 1] << 8;
    if (length > size - 2) length = size - 2;
    bytes_ = data + (size - 2 - length);
    size_ = length;
  }
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? bytes_[at_++] : 0; }

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
};

// A script step that damages a file: reads an offset (three bytes, little-endian, taken modulo
// the file's length) and a value from the script and sets that byte of the file at `path`.
// An empty or missing file is left alone.
inline void damage_one_byte(Script* script, const std::string& path) {
  std::uint32_t offset = script->byte();
  offset |= script->byte() << 8;
  offset |= static_cast<std::uint32_t>(script->byte()) << 16;
  const std::uint8_t value = script->byte();
  if (std::FILE* file = std::fopen(path.c_str(), "r+b")) {
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    if (length > 0 && std::fseek(file, static_cast<long>(offset % length), SEEK_SET) == 0)
      std::fputc(value, file);
    std::fclose(file);
  }
}

}  // namespace vorsa::fuzz
