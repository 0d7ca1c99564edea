// Test support: index files written byte by byte, for tests that open real index files.
//
// The helpers write the header block of an index file themselves, independent of the engine's
// own header code, so that a fault in that code cannot hide in a fixture made by it. The
// header layout they follow is documented in engine/index/index_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorsa::testing {

// The bytes of an empty index file: block 0 holding block_size, every other header field 0 and
// the check word (equal to block_size), padded with zeros to block_size bytes.
// REQUIRES: block_size >= 26 (the header must fit in block 0).
std::vector<unsigned char> empty_index_bytes(std::int16_t block_size);

// Writes an empty index file at path (created or truncated).
void write_empty_index(const std::string& path, std::int16_t block_size);

// Stores at offset 24 the XOR of the twelve 16-bit words at offsets 0..22, so that a fixture
// whose header fields were edited is accepted again.
// REQUIRES: bytes.size() >= 26.
void seal_index_header(std::vector<unsigned char>& bytes);

}  // namespace vorsa::testing
