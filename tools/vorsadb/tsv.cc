/*
 * Escapes each field before joining, so a raw TAB in a formatted line is always a separator; the
 * parser relies on this to split and unescape in one pass over the bytes.
 */
#include "tools/vorsadb/tsv.h"

namespace vorsa::vorsadb {

std::string tsv_escape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string tsv_format_line(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += tsv_escape(fields[i]);
  }
  return line;
}

bool tsv_parse_line(std::string_view line, std::vector<std::string>* fields, std::string* error) {
  // Starting with one empty field keeps back() valid from the first byte and makes an empty line
  // parse as one empty field.
  fields->assign(1, std::string());
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields->emplace_back();
    } else if (c == '\0') {
      *error = "a NUL byte at column " + std::to_string(i + 1) + " cannot be stored in a field";
      return false;
    } else if (c != '\\') {
      fields->back() += c;
    } else if (i + 1 == line.size()) {
      *error = "the line ends in a lone backslash";
      return false;
    } else {
      // Stepping past the escape letter keeps the second backslash of a pair from opening a new
      // escape. The letter's zero-based index equals the backslash's one-based column: 2 in a\xb.
      char e = line[++i];
      switch (e) {
        case 't': fields->back() += '\t'; break;
        case 'n': fields->back() += '\n'; break;
        case '\\': fields->back() += '\\'; break;
        default:
          *error = "unknown escape \"\\" + std::string(1, e) + "\" at column " + std::to_string(i);
          return false;
      }
    }
  }
  return true;
}

}  // namespace vorsa::vorsadb
