/*
 * Checks find_cut() on whole buffers built from filler, product and odd lines, with the reach set
 * to half the buffer. A table holds each buffer, the cut expected in it and whether its CRs must
 * be gone. One loop runs the table and also compares the bytes left in the buffer, since
 * find_cut() works in place.
 */
#include "catlist/catalogue_parts.h"

#include <string>

#include <gtest/gtest.h>

namespace vorsa {
namespace {

const std::string kFiller = std::string(60, 'f') + "\r\n";  // a line that is no product line

std::string lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += kFiller;
  return text;
}

struct CutCase {
  const char* name;
  std::string bytes;
  std::size_t at;
  bool before_product;
  bool drops_crs;  // find_cut had to count pieces and dropped the buffer's CRs
};

const std::string kProduct = "          Product: NAME\r\n";
// 19 characters of lead and 70 of name make 89, more than a piece of 79 holds, so
// is_product_line() turns the line down.
const std::string kLongProduct = "          Product: " + std::string(70, 'N') + "\r\n";
const std::string kVersionFirst = "          Version: 1.0 Product: NAME\r\n";

const CutCase kCutCases[] = {
    {"BeforeTheLastProductLine", lines(2) + kProduct + lines(3) + kProduct + "tail",
     kFiller.size() * 5 + kProduct.size(), true, false},
    {"ProductLineInTheFirstHalfOnlyGivesTheLastLineEnd", kProduct + lines(6) + "tail",
     kProduct.size() + kFiller.size() * 6, false, false},
    {"ALongProductLineIsNoProductPiece", lines(4) + kLongProduct + "tail",
     kFiller.size() * 4 + kLongProduct.size(), false, false},
    {"AVersionRuleComesFirst", lines(4) + kVersionFirst + "tail",
     kFiller.size() * 4 + kVersionFirst.size(), false, false},
    {"NoLineEndInTheSecondHalfCutsBehindTheLastPiece",
     "ab\r\n" + std::string(200, 'x'), 3 + 2 * 79, false, true},
    {"CrsDoNotCountInPieces", "ab\r\n" + std::string(100, 'x') + std::string(100, '\r'),
     3 + 79, false, true},
    {"OnlyCrsAreDroppedWhole", std::string(300, '\r'), 0, false, true},
};

TEST(FindCut, ChoosesTheLastCutThatKeepsPiecesWhole) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    std::size_t size = bytes.size();
    // The smallest buffer in the table has 204 bytes, so half of it is 102, which still meets the
    // rule that reach covers at least one piece.
    const Cut cut = find_cut(bytes.data(), size, bytes.size() / 2);
    EXPECT_EQ(cut.at, c.at);
    EXPECT_EQ(cut.before_product, c.before_product);
    std::string kept = c.bytes;
    if (c.drops_crs) std::erase(kept, '\r');
    EXPECT_EQ(std::string(bytes.data(), size), kept);
  }
}

}  // namespace
}  // namespace vorsa
