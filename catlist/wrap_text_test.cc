#include "catlist/wrap_text.h"

#include <algorithm>
#include <memory>
#include <random>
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
    LaidOutText out;
    out.append("left over from before");
    EXPECT_EQ(wrap_text(c.start_column, c.text, out), c.result);
    EXPECT_EQ(out.view(), c.laid_out);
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

  LaidOutText out;
  EXPECT_EQ(wrap_text(34, text, out), 0);
  EXPECT_EQ(out.view(), full.substr(0, kMaxLaidOutText));
}

// The layout rule applied one word at a time, capped like the layout: what the layout must give,
// however it copies the words.
int wrap_word_by_word(int start_column, const std::string& text, std::string& out) {
  out.clear();
  const std::string padding(static_cast<std::size_t>(std::min(start_column - 1, kMaxPadding)), ' ');
  const auto append = [&out](const std::string& piece) {
    out += piece.substr(0, kMaxLaidOutText - std::min(out.size(), kMaxLaidOutText));
  };
  int column = start_column;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const int n = static_cast<int>(word.size());
    if (n > kLineWidth - start_column) return -1;
    if (column + n > kLineWidth) {
      append("\n" + padding);
      column = start_column;
    } else if (column != start_column) {
      append(" ");
      column += 1;
    }
    append(word);
    column += n;
  }
  return 0;
}

// Texts of words of every length up to past a line, apart by one blank mostly and by runs of
// blanks now and then, with blanks at either end at times: the cases where copying a run of
// words whole could go wrong (a run ending at column 80, cut by a second blank, or by the end).
TEST(WrapText, CopiesRunsOfWordsExactlyAsWordByWord) {
  std::mt19937 random(20240601);
  const int start_columns[] = {1, 20, 34, 50, 79, 80};
  for (int round = 0; round < 3000; ++round) {
    const int start = start_columns[round % 6];
    std::string text(random() % 3, ' ');
    const int words = static_cast<int>(random() % 40);
    for (int w = 0; w < words; ++w) {
      const unsigned kind = random() % 10;
      const std::size_t length = kind < 7 ? 1 + random() % 9 : 1 + random() % 50;
      text += std::string(length, static_cast<char>('a' + w % 26));
      text += std::string(random() % 8 == 0 ? 2 + random() % 3 : 1, ' ');
    }
    if (random() % 2 == 0 && !text.empty()) text.pop_back();
    SCOPED_TRACE(std::to_string(start) + " [" + text + "]");
    std::string expected;
    const int expected_result = wrap_word_by_word(start, text, expected);
    LaidOutText out;
    EXPECT_EQ(wrap_text(start, text, out), expected_result);
    ASSERT_EQ(out.view(), expected);
  }
}

// Every start column, with words of every length up to a whole line and runs of blanks, each
// text alone in a heap block of its own size (a read behind it shows under the address
// sanitizer): the layout reads a line's words off the blanks of a window whose width follows the
// start column, and a word or run that reaches past the window is looked for byte by byte.
TEST(WrapText, EveryStartColumnLaysOutAsWordByWord) {
  std::mt19937 random(20261221);
  for (int start = 1; start <= kLineWidth; ++start) {
    for (int round = 0; round < 60; ++round) {
      std::string text(random() % 4 == 0 ? 1 + random() % 3 : 0, ' ');
      const int words = static_cast<int>(random() % 30);
      for (int w = 0; w < words; ++w) {
        const unsigned kind = random() % 12;
        const std::size_t length = kind < 8 ? 1 + random() % 12
                                   : kind < 11 ? 1 + random() % (kLineWidth + 1 - start)
                                               : 1 + random() % kLineWidth;
        text += std::string(length, static_cast<char>('a' + w % 26));
        text += std::string(random() % 6 == 0 ? 2 + random() % 70 : 1, ' ');
      }
      if (random() % 2 == 0 && !text.empty()) text.pop_back();
      const std::unique_ptr<char[]> alone(new char[text.size()]);
      std::copy(text.begin(), text.end(), alone.get());
      const std::string_view view(alone.get(), text.size());
      SCOPED_TRACE(std::to_string(start) + " [" + text + "]");
      std::string expected;
      const int expected_result = wrap_word_by_word(start, text, expected);
      LaidOutText out;
      EXPECT_EQ(wrap_text(start, view, out), expected_result);
      ASSERT_EQ(out.view(), expected);
      ListLayout list;
      EXPECT_EQ(wrap_text(start, view, list), expected_result);
      list.end_line();
      std::string expected_list;
      for (const char c : expected) {
        if (c == '\n') expected_list += '\r';
        expected_list += c;
      }
      ASSERT_EQ(list.view(), expected_list + "\r\n");
    }
  }
}

// The layout with its line feeds written as CR LF and a CR LF behind it: what ListLayout must hold.
std::string as_list(std::string_view laid_out) {
  std::string list;
  for (const char c : laid_out) {
    if (c == '\n') list += '\r';
    list += c;
  }
  return list + "\r\n";
}

TEST(WrapText, ListLayoutIsTheLayoutWithCrLfLineEnds) {
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.name);
    ListLayout out;
    out.append("left over from before");
    EXPECT_EQ(wrap_text(c.start_column, c.text, out), c.result);
    out.end_line();
    EXPECT_EQ(out.view(), as_list(c.laid_out));
  }
}

// Long texts whose layout passes the limit at every place of a line, the line break among them:
// the limit counts a line break as one character however it is written.
TEST(WrapText, ListLayoutStopsWhereTheLayoutStops) {
  std::mt19937 random(20261220);
  bool cut_at_line_break = false;
  for (int round = 0; round < 300; ++round) {
    const int start = round % 3 == 0 ? 1 : 34;
    std::string text;
    while (text.size() < 12000) {
      text += std::string(1 + random() % 12, static_cast<char>('a' + round % 26));
      text += ' ';
    }
    SCOPED_TRACE(std::to_string(round));
    LaidOutText laid_out;
    ListLayout list;
    EXPECT_EQ(wrap_text(start, text, list), wrap_text(start, text, laid_out));
    ASSERT_EQ(laid_out.size(), kMaxLaidOutText);
    cut_at_line_break |= laid_out.view().back() == '\n';
    list.end_line();
    ASSERT_EQ(list.view(), as_list(laid_out.view()));
  }
  EXPECT_TRUE(cut_at_line_break);
}

TEST(WrapText, NoLinePassesColumnEighty) {
  std::string text;
  for (int n = 1; n <= 46; ++n) text += word('k', static_cast<std::size_t>(n % 47)) + " ";
  LaidOutText out;
  ASSERT_EQ(wrap_text(34, text, out), 0);
  std::istringstream lines{std::string(out.view())};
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
