// Searches for marker bytes in short runs of text, sixteen bytes a step.
//
// catlist looks at every line of a catalogue for its line end and at every line of an entry's
// text for its blanks. Lines are short (most under 80 bytes), so a library search called once
// per byte value costs more in calls than in scanning; these searches look for all the bytes of a
// small set at once and are inlined into their loops. They compare sixteen bytes at a time with
// the compiler's portable vector types. A range of sixteen bytes or more ends with one more
// comparison of its last sixteen bytes, which overlap those already looked at and are counted
// only from where the steps stopped; only a shorter range is looked at byte by byte. Branching
// byte by byte over the last few bytes of every line used to cost more than the steps before.
//
// Invariant: each function reads only the bytes of [begin, end); the result is the first
// position that matches, or `end`.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorsa {
namespace byte_scan_detail {

using Chunk = unsigned char __attribute__((vector_size(16)));
constexpr std::ptrdiff_t kChunk = sizeof(Chunk);

inline Chunk load(const char* at) {
  Chunk chunk;
  std::memcpy(&chunk, at, sizeof chunk);
  return chunk;
}

// One bit for each byte of `hits`, byte i giving bit i, set where the byte is not zero. Each byte
// of `hits` is 0 or 0xFF, as a vector comparison leaves it.
inline std::uint32_t hit_bits(Chunk hits) {
#if defined(__SSE2__)
  __m128i v;
  std::memcpy(&v, &hits, sizeof v);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
#else
  std::uint32_t bits = 0;
  for (int i = 0; i < kChunk; ++i) bits |= static_cast<std::uint32_t>(hits[i] & 1) << i;
  return bits;
#endif
}

// The first position of [begin, end) where `hits` (a chunk's hits) or `hit` (one byte's) says
// yes, or end.
template <typename ChunkHits, typename ByteHit>
inline const char* scan(const char* begin, const char* end, ChunkHits hits, ByteHit hit) {
  const char* at = begin;
  if (end - begin < kChunk) {
    while (at < end && !hit(*at)) ++at;
    return at;
  }
  for (; end - at >= kChunk; at += kChunk) {
    const std::uint32_t bits = hit_bits(hits(load(at)));
    if (bits != 0) return at + std::countr_zero(bits);
  }
  if (at == end) return end;
  // The last sixteen bytes, less those the steps have looked at already.
  const char* const last = end - kChunk;
  const std::uint32_t bits = hit_bits(hits(load(last))) >> (at - last);
  return bits != 0 ? at + std::countr_zero(bits) : end;
}

// White space as the C library's isspace knows it in the "C" locale: the blank and 0x09 to 0x0D.
inline Chunk spaces_in(Chunk chunk) {
  return (chunk == static_cast<unsigned char>(' ')) |
         (static_cast<Chunk>(chunk - static_cast<unsigned char>('\t')) < 5);
}
inline bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

}  // namespace byte_scan_detail

// The first byte of [begin, end) equal to one of `Wanted`, or end.
template <char... Wanted>
inline const char* find_any_of(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  return scan(
      begin, end,
      [](Chunk chunk) -> Chunk { return ((chunk == static_cast<unsigned char>(Wanted)) | ...); },
      [](char c) { return ((c == Wanted) || ...); });
}

// The first byte of [begin, end) below 0x10 (NUL and the control characters up to SI, the line
// end bytes among them), or end. One test a step finds them all: such a byte has no bit of 0xF0.
inline const char* find_low_control(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  return scan(
      begin, end,
      [](Chunk chunk) -> Chunk { return (chunk & static_cast<unsigned char>(0xF0)) == 0; },
      [](char c) { return static_cast<unsigned char>(c) < 0x10; });
}

// find_low_control(begin, begin + Size) for a range whose length is known when compiling: the
// steps are laid out one behind the other, with no test of the range's end between them, and
// the last one is moved back to end at the range's end.
template <std::ptrdiff_t Size>
inline const char* find_low_control_in(const char* begin) {
  using namespace byte_scan_detail;
  static_assert(Size >= kChunk);
  const auto low_bits = [](const char* at) {
    return hit_bits((load(at) & static_cast<unsigned char>(0xF0)) == 0);
  };
  constexpr std::ptrdiff_t whole = Size / kChunk * kChunk;
#pragma GCC unroll 8
  for (std::ptrdiff_t at = 0; at < whole; at += kChunk) {
    const std::uint32_t bits = low_bits(begin + at);
    if (bits != 0) return begin + at + std::countr_zero(bits);
  }
  if constexpr (whole != Size) {
    const std::uint32_t bits = low_bits(begin + Size - kChunk) >> (whole - (Size - kChunk));
    if (bits != 0) return begin + whole + std::countr_zero(bits);
  }
  return begin + Size;
}

