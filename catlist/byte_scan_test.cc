#include "catlist/byte_scan.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace vorsa {
namespace {

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Every search (and the visit of every match), over every start and end within texts of 0 to 40 bytes, with its markers at
// every place: the result is the first match within the range, as a byte-by-byte search finds
// it. The ranges of 16 bytes and more end in the overlapping last comparison, where a match
// before the range's start or behind its end would show.
TEST(ByteScan, FindsTheFirstMatchWithinTheRangeOnly) {
  const struct {
    char filler;
    char marker;
  } cases[] = {{'a', ' '},  {'a', '\n'},    {'a', '\0'},      {'a', '\t'},
               {' ', 'a'},  {'\r', 'x'},    {'\x10', '\x0f'}, {'\x0f', '\x10'},
               {'\xf0', '\x0c'}};
  for (const auto& c : cases) {
    for (std::size_t size = 0; size <= 40; ++size) {
      for (std::size_t marker = 0; marker <= size; ++marker) {
        std::string text(size, c.filler);
        if (marker < size) text[marker] = c.marker;
        if (marker + 3 < size) text[marker + 3] = c.marker;
        for (std::size_t from = 0; from <= size; ++from) {
          for (std::size_t to : {from, (from + size) / 2, size}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " marker " << marker
                                            << " range " << from << ".." << to);
            const char* begin = text.data() + from;
            const char* end = text.data() + to;
            EXPECT_EQ(find_any_of<'\n'>(begin, end),
                      std::find(begin, end, '\n'));
            EXPECT_EQ((find_any_of<' ', '\0', 'x'>(begin, end)),
                      std::find_if(begin, end,
                                   [](char b) { return b == ' ' || b == '\0' || b == 'x'; }));
            EXPECT_EQ(find_low_control(begin, end), std::find_if(begin, end, [](char b) {
                        return static_cast<unsigned char>(b) < 0x10;
                      }));
            EXPECT_EQ(find_space(begin, end), std::find_if(begin, end, is_c_space));
            EXPECT_EQ(find_non_space(begin, end), std::find_if_not(begin, end, is_c_space));
            std::string visited, expected;
            for_each_of<'\n'>(begin, end, [&](const char* at) { visited += std::to_string(at - begin) + " "; });
            for (const char* at = begin; at < end; ++at) {
              if (*at == '\n') expected += std::to_string(at - begin) + " ";
            }
            EXPECT_EQ(visited, expected);
            EXPECT_EQ(find_pair(begin, end, c.marker),
                      std::adjacent_find(begin, end, [&](char x, char y) {
                        return x == c.marker && y == c.marker;
                      }));
          }
        }
      }
    }
  }
}

// The white space bits of every short range behind a start, for every white space byte and
// other bytes at every place: bit i says whether byte i of the range is white space, and every
// bit behind the range is set. The bytes before the range are blanks and letters by turns, so a
// step that reaches before the range shows in the bits.
TEST(ByteScan, SpaceBitsBehindMarkExactlyTheRangesWhiteSpace) {
  const std::string kinds = " \t\n\v\f\r\x08\x0e\x1f" "a\xa0\xff";
  for (std::size_t size = 0; size < 64; ++size) {
    for (std::size_t lead = 16 - std::min<std::size_t>(size, 16); lead <= 20; ++lead) {
      for (std::size_t round = 0; round < kinds.size(); ++round) {
        std::string text(lead + size + 8, ' ');
        for (std::size_t i = 0; i < lead; ++i) text[i] = (i % 2 == 0) ? 'x' : ' ';
        for (std::size_t i = 0; i < size; ++i) text[lead + i] = kinds[(i * 7 + round) % kinds.size()];
        for (std::size_t i = lead + size; i < text.size(); ++i) text[i] = 'y';
        const char* const at = text.data() + lead;
        std::uint64_t expected = ~std::uint64_t{0} << size;
        for (std::size_t i = 0; i < size; ++i) {
          if (is_c_space(at[i])) expected |= std::uint64_t{1} << i;
        }
        SCOPED_TRACE(testing::Message() << "size " << size << " lead " << lead << " round " << round);
        EXPECT_EQ(space_bits_behind(text.data(), at, at + size), expected);
      }
    }
  }
}

