// The default key order, as the fast compare must keep it: bytes compared unsigned, a to z
// folded to A to Z and nothing else, a key before every longer key it begins.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/index/index.h"

namespace vorsa {
namespace {

int compare(const std::string& a, const std::string& b) {
  return ix_compare_default(reinterpret_cast<const std::uint8_t*>(a.data()), static_cast<std::uint16_t>(a.size()),
                            reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<std::uint16_t>(b.size()));
}

int sign(int v) { return (v > 0) - (v < 0); }

// The order spelled out one byte at a time.
int reference(const std::string& a, const std::string& b) {
  auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u;
  };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
  return sign(static_cast<int>(a.size()) - static_cast<int>(b.size()));
}

// Differences before, inside and behind whole runs of eight equal bytes, where the compare
// stops skipping and folds.
TEST(DefaultCompare, FindsTheDifferenceAroundRunsOfEightBytes) {
  struct Case {
    std::string a, b;
    int order;
  };
  const Case cases[] = {
      {"abcdefgh-x", "ABCDEFGH-Y", -1},
      {"abcdefgh", "abcdefghi", -1},
      {"abcdefgh", "ABCDEFGH", 0},
      {"abcdefghabcdefgh", "abcdefghABCDEFGH", 0},
      {"abcdefgH[", "ABCDEFGHa", 1},  // '[' (0x5B) after 'A' (0x41): the fold decides
      {"abcdefg`", "ABCDEFGA", 1},    // '`' is not folded
      {std::string("a\0\0\0\0\0\0\0b", 9), std::string("A\0\0\0\0\0\0\0c", 9), -1},
      {"same prefix of many bytes: a", "SAME PREFIX OF MANY BYTES: B", -1},
      {"same prefix of many bytes: \x80", "same prefix of many bytes: \x7F", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compare(c.a, c.b)), c.order) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(sign(compare(c.b, c.a)), -c.order) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

// Random keys over letters of both cases, their neighbours in byte order and high bytes, with
// long shared prefixes, against the order spelled out byte by byte.
TEST(DefaultCompare, AgreesWithTheByteByByteOrder) {
  const std::string alphabet = "aAzZ[`{@\x80\xFF" "0";
  std::mt19937 random(11);
  auto random_key = [&](std::size_t length) {
    std::string key;
    for (std::size_t i = 0; i < length; ++i) key += alphabet[random() % alphabet.size()];
    return key;
  };
  for (int n = 0; n < 20000; ++n) {
    const std::string prefix = random_key(random() % 20);
    std::string a = prefix + random_key(random() % 12);
    std::string b = prefix + random_key(random() % 12);
    if (n % 3 == 0) {  // the same letters in another case
      b = a;
      for (char& c : b)
        if (random() % 2 && std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
    }
    ASSERT_EQ(sign(compare(a, b)), reference(a, b)) << '"' << a << "\" vs \"" << b << '"';
  }
}

// Every pair of byte values at the places where an eight-byte step starts, ends or is cut
// short, behind a prefix that differs only in the case of its letters and before tails that
// decide when the pair folds equal (or one key ends).
TEST(DefaultCompare, AgreesWithTheByteOrderForEveryBytePairAtTheWordEdges) {
  const std::string prefix_a = "aZ\x80" "q\xE1" "mN\xFF" "c`Yz{@\x7F" "b";
  std::string prefix_b = prefix_a;
  for (char& c : prefix_b)
    if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
  const std::string tails[][2] = {{"", ""}, {"a", "B"}, {"b", "A"}, {"", "x"}, {"MNOPQRSTU", "mnopqrstv"}};
  for (std::size_t at : {0u, 7u, 8u, 9u, 15u, 16u}) {
    for (int x = 0; x < 256; ++x) {
      for (int y = 0; y < 256; ++y) {
        // The tails only matter where the two bytes fold equal.
        const bool fold_equal = reference(std::string(1, static_cast<char>(x)), std::string(1, static_cast<char>(y))) == 0;
        for (const auto& tail : tails) {
          if (!fold_equal && tail[0] != tails[1][0]) continue;
          const std::string a = prefix_a.substr(0, at) + static_cast<char>(x) + tail[0];
          const std::string b = prefix_b.substr(0, at) + static_cast<char>(y) + tail[1];
          const int want = reference(a, b);
          if (sign(compare(a, b)) != want || sign(compare(b, a)) != -want) {
            ADD_FAILURE() << "bytes " << x << " and " << y << " at " << at << " before tails \"" << tail[0]
                          << "\" and \"" << tail[1] << '"';
            return;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorsa
