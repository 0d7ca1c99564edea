/*
 * Builds the header block of an index file in a byte vector, closes it with a check word and, when
 * asked, writes it to disk. The order matters: the check word is computed from the fields, so a
 * field changed after sealing leaves it out of date until the header is sealed again. Words go low
 * byte first whatever the machine's own byte order.
 */
#include "engine/testing/index_files.h"

#include <cassert>
#include <fstream>
#include <stdexcept>

namespace vorsa::testing {
namespace {

constexpr std::size_t kHeaderCheckOffset = 24;
constexpr std::size_t kHeaderSize = kHeaderCheckOffset + 2;

void put_u16(std::vector<unsigned char>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<unsigned char>(value);
  bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

std::uint16_t get_u16(const std::vector<unsigned char>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

}  // namespace

std::vector<unsigned char> empty_index_bytes(std::int16_t block_size) {
  assert(block_size >= static_cast<std::int16_t>(kHeaderSize));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(block_size), 0);
  put_u16(bytes, 0, static_cast<std::uint16_t>(block_size));
  // With every other word 0 the XOR is just the block size: 512 (0x0200) puts 00 02 at offset 0
  // and again at 24.
  seal_index_header(bytes);
  return bytes;
}

void write_empty_index(const std::string& path, std::int16_t block_size) {
  std::vector<unsigned char> bytes = empty_index_bytes(block_size);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write index file " + path);
}

void seal_index_header(std::vector<unsigned char>& bytes) {
  assert(bytes.size() >= kHeaderSize);
  std::uint16_t check = 0;
  // Stops short of offset 24, so an old check word never enters the new one and sealing twice
  // gives the same bytes.
  for (std::size_t offset = 0; offset < kHeaderCheckOffset; offset += 2) check ^= get_u16(bytes, offset);
  put_u16(bytes, kHeaderCheckOffset, check);
}

}  // namespace vorsa::testing
