/*
 * Drives the converter with hand-made catalogue lines and checks the list text it appends to a
 * string, along with the fields and state it keeps between lines. Most cases are rows of one table
 * that convert() runs through a new converter: each line goes to take_line(), finish() writes the
 * entry still open, and with_lf() makes the result comparable. A description line writes the
 * header at once, while the entry's text waits in the converter until the next product line or
 * finish(), so a test that looks at the output early sees a header alone. The remaining tests
 * start from given fields, or read fields and state after single lines.
 */
#include "catlist/converter.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorsa {
namespace {

using Lines = std::vector<std::string>;

// Catalogue lines as the reader delivers them: keywords at position 10, the product name at 19,
// description text at 12.
std::string product(const std::string& name) { return "          Product: " + name + "\n"; }
// Words are counted from the start of the line: "Version:" is the first, the number the second,
// the date the third. The number joins the entry's text, and the date is shown without its first
// and last character, so "1.0 (01/02/93)" gives "1.0" and 01/02/93.
std::string version(const std::string& rest) { return "          Version: " + rest + "\n"; }
// The label is two words here, so the value is the third word, as on a size line. When that word
// is "availability", the seventh word names the file instead: "Look for: availability on many
// BBSes: FAM40.ZIP" gives FAM40.ZIP, and with fewer words the product is skipped.
std::string look_for(const std::string& rest) { return "          Look for: " + rest + "\n"; }
std::string size(const std::string& rest) { return "          Download size: " + rest + "\n"; }
// Twelve blanks leave position 10 blank, which keeps the line from closing the entry. The words
// may still hold a keyword, and then the keyword's rule applies to the line.
std::string text(const std::string& words) { return "            " + words + "\n"; }
const std::string kDescription = "          Description:\n";
// Holds no keyword the converter knows and is not blank at position 10, so it serves as the plain
// line that closes an entry.
const std::string kRequires = "          Requires: DOS 3.3\n";
// Blank at position 10, so only the test for a chapter title at position 38 can make this line
// close an entry.
const std::string kChapterAt38 = std::string(38, ' ') + "Chapter 5  Games\n";
// The indent of continued text: name 12, two blanks, size 7, two blanks, date 8 and two blanks
// make 33 columns, so wrapped words start below the first line's text.
const std::string kPad33(33, ' ');
const std::string kX10 = "xxxxxxxxxx";

// The header the product lines below give: file name, size and date, text from column 34.
const std::string kHead = "FILE.ZIP       250000  01/02/93  ";

// Everything an entry needs up to the point where its text starts. Cases that add text to it
// expect kHead, then the name and "1.0", as the version number is added to the text before any
// description words.
Lines intro(const std::string& name) {
  return {product(name), version("1.0 (01/02/93)"), look_for("FILE.ZIP"), size("250K"),
          kDescription};
}

// Takes the left side by value, so the copy can grow while the right side stays as it was. Both
// sides must be spelled as Lines, since a bare braced list cannot be an operand.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The list text with its CR LF line ends shown as line feeds, which keeps the cases readable; a
// line feed without its CR fails the test.
std::string with_lf(const std::string& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A CR in the last place has no LF to pair with and counts as a lone one; the size test also
    // keeps the look ahead inside the string.
    const bool line_end = list[i] == '\r' && i + 1 < list.size() && list[i + 1] == '\n';
    // A failure here does not stop the scan: the odd character is copied as it stands, so the
    // comparison that follows shows it in place.
    EXPECT_TRUE(line_end || (list[i] != '\r' && list[i] != '\n')) << "lone CR or LF at " << i;
    text.push_back(line_end ? '\n' : list[i]);
    // Steps over the LF of the pair, which would otherwise be tested by itself and reported as
    // lone. In "a\r\nb" the pair at 1 and 2 gives one line feed and the scan goes on at 3.
    if (line_end) ++i;
  }
  return text;
}

std::string convert(const Lines& lines) {
  // A new converter for every case, because version date, file name and size outlast a product
  // line and would leak from one case into the next.
  Converter converter;
  std::string out;
  for (const std::string& line : lines) converter.take_line(line, out);
  // Without this call a case that ends in description text would show its header and none of its
  // words.
  converter.finish(out);
  return with_lf(out);
}

struct LineCase {
  const char* name;
  Lines lines;
  // The expected output as with_lf() returns it, so line ends are written here as a plain "\n".
  std::string list;
};