// The first white space byte of [begin, end) (blank, tab, LF, VT, FF, CR), or end.
inline const char* find_space(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  return scan(
      begin, end, [](Chunk chunk) { return spaces_in(chunk); },
      [](char c) { return is_space(c); });
}

// The first byte of [begin, end) that is not white space, or end.
inline const char* find_non_space(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  return scan(
      begin, end, [](Chunk chunk) -> Chunk { return ~spaces_in(chunk); },
      [](char c) { return !is_space(c); });
}

// Calls `visit` with each position of [begin, end) that holds `Wanted`, in order: one pass over
// the range however many there are.
template <char Wanted, typename Visit>
inline void for_each_of(const char* begin, const char* end, Visit visit) {
  using namespace byte_scan_detail;
  constexpr unsigned char wanted = static_cast<unsigned char>(Wanted);
  const char* at = begin;
  if (end - begin < kChunk) {
    for (; at < end; ++at) {
      if (*at == Wanted) visit(at);
    }
    return;
  }
  for (; end - at >= kChunk; at += kChunk) {
    std::uint32_t bits = hit_bits(load(at) == wanted);
    // Most steps find nothing: that way through the loop is laid out straight.
    if (bits == 0) [[likely]] continue;
    for (; bits != 0; bits &= bits - 1) visit(at + std::countr_zero(bits));
  }
  if (at == end) return;
  const char* const last = end - kChunk;
  for (std::uint32_t bits = hit_bits(load(last) == wanted) >> (at - last); bits != 0;
       bits &= bits - 1) {
    visit(at + std::countr_zero(bits));
  }
}

// for_each_of over a range of at most MaxSize bytes, a bound known when compiling: the steps
// stand at offsets known when compiling, one behind the other, each tested only against the
// range's length, and the last sixteen bytes end it as in for_each_of.
// REQUIRES: 16 <= end - begin <= MaxSize.
template <char Wanted, std::ptrdiff_t MaxSize, typename Visit>
inline void for_each_of_within(const char* begin, const char* end, Visit visit) {
  using namespace byte_scan_detail;
  constexpr unsigned char wanted = static_cast<unsigned char>(Wanted);
  const std::ptrdiff_t size = end - begin;
  std::ptrdiff_t done = 0;
#pragma GCC unroll 8
  for (std::ptrdiff_t step = 0; step + kChunk < MaxSize; step += kChunk) {
    if (size - step <= kChunk) break;
    std::uint32_t bits = hit_bits(load(begin + step) == wanted);
    done = step + kChunk;
    if (bits == 0) [[likely]] continue;
    for (; bits != 0; bits &= bits - 1) visit(begin + step + std::countr_zero(bits));
  }
  // The last sixteen bytes, less those the steps have looked at.
  const char* const last = end - kChunk;
  for (std::uint32_t bits = hit_bits(load(last) == wanted) >> (begin + done - last); bits != 0;
       bits &= bits - 1) {
    visit(begin + done + std::countr_zero(bits));
  }
}

// One bit for each byte of a short range, bit i for byte i.
using ByteBits = unsigned __int128;
constexpr std::ptrdiff_t kMostByteBits = 127;

// The number of zero bits below the lowest set bit. REQUIRES: bits != 0.
inline int lowest_bit(ByteBits bits) {
  const auto low = static_cast<std::uint64_t>(bits);
  return low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<std::uint64_t>(bits >> 64));
}

// The white space bytes of [begin, end) as bits, white space as find_space knows it. The bits
// from end - begin on are set too, as if blanks followed the range, so that every word of the
// range ends at a set bit.
// REQUIRES: end - begin <= kMostByteBits.
inline ByteBits space_bits(const char* begin, const char* end) {
  using namespace byte_scan_detail;
  const std::ptrdiff_t size = end - begin;
  ByteBits bits = ~ByteBits{0} << size;
  if (size < kChunk) {
    for (std::ptrdiff_t i = 0; i < size; ++i) {
      if (is_space(begin[i])) bits |= ByteBits{1} << i;
    }
    return bits;
  }
  std::ptrdiff_t at = 0;
  for (; size - at >= kChunk; at += kChunk) {
    bits |= ByteBits{hit_bits(spaces_in(load(begin + at)))} << at;
  }
  if (at < size) bits |= ByteBits{hit_bits(spaces_in(load(end - kChunk)))} << (size - kChunk);
  return bits;
}

