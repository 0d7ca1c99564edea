#include "catlist/text_stream.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorsa {
namespace {

std::vector<std::string> read_pieces(std::string bytes) {
  TextReader reader(std::span<char>(bytes.data(), bytes.size()));
  std::vector<std::string> pieces;
  std::string_view piece;
  while (reader.next_piece(piece)) pieces.emplace_back(piece);
  return pieces;
}

struct PieceCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> pieces;
};

const std::string k78(78, 'a');
const std::string k79(79, 'b');

const PieceCase kPieceCases[] = {
    {"CrLfLinesEndInLineFeed", "abc\r\ndef\r\n", {"abc\n", "def\n"}},
    {"LfLinesEndInLineFeed", "abc\ndef\n", {"abc\n", "def\n"}},
    {"EveryCrIsDropped", "a\rb\r\r\nc\r", {"ab\n", "c"}},
    {"CrAtTheVeryEnd", "ab\r", {"ab"}},
    {"LastLineWithoutLineEnd", "first\r\nlast", {"first\n", "last"}},
    {"EmptyText", "", {}},
    {"EmptyLinesArePieces", "\r\n\r\n\n", {"\n", "\n", "\n"}},
    {"SeventyEightAndLineEndFitOnePiece", k78 + "\r\n", {k78 + "\n"}},
    {"SeventyEightAndBareLineFeed", k78 + "\n" + k78, {k78 + "\n", k78}},
    {"SeventyEightAndCrAtTheVeryEnd", k78 + "\r", {k78}},
    {"SeventyEightAndLoneCrFillAPieceWithTheNextCharacter", k78 + "\rx\n", {k78 + "x", "\n"}},
    {"SeventyNineLeaveTheLineEndForTheNextPiece", k79 + "\r\n", {k79, "\n"}},
    {"SeventyNineThenBareLineFeed", k79 + "\nx", {k79, "\n", "x"}},
    {"LongLineComesInPieces", k79 + k79 + "xyz\r\n", {k79, k79, "xyz\n"}},
    {"CrDoesNotCountTowardThePiece", std::string(100, '\r') + k78 + "\r\n", {k78 + "\n"}},
    {"CrInsideALineIsDropped", "ab\rcd\r\nef\r\n", {"abcd\n", "ef\n"}},
    {"NulEndsThePieceText", std::string("ab\0cd\r\nef\r\n", 11), {"ab", "ef\n"}},
    {"NulFirstGivesEmptyPiece", std::string("\0xy\r\nz\r\n", 8), {"", "z\n"}},
    // Other control bytes are kept as text, before the line end and before a CR or NUL.
    {"TabsAndPageBreaksStayInTheLine", "\fa\tb\x0e\x01" "c\r\n\t\r\n", {"\fa\tb\x0e\x01" "c\n", "\t\n"}},
    {"TabBeforeACrInsideTheLine", "a\tb\rc\r\n", {"a\tbc\n"}},
    {"TabBeforeANul", std::string("\t\tx\0y\r\nz\n", 9), {"\t\tx", "z\n"}},
    {"TabsThroughASeventyEightByteLine", std::string(78, '\t') + "\r\n", {std::string(78, '\t') + "\n"}},
    {"TabsThroughASeventyNineByteLine", std::string(79, '\v') + "\n", {std::string(79, '\v'), "\n"}},
    {"NulInALongLineEndsOnlyItsPiece", std::string(10, 'c') + '\0' + k79 + "\n",
     {std::string(10, 'c'), std::string(11, 'b') + "\n"}},
};

TEST(TextReader, DeliversLinesAsAnEightyByteBufferDoes) {
  for (const PieceCase& c : kPieceCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_pieces(c.bytes), c.pieces);
  }
}

// The pieces as an 80-byte line buffer fills byte by byte: CR bytes are skipped, a piece takes
// bytes up to a line feed or 79 characters, and its text ends at its first NUL.
std::vector<std::string> buffer_pieces(const std::string& bytes) {
  std::vector<std::string> pieces;
  std::size_t next = 0;
  while (next < bytes.size()) {
    std::string piece;
    while (piece.size() < TextReader::kPieceCapacity && next < bytes.size()) {
      const char c = bytes[next++];
      if (c == '\r') continue;
      piece += c;
      if (c == '\n') break;
    }
    if (piece.empty()) break;  // only CR bytes were left
    const std::size_t nul = piece.find('\0');
    if (nul != std::string::npos) piece.resize(nul);
    pieces.push_back(piece);
  }
  return pieces;
}

// Texts of lines of every length around a piece's capacity, ending in CR LF, LF, a lone CR or
// nothing, with tabs, page breaks and NUL bytes among their characters, each alone in a heap
// block of its own size (a read behind it shows under the address sanitizer): most lines have
// the whole reach of a line end behind their start, the last ones of a text less.
TEST(TextReader, ReadsEveryTextAsTheLineBufferDoes) {
  std::mt19937 random(20261220);
  const std::string kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "", "\r\r\n"};
  const char kInside[] = {'\t', '\f', '\0', '\r', '\x01', '\x0f'};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int lines = 1 + static_cast<int>(random() % 12);
    for (int l = 0; l < lines; ++l) {
      const std::size_t length = random() % 4 == 0 ? 70 + random() % 20 : random() % 90;
      for (std::size_t i = 0; i < length; ++i) {
        bytes += random() % 25 == 0 ? kInside[random() % sizeof kInside]
                                    : static_cast<char>('a' + random() % 26);
      }
      bytes += kEnds[random() % std::size(kEnds)];
    }
    const std::unique_ptr<char[]> text(new char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), text.get());
    TextReader reader(std::span<char>(text.get(), bytes.size()));
    std::vector<std::string> pieces;
    std::string_view piece;
    while (reader.next_piece(piece)) pieces.emplace_back(piece);
    ASSERT_EQ(pieces, buffer_pieces(bytes)) << testing::PrintToString(bytes);
  }
}

TEST(AppendCrlf, WritesEveryLineFeedAsCrLf) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\nb\n\n", "a\r\nb\r\n\r\n"},
      {"no line end", "no line end"},
      {"", ""},
      {"\n", "\r\n"},
      {std::string(1000, 'x') + "\n" + std::string(1000, 'y'),
       std::string(1000, 'x') + "\r\n" + std::string(1000, 'y')},
  };
  for (const auto& c : cases) {
    std::string list = "kept ";
    append_crlf(list, c.text);
    EXPECT_EQ(list, "kept " + c.written);
  }
}

}  // namespace
}  // namespace vorsa
