#include "catlist/wrap_text.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vorsa {
namespace {

const std::string kPad33(33, ' ');

std::string word(char c, std::size_t n) { return std::string(n, c); }

struct WrapCase {
  const char* name;
  int start_column;
  std::string text;
  std::string laid_out;
  int result;
};

const WrapCase kWrapCases[] = {
    {"EmptyText", 34, "", "", 0},
    {"OnlyBlanks", 34, "    ", "", 0},
    {"BlankRunsAndEndsOnlySeparate", 34, "  one   two three  ", "one two three", 0},
    {"TabsBelongToWords", 34, "a\tb  c", "a\tb c", 0},
    {"FortySixFitFromColumn34", 34, word('w', 46), word('w', 46), 0},
    {"FortySevenIsTooLong", 34, word('w', 47), "", -1},
    {"TooLongWordStopsTheLayout", 34, "ab " + word('w', 47) + " cd", "ab", -1},
    {"WordEndingInColumn80StaysOnTheLine", 34, word('a', 40) + " " + word('b', 6) + " c",
     word('a', 40) + " " + word('b', 6) + "\n" + kPad33 + "c", 0},
    {"WordPastColumn80MovesWhole", 34, word('a', 40) + " " + word('b', 7),
     word('a', 40) + "\n" + kPad33 + word('b', 7), 0},
    {"SecondLineFillsFromTheStartColumn", 34,
     word('a', 46) + " " + word('b', 20) + " " + word('c', 25) + " d",
     word('a', 46) + "\n" + kPad33 + word('b', 20) + " " + word('c', 25) + "\n" + kPad33 + "d", 0},
    {"StartColumnOneHasNoPadding", 1, word('x', 79) + " y", word('x', 79) + "\ny", 0},
    {"EightyFromColumnOneIsTooLong", 1, word('x', 80), "", -1},
    {"PaddingIsAtMost39Blanks", 50, word('a', 30) + " " + word('b', 30),
     word('a', 30) + "\n" + std::string(39, ' ') + word('b', 30), 0},
};

TEST(WrapText, LaysOutWordsWithinEightyColumns) {
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.name);
    std::string out = "left over from before";
    EXPECT_EQ(wrap_text(c.start_column, c.text, out), c.result);
    EXPECT_EQ(out, c.laid_out);
  }
}

// From column 34 a line takes sixteen two-letter words; continuation lines are one line feed,
// 33 blanks and 47 columns of text, so the layout of 2,000 words passes 9,999 characters.
TEST(WrapText, LayoutStopsGrowingAtItsLimit) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "ab ";
  std::string line = "ab";
  for (int i = 1; i < 16; ++i) line += " ab";
  std::string full = line;
  for (int i = 1; i < 125; ++i) full += "\n" + kPad33 + line;
  ASSERT_GT(full.size(), kMaxLaidOutText);

  std::string out;
  EXPECT_EQ(wrap_text(34, text, out), 0);
  EXPECT_EQ(out, full.substr(0, kMaxLaidOutText));
}

TEST(WrapText, NoLinePassesColumnEighty) {
  std::string text;
  for (int n = 1; n <= 46; ++n) text += word('k', static_cast<std::size_t>(n % 47)) + " ";
  std::string out;
  ASSERT_EQ(wrap_text(34, text, out), 0);
  std::istringstream lines(out);
  std::string first;
  std::getline(lines, first);
  EXPECT_LE(33 + first.size(), 80u);
  for (std::string l; std::getline(lines, l);) {
    EXPECT_LE(l.size(), 80u) << l;
    EXPECT_EQ(l.substr(0, 33), kPad33);
    EXPECT_NE(l[33], ' ');
  }
}

}  // namespace
}  // namespace vorsa