// Must stay below the string constants it uses: they are initialized in the order they are
// defined, and a row built earlier would read unconstructed strings. The rows also fix which rule
// wins. In "Description: then Version: 2.0 (03/03/93)" the version rule is tested first, so the
// second word, "then", joins the text. A chapter line before any product leaves an entry without
// words, which the next product line writes as an empty line.
const LineCase kLineCases[] = {
    {"ProductGivesHeaderThenTextAtEndOfInput", intro("NAME") + Lines{text("one"), text("two")},
     kHead + "NAME 1.0 one two\n"},
    {"ProductWithoutDescriptionGivesNoEntry",
     Lines{product("GONE"), version("1.0 (01/02/93)"), look_for("FILE.ZIP"), size("250K"),
           text("one"), product("NEXT"), kDescription, text("x")},
     kHead + "NEXT x\n"},
    {"LineOfTenWithLineEndIsIgnored",
     intro("NAME") + Lines{text("one"), "abcdefghi\n", text("two")},
     kHead + "NAME 1.0 one two\n"},
    {"LineOfElevenWithLineEndIsHandled",
     intro("NAME") + Lines{text("one"), "abcdefghij\n", text("two")}, kHead + "NAME 1.0 one\n"},
    {"FormFeedLineIsIgnored",
     intro("NAME") + Lines{text("one"), "\fPAGE 2 OF THE CATALOGUE\n", text("two")},
     kHead + "NAME 1.0 one two\n"},
    {"ChapterAtTenIsIgnored",
     intro("NAME") + Lines{text("one"), "          Chapter 5  Games\n", text("two")},
     kHead + "NAME 1.0 one two\n"},
    {"ChapterAt38ClosesTheEntry", intro("NAME") + Lines{text("one"), kChapterAt38, text("two")},
     kHead + "NAME 1.0 one\n"},
    {"LineNotBlankAt10ClosesTheEntry",
     intro("NAME") + Lines{text("one"), kRequires, text("two")}, kHead + "NAME 1.0 one\n"},
    {"ChapterBeforeDescriptionWritesTextWithoutHeader",
     Lines{product("FIRST"), version("1.0 (01/02/93)"), look_for("FILE.ZIP"), size("250K"),
           kChapterAt38, kDescription, product("SECOND"), kDescription, text("x")},
     "FIRST 1.0\n" + kHead + "SECOND x\n"},
    {"ShortLinesAfterChapterLineDoNotMatchChapter",
     Lines{kChapterAt38} + intro("ABC") + Lines{text("text")}, "\n" + kHead + "ABC 1.0 text\n"},
    {"VersionAfterDescriptionEndsTheTextAndDatePersists",
     intro("NAME") + Lines{text("one"), version("3.0 (05/06/97)"), product("NEXT"),
                           kDescription, text("x")},
     kHead + "NAME 1.0 one 3.0\n" + "FILE.ZIP       250000  05/06/97  NEXT x\n"},
    {"FieldValuesAreSplitAtEveryKindOfWhiteSpace",
     Lines{product("NAME"), version("\t2.1\v \f(03/04/95)  "), look_for(" \tFILE.ZIP\t"),
           size("\v250K\f"), kDescription, text("one")},
     "FILE.ZIP       250000  03/04/95  NAME 2.1 one\n"},
    {"FieldWordsAreCountedFromTheLineStartWhenTheLeadIsNotAtTen",
     Lines{product("NAME"), "  X Version: 2.1 (03/04/95)\n", "  Look for: FILE.ZIP\n",
           "x Download size: 250K\n", kDescription},
     "FILE.ZIP            0  .  NAME Version:\n"},
    {"SizeWiderThanItsColumnIsNotCut",
     Lines{product("NAME"), version("1.0 (01/02/93)"), look_for("FILE.ZIP"),
           size("99999999999K"), kDescription},
     "FILE.ZIP      99999999999000  01/02/93  NAME 1.0\n"},
    {"NegativeSizeIsPaddedLikeAnyOther",
     Lines{product("NAME"), version("1.0 (01/02/93)"), look_for("A.ZIP"), size("-5K"),
           kDescription},
     "A.ZIP           -5000  01/02/93  NAME 1.0\n"},
    {"HeaderBeforeAnyVersionShowsEmptyDate",
     Lines{product("NAME"), look_for("FILE.ZIP"), size("250K"), kDescription, text("one")},
     "FILE.ZIP       250000    NAME one\n"},
    {"OneCharacterDateShowsEmpty",
     Lines{product("NAME"), version("1.0 x"), look_for("FILE.ZIP"), size("250K"), kDescription},
     "FILE.ZIP       250000    NAME 1.0\n"},
    {"LinesWithoutThirdWordChangeNoField",
     intro("NAME") + Lines{version(""), look_for(""), size(""), kRequires},
     kHead + "NAME 1.0\n"},
    {"VersionWithoutDateKeepsDateAndAddsNumber",
     Lines{product("NAME"), version("1.0 (01/02/93)"), version("2.0"), look_for("FILE.ZIP"),
           size("250K"), kDescription},
     kHead + "NAME 1.0 2.0\n"},
    {"AvailabilityWithSevenWordsNamesTheFile",
     Lines{product("FAMILY"), version("4.0 (01/02/93)"),
           look_for("availability on many BBSes: FAM40.ZIP"), size("250K"), kDescription},
     "FAM40.ZIP      250000  01/02/93  FAMILY 4.0\n"},
    {"AvailabilityWithSixWordsSkipsOnlyThatProduct",
     Lines{product("GONE"), version("1.0 (01/02/93)"), look_for("availability from author only"),
           size("250K"), kDescription, text("x"), product("NEXT"), look_for("NEXT.ZIP"),
           kDescription, text("y")},
     "NEXT.ZIP       250000  01/02/93  NEXT y\n"},
    {"AvailabilityTestCountsCase",
     Lines{product("NAME"), version("1.0 (01/02/93)"), look_for("Availability here"),
           size("250K"), kDescription},
     "Availability   250000  01/02/93  NAME 1.0\n"},
    {"LongFileNameIsNotCut",
     Lines{product("NAME"), version("1.0 (01/02/93)"), look_for("LONGERNAME.ZIP"), size("250K"),
           kDescription},
     "LONGERNAME.ZIP   250000  01/02/93  NAME 1.0\n"},
    {"MarkerCutsProductName",
     Lines{product("PAGEPRINT [***] ASP member"), version("1.0 (01/02/93)"),
           look_for("FILE.ZIP"), size("250K"), kDescription},
     kHead + "PAGEPRINT 1.0\n"},
    {"ProductLineEndingBefore19GivesEntryWithoutWords",
     Lines{"          Product: \n", look_for("FILE.ZIP"), size("250K"), kDescription},
     "FILE.ZIP       250000    \n"},
    {"ProductPieceCutAt79KeepsItsLastCharacter",
     Lines{"          Product: AAAAAAAAA BBBBBBBBB CCCCCCCCC DDDDDDDDD EEEEEEEEE FFFFFFFFFZ", "\n",
           version("1.0 (01/02/93)"), look_for("FILE.ZIP"), size("250K"), kDescription},
     kHead + "AAAAAAAAA BBBBBBBBB CCCCCCCCC DDDDDDDDD\n" + kPad33 + "EEEEEEEEE FFFFFFFFFZ 1.0\n"},
    {"TextPieceCutAt79KeepsItsLastCharacterAndItsRestIsALineOfItsOwn",
     intro("NAME") + Lines{"            " + kX10 + " " + kX10 + " " + kX10 + " " + kX10 + " " +
                               kX10 + " " + kX10 + " Z",
                           "tail words\n", text("more")},
     kHead + "NAME 1.0 " + kX10 + " " + kX10 + " " + kX10 + "\n" + kPad33 + kX10 + " " + kX10 +
         " " + kX10 + " Z\n"},
    {"TextIsTakenFromPosition12", intro("NAME") + Lines{"           Xtext here\n"},
     kHead + "NAME 1.0 text here\n"},
    {"TextLineWithKeywordFollowsTheKeywordRule",
     intro("NAME") + Lines{text("see the Description: below"), text("two")},
     kHead + "NAME 1.0 two\n"},
    {"KeywordNeedsTheBlankBehindItsColon",
     intro("NAME") + Lines{text("Version:2 and Look for:x"), text("two")},
     kHead + "NAME 1.0 Version:2 and Look for:x two\n"},
    {"KeywordsAreTakenInRuleOrderNotLineOrder",
     intro("NAME") + Lines{text("Description: then Version: 2.0 (03/03/93)")},
     kHead + "NAME 1.0 then\n"},
    {"SecondDescriptionLineWritesNoSecondHeader",
     intro("NAME") + Lines{text("one"), kDescription, text("two")},
     kHead + "NAME 1.0 one two\n"},
    {"TooLongWordEndsTheEntryText",
     intro("NAME") + Lines{text("short " + std::string(47, 'w') + " after")},
     kHead + "NAME 1.0 short\n"},
    {"EntryTextWrapsBelowTheFirstLine",
     intro("NAME") + Lines{text(kX10 + " " + kX10 + " " + kX10 + " " + kX10 + " " + kX10)},
     kHead + "NAME 1.0 " + kX10 + " " + kX10 + " " + kX10 + "\n" + kPad33 + kX10 + " " + kX10 +
         "\n"},
};

