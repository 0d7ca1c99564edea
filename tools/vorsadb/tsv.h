// Tab-separated record lines: how vorsadb writes records to a text file and reads them back.
//
// One record a line; fields in the data file's order, separated by one TAB; the line ends in
// LF. Inside a field three bytes are escaped: TAB as "\t", LF as "\n" and the backslash as
// "\\". Every other byte stands for itself (a CR is data, not a line end). A NUL byte cannot
// be stored in a field (the data file ends each field with one), so a line holding one is
// malformed. Escaping and parsing are exact inverses: parse(format(fields)) == fields.
//
// Pure functions on strings; nothing here touches a file or the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorsa::vorsadb {

// The field with TAB, LF and backslash escaped.
std::string tsv_escape(std::string_view field);

// The fields escaped and joined by TABs, without the line end.
std::string tsv_format_line(const std::vector<std::string>& fields);

// Splits a line (without its LF) at the TABs and undoes the escapes into *fields. Returns
// false with a one-line reason in *error for an unknown escape, a backslash at the end of the
// line or a NUL byte; *fields is then unspecified.
bool tsv_parse_line(std::string_view line, std::vector<std::string>* fields, std::string* error);

}  // namespace vorsa::vorsadb
