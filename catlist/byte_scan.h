// Searches for marker bytes in short runs of text, sixteen bytes a step.
//
// catlist looks at every line of a catalogue for its line end and at every line of an entry's
// text for its blanks. Lines are short (most under 80 bytes), so a library search called once
// per byte value costs more in calls than in scanning; these searches look for all the bytes of a
// small set at once and are inlined into their loops. They compare sixteen bytes at a time with
// the compiler's portable vector types and finish the last few bytes one by one.
//
// Invariant: each function reads only the bytes of [begin, end); the result is the first
// position that matches, or `end`.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorsa {
namespace byte_scan_detail {

using Chunk = unsigned char __attribute__((vector_size(16)));
constexpr std::ptrdiff_t kChunk = sizeof(Chunk);

inline Chunk load(const char* at) {
  Chunk chunk;
  std::memcpy(&chunk, at, sizeof chunk);
  return chunk;
}

// Index of the first byte of `hits` that is not zero, or kChunk when all are zero. Each byte of
// `hits` is 0 or 0xFF, as a vector comparison leaves it.
inline std::ptrdiff_t first_hit(Chunk hits) {
  std::uint64_t halves[2];
  std::memcpy(halves, &hits, sizeof halves);
  for (int i = 0; i < 2; ++i) {
    if (halves[i] == 0) continue;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[i])
                                                                : std::countl_zero(halves[i]);
    return i * 8 + bit / 8;
  }
  return kChunk;
}

}  // namespace byte_scan_detail

// The first byte of [begin, end) equal to one of `Wanted`, or end.
template <char... Wanted>
inline const char* find_any_of(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  const char* at = begin;
  for (; end - at >= kChunk; at += kChunk) {
    const Chunk chunk = load(at);
    const std::ptrdiff_t hit =
        first_hit(((chunk == static_cast<unsigned char>(Wanted)) | ...));
    if (hit < kChunk) return at + hit;
  }
  for (; at < end; ++at) {
    if (((*at == Wanted) || ...)) return at;
  }
  return end;
}

namespace byte_scan_detail {

// White space as the C library's isspace knows it in the "C" locale: the blank and 0x09 to 0x0D.
inline Chunk spaces_in(Chunk chunk) {
  return (chunk == static_cast<unsigned char>(' ')) |
         (static_cast<Chunk>(chunk - static_cast<unsigned char>('\t')) < 5);
}
inline bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

}  // namespace byte_scan_detail

// The first white space byte of [begin, end) (blank, tab, LF, VT, FF, CR), or end.
inline const char* find_space(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  const char* at = begin;
  for (; end - at >= kChunk; at += kChunk) {
    const std::ptrdiff_t hit = first_hit(spaces_in(load(at)));
    if (hit < kChunk) return at + hit;
  }
  while (at < end && !is_space(*at)) ++at;
  return at;
}

// The first byte of [begin, end) that is not white space, or end.
inline const char* find_non_space(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  const char* at = begin;
  for (; end - at >= kChunk; at += kChunk) {
    const std::ptrdiff_t hit = first_hit(~spaces_in(load(at)));
    if (hit < kChunk) return at + hit;
  }
  while (at < end && is_space(*at)) ++at;
  return at;
}

// The first position of [begin, end) where `c` stands twice in a row (both bytes within the
// range), or end.
inline const char* find_pair(const char* begin, const char* end, char c) {
  using namespace byte_scan_detail;
  const unsigned char u = static_cast<unsigned char>(c);
  const char* at = begin;
  for (; end - at > kChunk; at += kChunk) {
    const std::ptrdiff_t hit = first_hit((load(at) == u) & (load(at + 1) == u));
    if (hit < kChunk) return at + hit;
  }
  for (; end - at >= 2; ++at) {
    if (at[0] == c && at[1] == c) return at;
  }
  return end;
}

}  // namespace vorsa