TEST(Converter, AppliesTheFirstRuleThatFits) {
  for (const LineCase& c : kLineCases) {
    // Puts the row's name into any failure message, as the loop goes on after a mismatch and the
    // rows share one comparison.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.lines), c.list);
  }
}

// A keyword is found at every place of a line, in lines of every length from the shortest that
// says something to past a line piece (which only callers other than the reader pass), with and
// without a line feed, each alone in a heap block of its own size (a read behind it shows under
// the address sanitizer): "Product: " anywhere makes a product line, unless the line also holds
// a keyword tested before it, or the colon has no blank behind it.
TEST(Converter, KeywordsAreFoundAnywhereInALine) {
  const auto begins_product = [](const std::string& line) {
    // The block has no NUL and no spare room behind the last character. The buffer of a
    // std::string has at least the NUL, which would hide a read one place too far.
    const std::unique_ptr<char[]> alone(new char[line.size()]);
    std::copy(line.begin(), line.end(), alone.get());
    return Converter::begins_product(std::string_view(alone.get(), line.size()));
  };
  const std::string keyword = "Product: ";
  // Eleven is the shortest length the converter handles: the table shows ten characters, line feed
  // included, being ignored. At length 11 the nine-character keyword fits at places 0 to 2.
  for (std::size_t length = 11; length <= 100; ++length) {
    for (std::size_t at = 0; at + keyword.size() <= length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
      std::string line(length, 'x');
      line.replace(at, keyword.size(), keyword);
      EXPECT_TRUE(begins_product(line));
      EXPECT_TRUE(begins_product(line + "\n"));
      std::string no_blank = line;
      // Overwrites the keyword's closing blank, giving "Product:x", which must not count as a
      // keyword even at the very end of a line.
      no_blank[at + keyword.size() - 1] = 'x';
      EXPECT_FALSE(begins_product(no_blank + "\n"));
      // "Version: " before or behind it is tested first.
      if (at >= 9) {
        std::string with_version = line;
        with_version.replace(at - 9, 9, "Version: ");
        EXPECT_FALSE(begins_product(with_version));
      }
      // Room for both keywords: at length 18 this holds only for `at` 0, where they fill the line
      // exactly.
      if (at + keyword.size() + 9 <= length) {
        std::string with_version = line;
        with_version.replace(at + keyword.size(), 9, "Version: ");
        EXPECT_FALSE(begins_product(with_version + "\n"));
      }
    }
  }
}

