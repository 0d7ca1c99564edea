/*
 * Checks the conversion in parts against one Converter fed every piece in order, comparing the
 * list's bytes and the entry count. Each catalogue goes through a regular file and through a pipe,
 * with small and large parts, so that both ways of reading and many places of cutting are used.
 * Both sides share TextReader and Converter, so a difference points to the cuts, the hand-over
 * between parts or the order of writing. Two further tests make the read and the write fail.
 */
#include "catlist/parallel_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catlist/test_files.h"
#include "catlist/text_stream.h"

namespace vorsa {
namespace {

using catlist_testing::read_file;
using catlist_testing::TempDir;

struct List {
  std::string text;
  long entries = 0;
};

// The catalogue converted line by line from its first byte, with one Converter: the list that
// the conversion in parts must give.
List convert_line_by_line(std::string catalogue) {
  // Without an end mark find() gives npos, and substr() then keeps the whole text.
  catalogue = catalogue.substr(0, catalogue.find(TextReader::kEndOfFileMark));
  TextReader reader(std::span<char>(catalogue.data(), catalogue.size()));
  Converter converter;
  List list;
  std::string_view piece;
  while (reader.next_piece(piece)) converter.take_line(piece, list.text);
  // The last entry has no product line after it to complete it, so it is written here, before the
  // count is taken.
  converter.finish(list.text);
  list.entries = converter.entries_written();
  return list;
}

List convert_in_parts_of(const std::string& catalogue, const PartOptions& options,
                         ConvertResult* result_out = nullptr) {
  TempDir dir;
  dir.write("in.txt", catalogue);
  const int in = ::open(dir.file("in.txt").c_str(), O_RDONLY);
  const int out = ::open(dir.file("out.lst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns a
  // List.
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  const ConvertResult result = convert_in_parts(in, out, options);
  ::close(in);
  ::close(out);
  EXPECT_FALSE(result.read_failed);
  EXPECT_FALSE(result.write_failed);
  if (result_out != nullptr) *result_out = result;
  // The list is read back while `dir` still exists; its destructor removes the directory on
  // return.
  return {read_file(dir.file("out.lst")), result.entries_written};
}

// The same from a pipe, which is read in order rather than a block at each place.
List convert_in_parts_from_pipe(const std::string& catalogue, const PartOptions& options) {
  TempDir dir;
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  // A pipe holds a limited number of bytes, so a longer catalogue must be written while the
  // conversion reads it. Closing the write end is what gives the reader its end of file; without
  // that its last read would wait forever.
  std::thread feeder([&catalogue, fd = ends[1]] {
    for (std::size_t done = 0; done < catalogue.size();) {
      const ssize_t put = ::write(fd, catalogue.data() + done, catalogue.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(fd);
  });
  const int out = ::open(dir.file("out.lst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(out, 0);
  const ConvertResult result = convert_in_parts(ends[0], out, options);
  feeder.join();
  ::close(ends[0]);
  ::close(out);
  EXPECT_FALSE(result.read_failed);
  EXPECT_FALSE(result.write_failed);
  return {read_file(dir.file("out.lst")), result.entries_written};
}

// A catalogue of products whose lines come in every form the reader and the cuts must keep
// apart: CR LF and bare LF ends, a CR or a NUL inside a line, lines of 78, 79 and 80
// characters and far longer than a part, runs of CRs, products without some of their fields,
// chapter lines, keywords in the middle of a line, and stretches without any product line.
std::string odd_catalogue(unsigned seed) {
  // The generator's numbers are taken with % and not through a library distribution, so a seed
  // named in a failure's trace gives its catalogue again.
  std::mt19937 random(seed);
  const auto pick = [&random](std::initializer_list<const char*> choices) {
    return std::string(choices.begin()[random() % choices.size()]);
  };
  std::string text;
  for (int product = 0; product < 60; ++product) {
    const std::string end = pick({"\r\n", "\r\n", "\r\n", "\n", "\r\r\n"});
    const std::string number = std::to_string(product);
    // One product in four, on average, has no product line, and its other lines then run on behind
    // those of the product before.
    if (random() % 4 != 0) text += "          Product: NAME" + number + end;
    if (random() % 3 != 0) text += "          Version: 1." + number + " (01/02/93)" + end;
    if (random() % 3 != 0) text += "          Look for: F" + number + ".ZIP" + end;
    if (random() % 5 == 0) text += "          Look for: availability from author" + end;
    if (random() % 3 != 0) {
      text += "          Download size: " + std::to_string(random() % 900) + "K" + end;
    }
    if (random() % 6 == 0) text += std::string(38, ' ') + "Chapter 3  Games" + end;
    if (random() % 5 != 0) text += "          Description:" + end;
    const int lines = static_cast<int>(random() % 12);
    for (int i = 0; i < lines; ++i) {
      switch (random() % 12) {
        case 0:
          text += "            " + std::string(66 + random() % 3, 'w') + end;  // 78 to 80
          break;
        case 1:
          // 312 to 1011 characters with the indent: with parts of 158 bytes even the shortest
          // needs more than one block.
          text += "            " + std::string(300 + random() % 700, 'x') + end;
          break;
        case 2:
          // The NUL is added as a string of length 1, since a literal would be taken to end at it.
          text += "            with a\rCR and a NUL" + std::string(1, '\0') + "inside" + end;
          break;
        case 3:
          // No line end follows the CRs, so whatever is added next stands on the same line.
          text += std::string(50 + random() % 200, '\r');
          break;
        case 4:
          text += "            see the Product: line and the Version: line" + end;
          break;
        case 5:
          text += '\f';
          text += pick({"PAGE", "Page 2"}) + end;
          break;
        default:
          text += "            words words  words of the description, " +
                  std::to_string(random()) + end;
      }
    }
    if (random() % 8 == 0) text += "          Requires: DOS" + end;
  }
  // Even seeds end in an unfinished line, which the end of the input has to complete.
  if (seed % 2 == 0) text += "            a last line without its end";
  return text;
}

TEST(ConvertInParts, GivesTheListOfALineByLineConversion) {
  std::vector<std::pair<std::string, std::string>> catalogues = {
      {"sample", read_file(CATLIST_EXAMPLES "/sample.txt")},
      {"chapters", read_file(CATLIST_TESTDATA "/chapters.txt")},
      {"odd_lines", read_file(CATLIST_TESTDATA "/odd_lines.txt")},
      {"empty", ""},
      {"only descriptions", std::string(5000, 'd') + "\r\n" + std::string(3000, '\r') + "x\n"},
  };
  for (unsigned seed = 1; seed <= 6; ++seed) {
    catalogues.emplace_back("odd " + std::to_string(seed), odd_catalogue(seed));
  }
  // One worker gives 4 part buffers and three give 8. The 8004 bytes of "only descriptions" make
  // 51 blocks of 158, so the buffers are reused many times, while one block of 131072 bytes holds
  // them all.
  const PartOptions options[] = {
      {158, 1}, {158, 3}, {400, 2}, {4096, 3}, {std::size_t{1} << 17, 0}};
  for (const auto& [name, catalogue] : catalogues) {
    const List expected = convert_line_by_line(catalogue);
    for (const PartOptions& o : options) {
      SCOPED_TRACE(name + ", parts of " + std::to_string(o.part_size) + ", " +
                   std::to_string(o.workers) + " workers");
      const List got = convert_in_parts_of(catalogue, o);
      // The count is checked first and does not stop the test, so a failure shows it even when the
      // text differs too.
      EXPECT_EQ(got.entries, expected.entries);
      ASSERT_EQ(got.text, expected.text);
    }
    for (const PartOptions& o : {PartOptions{158, 2}, PartOptions{4096, 3}}) {
      SCOPED_TRACE(name + " from a pipe, parts of " + std::to_string(o.part_size));
      const List got = convert_in_parts_from_pipe(catalogue, o);
      EXPECT_EQ(got.entries, expected.entries);
      ASSERT_EQ(got.text, expected.text);
    }
  }
}

TEST(ConvertInParts, ReadErrorEndsTheInputAndIsReported) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  // A directory opens for reading, but read() on it fails. It is not a regular file, so the cutter
  // reads it itself and passes on one empty part that ends the input.
  const int in = ::open(dir.file("sub").c_str(), O_RDONLY);
  const int out = ::open(dir.file("out.lst").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  const ConvertResult result = convert_in_parts(in, out);
  ::close(in);
  ::close(out);
  EXPECT_TRUE(result.read_failed);
  EXPECT_FALSE(result.write_failed);
  EXPECT_EQ(result.entries_written, 0);
}

// A catalogue of many more parts than are in flight: after the first failed write the run still
// ends, and reports it.
TEST(ConvertInParts, FailedWriteStopsTheRunAndIsReported) {
  // Opening this device succeeds and writing to it fails for lack of space, so the error comes
  // from the write itself.
  const int out = ::open("/dev/full", O_WRONLY);
  if (out < 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  std::string catalogue;
  const std::string sample = read_file(CATLIST_EXAMPLES "/sample.txt");
  for (int i = 0; i < 200; ++i) catalogue += sample.substr(0, sample.size() - 1);
  dir.write("in.txt", catalogue);
  const int in = ::open(dir.file("in.txt").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  // Two workers give 6 part buffers, so the fetchers have to wait for free ones, and the run
  // returns only if the failed write ends those waits.
  const ConvertResult result = convert_in_parts(in, out, {4096, 2});
  ::close(in);
  ::close(out);
  EXPECT_TRUE(result.write_failed);
}

}  // namespace
}  // namespace vorsa
