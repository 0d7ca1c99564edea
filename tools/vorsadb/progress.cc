/*
 * Turns a count of finished items into a redrawn line, skipping calls that leave the whole
 * percentage unchanged.
 */
#include "tools/vorsadb/progress.h"

#include <ostream>
#include <string>

namespace vorsa::vorsadb {

namespace {
constexpr int kBarWidth = 40;
}

void ProgressBar::update(long done) {
  if (!enabled_ || total_ <= 0) return;
  // Multiplying first keeps the fraction: 200 of 400 gives 50, then 20 of the 40 cells.
  int percent = static_cast<int>(done * 100 / total_);
  if (percent == shown_) return;
  shown_ = percent;
  int filled = percent * kBarWidth / 100;
  out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] " << done << "/" << total_ << std::flush;
}

void ProgressBar::finish() {
  // A bar that was never drawn has no line to end.
  if (!enabled_ || finished_ || shown_ < 0) return;
  finished_ = true;
  out_ << "\n" << std::flush;
}

}  // namespace vorsa::vorsadb