// The word's last character is dropped whatever it is, and the leading number of the rest is
// multiplied by 1000. So "7" leaves nothing and gives 0, "+12M" gives 12000, and "1,250K" stops at
// the comma and gives 1000.
TEST(Converter, DownloadSizeIsThousandsOfBytesExactly) {
  const struct {
    const char* word;
    std::int64_t bytes;
  } cases[] = {
      {"250K", 250000},        {"40000K", 40000000},
      {"K", 0},                {"abcK", 0},
      {"7", 0},                {"1,250K", 1000},
      {"-5K", -5000},          {"99999999999K", 99999999999000},
      {"+12M", 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Converter converter;
    std::string out;
    converter.take_line(size(c.word), out);
    EXPECT_EQ(converter.fields().download_size, c.bytes);
    // A size line only stores its value; nothing reaches the list before a description line.
    EXPECT_EQ(out, "");
  }
}

// The header's size field shows the byte count in full, right-aligned in seven columns, for
// whole thousands and other counts alike (a converter that goes on from given fields may hold
// any count), at either end of the range too.
TEST(Converter, HeaderShowsTheByteCountInFull) {
  // Counts of up to seven characters are padded and longer ones widen the field. The lowest value
  // is here because its positive counterpart does not fit in 64 bits, so code that negates before
  // printing would fail on it.
  const struct {
    std::int64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "      0"},          {1000, "   1000"},          {250000, " 250000"},
      {-5000, "  -5000"},        {999, "    999"},           {1001, "   1001"},
      {12345678000, "12345678000"}, {10, "     10"},          {-1, "     -1"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {-9223372036854775000, "-9223372036854775000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Fields left at their defaults have a header pending, so the single description line below is
    // enough to write one.
    ProductFields fields;
    fields.file_name = "A.ZIP";
    fields.download_size = c.bytes;
    // The stored date keeps its opening bracket but not the closing one; the header leaves out the
    // first character.
    fields.version_date = "(01/02/93";
    Converter converter(fields);
    std::string out;
    converter.take_line(kDescription, out);
    // Nine blanks follow the name here: seven pad "A.ZIP" to twelve and two separate the columns.
    // The line has no end yet, as the entry's text is still to come.
    EXPECT_EQ(out, std::string("A.ZIP         ") + c.shown + "  01/02/93  ");
  }
}

// File names and dates of every length from none to past a machine word and a half, and as long
// as a line piece lets them be, as the header copies them whatever their length: the name padded to 12 and
// never cut, the date in full.
TEST(Converter, HeaderHoldsFieldsOfEveryLength) {
  // Names and dates take their lengths from the same list, 0 to 20 and one long value, so 22 times
  // 22 pairs are tried.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 20; ++n) lengths.push_back(n);
  lengths.push_back(TextReader::kPieceCapacity - 1);  // the date's field holds its bracket too
  for (const std::size_t name_length : lengths) {
    for (const std::size_t date_length : lengths) {
      SCOPED_TRACE(testing::Message() << "name " << name_length << " date " << date_length);
      std::string name, date;
      // Running letters instead of one repeated character, so that a piece copied twice, left out
      // or put in the wrong place changes the result.
      for (std::size_t i = 0; i < name_length; ++i) name += static_cast<char>('A' + i % 26);
      for (std::size_t i = 0; i < date_length; ++i) date += static_cast<char>('a' + i % 26);
      ProductFields fields;
      fields.file_name = name;
      fields.download_size = 97000;
      fields.version_date = "(" + date;
      Converter converter(fields);
      // Text already in the string must survive, since the converter appends to it.
      std::string out = "kept";
      converter.take_line(kDescription, out);
      // The minimum keeps the unsigned subtraction from wrapping for names beyond twelve: a name
      // of 5 gets 7 blanks, one of 20 gets none.
      EXPECT_EQ(out, "kept" + name + std::string(12 - std::min<std::size_t>(name_length, 12), ' ') +
                         "    97000  " + date + "  ");
    }
  }
}

TEST(Converter, StateFollowsTheProductLines) {
  Converter converter;
  std::string out;
  EXPECT_EQ(converter.fields().state, EntryState::header_pending);
  // Six words, two of them the label, so there is no seventh to name a file and the product is
  // given up.
  converter.take_line(look_for("availability from author only"), out);
  EXPECT_EQ(converter.fields().state, EntryState::skip_product);
  // A description line cannot revive a skipped product; only the next product line leaves this
  // state.
  converter.take_line(kDescription, out);
  EXPECT_EQ(converter.fields().state, EntryState::skip_product);
  converter.take_line(product("NEXT"), out);
  EXPECT_EQ(converter.fields().state, EntryState::header_pending);
  converter.take_line(kDescription, out);
  EXPECT_EQ(converter.fields().state, EntryState::collecting);
  converter.take_line(kRequires, out);
  EXPECT_EQ(converter.fields().state, EntryState::entry_done);
  // The header is already in the output, but an entry counts only once its text is written, and
  // closing it does not write it.
  EXPECT_EQ(converter.entries_written(), 0);
  converter.finish(out);
  EXPECT_EQ(converter.entries_written(), 1);
}

// Two hundred lines of 67 characters pass the 9,999 characters an entry holds; the text keeps
// its first 9,999 characters and the list line stays within its limit too.
TEST(Converter, EntryTextStopsGrowingAtItsLimit) {
  const std::string words = kX10 + " " + kX10 + " " + kX10 + " " + kX10 + " " + kX10 + " " +
                            kX10 + " Z";
  ASSERT_EQ(words.size(), 67u);
  Lines lines = intro("NAME");
  // What the entry would hold without a limit: 8 characters and 200 times 68, which is 13,608, so
  // the cut falls well inside the added lines.
  std::string full = "NAME 1.0";
  for (int i = 0; i < 200; ++i) {
    lines.push_back(text(words));
    full += " " + words;
  }
  Converter converter;
  std::string out;
  for (const std::string& line : lines) converter.take_line(line, out);
  EXPECT_EQ(converter.fields().entry_text.view(), full.substr(0, kMaxEntryText));

  // This line first writes the finished entry and then starts the text anew with the product name,
  // so the full text had to be checked before it.
  converter.take_line(product("NEXT"), out);
  EXPECT_EQ(converter.fields().entry_text.view(), "NEXT");
  const std::string list = with_lf(out);
  ASSERT_EQ(list.substr(0, kHead.size()), kHead);
  // With each line end counted once, that is 33 characters of header, 9,999 of text and the
  // closing line feed: 10,033.
  EXPECT_EQ(list.size(), kHead.size() + kMaxEntryText + 1);
  EXPECT_EQ(list.back(), '\n');
}

}  // namespace
}  // namespace vorsa
