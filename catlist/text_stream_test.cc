#include "catlist/text_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catlist/test_files.h"

namespace vorsa {
namespace {

using catlist_testing::read_file;
using catlist_testing::TempDir;

std::vector<std::string> read_pieces(const std::string& bytes, std::size_t buffer_size) {
  TempDir dir;
  dir.write("in.txt", bytes);
  const int fd = ::open(dir.file("in.txt").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  TextReader reader(fd, buffer_size);
  std::vector<std::string> pieces;
  std::string_view piece;
  while (reader.next_piece(piece)) pieces.emplace_back(piece);
  EXPECT_FALSE(reader.read_failed());
  ::close(fd);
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
    {"EveryCrIsDropped", "a\rb\r\r\nc\r", {"ab\n", "c"}},
    {"EndOfFileMarkEndsInput", "one\r\ntw\x1Ao\r\nthree\r\n", {"one\n", "tw"}},
    {"EndOfFileMarkAtLineStart", "one\r\n\x1Atwo\r\n", {"one\n"}},
    {"LastLineWithoutLineEnd", "first\r\nlast", {"first\n", "last"}},
    {"EmptyFile", "", {}},
    {"EmptyLinesArePieces", "\r\n\r\n", {"\n", "\n"}},
    {"SeventyEightAndLineEndFitOnePiece", k78 + "\r\n", {k78 + "\n"}},
    {"SeventyNineLeaveTheLineEndForTheNextPiece", k79 + "\r\n", {k79, "\n"}},
    {"LongLineComesInPieces", k79 + k79 + "xyz\r\n", {k79, k79, "xyz\n"}},
    {"CrDoesNotCountTowardThePiece", std::string(100, '\r') + k78 + "\r\n", {k78 + "\n"}},
    {"NulEndsThePieceText", std::string("ab\0cd\r\nef\r\n", 11), {"ab", "ef\n"}},
    {"NulFirstGivesEmptyPiece", std::string("\0xy\r\nz\r\n", 8), {"", "z\n"}},
};

class TextReaderPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TextReaderPieces, DeliversLinesAsAnEightyByteBufferDoes) {
  for (const PieceCase& c : kPieceCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_pieces(c.bytes, GetParam()), c.pieces);
  }
}

// A buffer of one byte and one that ends inside a CR LF pair exercise every refill boundary.
INSTANTIATE_TEST_SUITE_P(BufferSizes, TextReaderPieces,
                         ::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{80},
                                           TextReader::kDefaultBlockSize));

TEST(TextReader, ReadErrorEndsInputAndIsReported) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  const int fd = ::open(dir.file("sub").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  TextReader reader(fd);
  std::string_view piece;
  EXPECT_FALSE(reader.next_piece(piece));
  EXPECT_TRUE(reader.read_failed());
  EXPECT_FALSE(reader.next_piece(piece));
  ::close(fd);
}

// A reader given up before the end of a catalogue larger than its blocks stops its reading
// thread instead of waiting for blocks to be taken; the test would hang otherwise.
TEST(TextReader, ReaderGivenUpEarlyStops) {
  TempDir dir;
  dir.write("in.txt", std::string(1 << 20, 'x'));
  const int fd = ::open(dir.file("in.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    TextReader reader(fd, 1024);
    std::string_view piece;
    ASSERT_TRUE(reader.next_piece(piece));
    EXPECT_EQ(piece, std::string(TextReader::kPieceCapacity, 'x'));
  }
  ::close(fd);
}

std::string written(const std::vector<std::string>& texts, std::size_t buffer_size) {
  TempDir dir;
  const int fd = ::open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  TextWriter writer(fd, buffer_size);
  for (const std::string& text : texts) writer.write(text);
  EXPECT_TRUE(writer.flush());
  ::close(fd);
  return read_file(dir.file("out.txt"));
}

class TextWriterOutput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TextWriterOutput, WritesEveryLineFeedAsCrLf) {
  const std::size_t size = GetParam();
  EXPECT_EQ(written({"a\nb\n\n"}, size), "a\r\nb\r\n\r\n");
  EXPECT_EQ(written({"no line end"}, size), "no line end");
  EXPECT_EQ(written({"head  ", "", "text\n", "\n"}, size), "head  text\r\n\r\n");
  const std::string long_line(1000, 'x');
  EXPECT_EQ(written({long_line + "\n" + long_line}, size), long_line + "\r\n" + long_line);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, TextWriterOutput,
                         ::testing::Values(std::size_t{2}, std::size_t{3}, std::size_t{7},
                                           TextWriter::kDefaultBlockSize));

TEST(TextWriter, FailedWriteIsReportedByFlush) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  TextWriter writer(fd, 16);
  writer.write(std::string(100, 'x') + "\n");
  EXPECT_FALSE(writer.flush());
  EXPECT_TRUE(writer.failed());
  ::close(fd);
}

}  // namespace
}  // namespace vorsa
