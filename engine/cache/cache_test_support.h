// Test support for the block cache tests: files of numbered blocks written byte by byte, and
// a look at the process's open descriptors. Header-only; used by engine/cache/*_test.cc.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/testing/temp_dir.h"

namespace vorsa::testing {

// Fill byte of block n in a file made by write_block_file.
inline unsigned char block_fill(std::int32_t n) { return static_cast<unsigned char>('A' + n); }

// Writes `blocks` blocks of block_size bytes; block n is filled with block_fill(n), except
// that the first two bytes of block 0 hold block_size (little-endian), as in every cached file.
inline std::string write_block_file(const TempDir& dir, const std::string& name, std::int16_t block_size,
                                    int blocks) {
  std::vector<unsigned char> bytes;
  for (int n = 0; n < blocks; ++n) bytes.insert(bytes.end(), static_cast<std::size_t>(block_size), block_fill(n));
  bytes[0] = static_cast<unsigned char>(block_size);
  bytes[1] = static_cast<unsigned char>(block_size >> 8);
  dir.write(name, bytes);
  return dir.file(name);
}

// Block n of a file as it is on disk now.
inline std::vector<unsigned char> disk_block(const TempDir& dir, const std::string& name,
                                             std::int16_t block_size, std::int32_t n) {
  std::vector<unsigned char> bytes = dir.read(name);
  auto begin = bytes.begin() + static_cast<long>(n) * block_size;
  return {begin, begin + block_size};
}

inline std::vector<unsigned char> filled(std::int16_t size, unsigned char byte) {
  return std::vector<unsigned char>(static_cast<std::size_t>(size), byte);
}

// Number of descriptors the process has open.
inline int open_descriptors() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

}  // namespace vorsa::testing