// The white space bytes of [at, end) as bits, bit i for byte at + i, white space as find_space
// knows it; the bits from end - at on are set too. Only the sixteen-byte steps that end at `end`
// and reach back to `at` are looked at, the last one moved up to `begin` when it would start
// before it, so that every step lies within [begin, end): a short text behind a known start,
// such as the values behind a keyword, takes one step.
// REQUIRES: begin <= at <= end, end - begin >= 16, end - at < 64.
inline std::uint64_t space_bits_behind(const char* begin, const char* at, const char* end) {
  using namespace byte_scan_detail;
  const std::ptrdiff_t size = end - at;
  std::uint64_t bits = ~std::uint64_t{0} << size;
  for (std::ptrdiff_t done = 0; done < size; done += kChunk) {
    // A step moved up to begin reaches back less than sixteen bytes before at (a step that
    // starts sixteen or more before it is never needed), so the shift below stays in range.
    const char* const step = std::max(end - done - kChunk, begin);
    const std::uint64_t hits = hit_bits(spaces_in(load(step)));
    const std::ptrdiff_t offset = step - at;
    bits |= offset >= 0 ? hits << offset : hits >> -offset;
  }
  return bits;
}

// The blanks (0x20 only) of the `want` bytes from `at` as bits, bit i for byte at + i; the bits
// from end - at on are set too, as if blanks followed the text, up to bit want - 1, and the bits
// from `want` on are clear. Only bytes of [begin, end) are read: a sixteen-byte step that would
// pass `end` is moved back to end on, and a text of fewer than sixteen bytes is looked at byte by
// byte. A word and the words that follow it on a line of the list lie within a line's width of
// bits, so one call gives the layout all the blanks it needs for a line.
// REQUIRES: begin <= at <= end, want is 16, 32, 48 or 64.
inline std::uint64_t blank_bits_ahead(const char* begin, const char* at, const char* end,
                                      std::ptrdiff_t want) {
  using namespace byte_scan_detail;
  constexpr unsigned char blank = static_cast<unsigned char>(' ');
  const std::ptrdiff_t size = end - at;
  const std::uint64_t wanted = want < 64 ? (std::uint64_t{1} << want) - 1 : ~std::uint64_t{0};
  if (size >= want) {
    // The usual case, within the text: whole steps and nothing behind the text.
    std::uint64_t bits = 0;
    for (std::ptrdiff_t done = 0; done < want; done += kChunk) {
      bits |= std::uint64_t{hit_bits(load(at + done) == blank)} << done;
    }
    return bits;
  }
  std::uint64_t bits = (~std::uint64_t{0} << size) & wanted;
  if (end - begin < kChunk) {
    for (std::ptrdiff_t i = 0; i < size; ++i) {
      if (at[i] == ' ') bits |= std::uint64_t{1} << i;
    }
    return bits;
  }
  for (std::ptrdiff_t done = 0; done < size; done += kChunk) {
    // A step moved back starts less than sixteen bytes before at (the text holds sixteen bytes
    // at least), so the shift below stays in range; its bits reach no further than the text.
    const char* const step = end - (at + done) < kChunk ? end - kChunk : at + done;
    const std::uint64_t hits = hit_bits(load(step) == blank);
    const std::ptrdiff_t offset = step - at;
    bits |= offset >= 0 ? hits << offset : hits >> -offset;
  }
  return bits;
}

// The first position of [begin, end) where `c` stands twice in a row (both bytes within the
// range), or end.
inline const char* find_pair(const char* begin, const char* end, char c) {
  using namespace byte_scan_detail;
  const unsigned char u = static_cast<unsigned char>(c);
  const char* at = begin;
  if (end - begin <= kChunk) {
    for (; end - at >= 2; ++at) {
      if (at[0] == c && at[1] == c) return at;
    }
    return end;
  }
  for (; end - at > kChunk; at += kChunk) {
    const std::uint32_t bits = hit_bits((load(at) == u) & (load(at + 1) == u));
    if (bits != 0) return at + std::countr_zero(bits);
  }
  // The last pairs, as the steps in find_any_of end: the pair starting at end - 1 is no pair.
  const char* const last = end - 1 - kChunk;
  const std::uint32_t bits = hit_bits((load(last) == u) & (load(last + 1) == u)) >> (at - last);
  return bits != 0 ? at + std::countr_zero(bits) : end;
}

}  // namespace vorsa
