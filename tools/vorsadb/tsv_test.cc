/*
 * Checks the escaping alone, then the round trip through formatter and parser, then splitting and
 * the refused lines with their reasons.
 */
#include "tools/vorsadb/tsv.h"

#include <gtest/gtest.h>

namespace vorsa::vorsadb {
namespace {

// A failed parse is reported with its reason but does not stop the test, so the caller still
// compares the returned fields.
std::vector<std::string> parse_ok(std::string_view line) {
  std::vector<std::string> fields;
  std::string error;
  EXPECT_TRUE(tsv_parse_line(line, &fields, &error)) << error;
  return fields;
}

TEST(Tsv, EscapesOnlyTabNewlineAndBackslash) {
  EXPECT_EQ(tsv_escape("a\tb\nc\\d\re"), "a\\tb\\nc\\\\d\re");
}

TEST(Tsv, ParseUndoesFormatForAwkwardFields) {
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"", ""},
      {"plain", "two words", ""},
      {"tab\there", "line\nbreak", "back\\slash"},
      {"\\t is not a tab", "\\\\", "ends in backslash\\"},
      {"\r\n", "\x7f\xe1\xff"},
  };
  for (const auto& fields : cases) {
    EXPECT_EQ(parse_ok(tsv_format_line(fields)), fields) << tsv_format_line(fields);
  }
}

// Three TABs give four fields: the trailing one opens a last, empty field.
TEST(Tsv, SplitsAtEveryTab) {
  EXPECT_EQ(parse_ok("a\t\tb\t"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(Tsv, RefusesMalformedLines) {
  // The explicit length 3 keeps the NUL and the b after it; converting the bare literal would stop
  // at the NUL.
  const struct {
    std::string line;
    std::string reason_part;
  } cases[] = {
      {"abc\\", "lone backslash"},
      {"a\\xb", "unknown escape \"\\x\" at column 2"},
      {std::string("a\0b", 3), "NUL byte at column 2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields;
    std::string error;
    EXPECT_FALSE(tsv_parse_line(c.line, &fields, &error));
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vorsa::vorsadb
