// Reading the benchmark's record file: one record a line, fields separated by TAB, no escapes
// (bench_gen_records writes none). Both loaders read it the same way, so that the bulk-load
// figures compare the engines and not two parsers.
//
// The reader owns one line buffer; the field pointers it hands out point into that buffer and
// stay valid until the next call of next().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorsa::bench {

class TsvLines {
 public:
  explicit TsvLines(std::FILE* in) : in_(in) {}
  ~TsvLines() { std::free(line_); }
  TsvLines(const TsvLines&) = delete;
  TsvLines& operator=(const TsvLines&) = delete;

  // Splits the next line in place. False at the end of the file. fields() then holds one
  // pointer per field, followed by a NULL, and lengths() the length of each field.
  bool next() {
    ssize_t got = ::getline(&line_, &capacity_, in_);
    if (got <= 0) return false;
    if (line_[got - 1] == '\n') line_[--got] = '\0';
    fields_.clear();
    lengths_.clear();
    char* start = line_;
    for (char* p = line_;; ++p) {
      if (*p == '\t' || *p == '\0') {
        const bool last = *p == '\0';
        *p = '\0';
        fields_.push_back(start);
        lengths_.push_back(static_cast<int>(p - start));
        if (last) break;
        start = p + 1;
      }
    }
    fields_.push_back(nullptr);
    return true;
  }

  char** fields() { return fields_.data(); }
  const std::vector<int>& lengths() const { return lengths_; }
  std::size_t field_count() const { return lengths_.size(); }

 private:
  std::FILE* in_;
  char* line_ = nullptr;
  std::size_t capacity_ = 0;
  std::vector<char*> fields_;
  std::vector<int> lengths_;
};

}  // namespace vorsa::bench
