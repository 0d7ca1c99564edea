// Test support for vorsadb: a temporary directory mapped as drive C: and made the working
// directory, so that a short name such as "files" means C:\FILES and lands in it; and small
// helpers to make, fill and read databases there through the tool's own library.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/testing/drive_setup.h"
#include "engine/testing/temp_dir.h"
#include "tools/vorsadb/create.h"
#include "tools/vorsadb/export.h"
#include "tools/vorsadb/import.h"
#include "tools/vorsadb/tsv.h"

namespace vorsa::vorsadb {

class ToolTest : public ::testing::Test {
 protected:
  ToolTest() {
    drives_.map("C=" + dir_.path().string());
    drives_.chdir(dir_.path().string());
  }

  std::string file(const std::string& name) const { return dir_.file(name); }

  void write_text(const std::string& name, const std::string& text) const {
    dir_.write(name, std::vector<unsigned char>(text.begin(), text.end()));
  }
  std::string read_text(const std::string& name) const {
    std::vector<unsigned char> bytes = dir_.read(name);
    return std::string(bytes.begin(), bytes.end());
  }

  // Creates a database; fails the test when it cannot.
  void create(const std::string& name, const std::vector<std::string>& fields, const std::vector<ViewOption>& views,
              std::int16_t block_size = 2048) {
    std::string error;
    ASSERT_TRUE(create_database({name, fields, block_size, views}, &error)) << error;
  }

  // Imports the lines (each ending in LF) and returns the import's exit status.
  int import_lines(const std::string& name, const std::string& lines, std::string* messages = nullptr) {
    write_text("import.tsv", lines);
    std::ostringstream out, err;
    int status = import_records({name, file("import.tsv"), false}, out, err);
    if (messages != nullptr) *messages = err.str();
    return status;
  }

  // The export of the database (physical order, or the view's order).
  std::string export_text(const std::string& name, const std::string& view = "", int* status = nullptr) {
    std::ostringstream out, err;
    int s = export_records({name, view}, out, err);
    if (status != nullptr) *status = s;
    return out.str();
  }

  vorsa::testing::TempDir dir_;
  vorsa::testing::DriveSetup drives_;
};

// Lines of records "desc<TAB>name<TAB>size" for n files, names in a scrambled order.
inline std::string sample_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    int k = (i * 37) % n;
    text += tsv_format_line({"Description of file " + std::to_string(k) + (k % 5 == 0 ? std::string(700, 'x') : ""),
                             "FILE" + std::to_string(k) + ".ZIP", std::to_string(1000 + k)}) +
            "\n";
  }
  return text;
}

}  // namespace vorsa::vorsadb