// for_each_of_within<MaxSize> over every range of 16 to MaxSize bytes, each alone in a heap block
// of its own size (a read behind it shows under the address sanitizer), with the byte looked for
// at every place, several of them, or none: the places visited, in order, are those a byte by
// byte search finds.
template <std::ptrdiff_t MaxSize>
void check_for_each_of_within() {
  for (std::ptrdiff_t size = 16; size <= MaxSize; ++size) {
    for (std::ptrdiff_t marker = 0; marker <= size; ++marker) {
      const std::unique_ptr<char[]> text(new char[size]);
      std::fill(text.get(), text.get() + size, 'a');
      for (std::ptrdiff_t at = marker; at < size; at += 1 + marker % 7) text[at] = ':';
      const char* const begin = text.get();
      std::string visited, expected;
      for_each_of_within<':', MaxSize>(begin, begin + size, [&](const char* at) {
        visited += std::to_string(at - begin) + " ";
      });
      for (std::ptrdiff_t at = 0; at < size; ++at) {
        if (text[at] == ':') expected += std::to_string(at) + " ";
      }
      SCOPED_TRACE(testing::Message() << "max " << MaxSize << " size " << size << " marker " << marker);
      EXPECT_EQ(visited, expected);
    }
  }
}

TEST(ByteScan, BoundedRangeVisitsEveryMatchOnce) {
  check_for_each_of_within<16>();
  check_for_each_of_within<17>();
  check_for_each_of_within<32>();
  check_for_each_of_within<33>();
  check_for_each_of_within<79>();
  check_for_each_of_within<80>();
}

// find_low_control_in<Size>, over a range alone in a heap block of its own size (a read behind
// it shows under the address sanitizer), with a byte below 0x10 at every place, two of them, or
// none: the first such byte, as the search over the same range finds it.
template <std::ptrdiff_t Size>
void check_find_low_control_in() {
  const std::unique_ptr<char[]> text(new char[Size]);
  const char* const begin = text.get();
  for (std::ptrdiff_t marker = 0; marker <= Size; ++marker) {
    for (const char low : {'\n', '\r', '\0', '\x0f'}) {
      std::fill(text.get(), text.get() + Size, '\x10');
      if (marker < Size) text[marker] = low;
      if (marker + 5 < Size) text[marker + 5] = '\n';
      SCOPED_TRACE(testing::Message() << "size " << Size << " marker " << marker);
      EXPECT_EQ(find_low_control_in<Size>(begin), find_low_control(begin, begin + Size));
      EXPECT_EQ(find_low_control_in<Size>(begin), begin + std::min(marker, Size));
    }
  }
}

TEST(ByteScan, FixedLengthLowControlSearchFindsTheFirstWithinTheRange) {
  check_find_low_control_in<16>();
  check_find_low_control_in<17>();
  check_find_low_control_in<32>();
  check_find_low_control_in<47>();
  check_find_low_control_in<79>();
}

// The blank bits of every window of every text of 0 to 90 bytes, the text alone in a heap block
// of its own size so that a read behind its end or before its start shows under the address
// sanitizer: bit i says whether byte i from the window's start is a blank or lies behind the
// text, up to the window's width, and no bit is set from there on. Only the blank counts; the
// other white space bytes are letters here.
TEST(ByteScan, BlankBitsAheadMarkExactlyTheWindowsBlanks) {
  const std::string kinds = " a \t\n b\r\x0c" "c\xa0  d";
  for (std::size_t size = 0; size <= 90; ++size) {
    for (std::size_t round = 0; round < 3; ++round) {
      const std::unique_ptr<char[]> text(new char[size]);
      for (std::size_t i = 0; i < size; ++i) text[i] = kinds[(i * (round + 3) + round) % kinds.size()];
      const char* const end = text.get() + size;
      for (std::size_t from = 0; from <= size; ++from) {
        const char* const at = text.get() + from;
        for (const std::ptrdiff_t want : {16, 32, 48, 64}) {
          std::uint64_t expected = 0;
          for (std::ptrdiff_t i = 0; i < want; ++i) {
            if (at + i >= end || at[i] == ' ') expected |= std::uint64_t{1} << i;
          }
          SCOPED_TRACE(testing::Message() << "size " << size << " round " << round << " from "
                                          << from << " want " << want);
          EXPECT_EQ(blank_bits_ahead(text.get(), at, end, want), expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorsa
