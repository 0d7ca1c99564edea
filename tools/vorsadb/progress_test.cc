/*
 * Draws into a string stream and examines the exact characters, since each redraw leaves one
 * carriage return to count.
 */
#include "tools/vorsadb/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace vorsa::vorsadb {
namespace {

TEST(ProgressBar, DrawsOnlyWhenThePercentageMovesAndEndsItsLineOnce) {
  std::ostringstream out;
  ProgressBar bar(out, 400, true);
  // With a total of 400, updates 1 to 3 show 0% and update 4 moves to 1%, so most calls must draw
  // nothing.
  for (long done = 1; done <= 400; ++done) bar.update(done);
  bar.finish();
  bar.finish();
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 101);  // 0% .. 100%, once each
  EXPECT_EQ(text.substr(text.size() - 10), "] 400/400\n");
  EXPECT_NE(text.find(std::string(40, '#')), std::string::npos);
}

TEST(ProgressBar, DisabledBarWritesNothing) {
  std::ostringstream out;
  ProgressBar bar(out, 10, false);
  bar.update(5);
  bar.finish();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vorsa::vorsadb
