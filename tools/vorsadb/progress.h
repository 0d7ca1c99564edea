// A one-line progress bar for long imports, drawn with carriage returns on a terminal.
// Owns nothing; writes only to the stream it is given, and only when enabled.
#pragma once

#include <iosfwd>

namespace vorsa::vorsadb {

class ProgressBar {
 public:
  ProgressBar(std::ostream& out, long total, bool enabled) : out_(out), total_(total), enabled_(enabled) {}
  // Redraws when the shown percentage changes.
  void update(long done);
  // Ends the bar's line (once).
  void finish();

 private:
  std::ostream& out_;
  long total_;
  bool enabled_;
  int shown_ = -1;  // percentage last drawn
  bool finished_ = false;
};

}  // namespace vorsa::vorsadb
