/*
 * Gathers figures from the data file and the index file, then prints them as an aligned report.
 * gather_stats fills one DatabaseStats in file order, data first, and print_stats only formats
 * that structure, so it can be used on any stream. Trouble with the data file ends the gathering,
 * while a missing or unreadable index is recorded in the structure and reported in place of the
 * tree.
 */
#include "tools/vorsadb/stats.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace vorsa::vorsadb {
namespace {

std::string percent(long part, long whole) {
  // A dash avoids a division by zero when there is nothing to measure against.
  if (whole <= 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string plural(long n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

// The counters are added to, not reset, so the caller must pass a fresh DatabaseStats.
bool gather_stats(const std::string& name, DatabaseStats* stats, std::string* error) {
  if (!resolve_database(name, &stats->paths, error)) return false;
  if (!stats->paths.data_exists) {
    *error = "there is no data file " + stats->paths.data_path;
    return false;
  }
  DataFile data;
  if (!read_data_file(stats->paths.data_host, &data, error)) return false;
  stats->field_names = data.field_names;
  stats->data_bytes = static_cast<long>(data.bytes.size());
  for (const Slot& s : data.slots) {
    // The sign of a slot's length tells its kind: 120 is a record of 120 bytes, -120 a hole of 120
    // bytes. Negating it gives the hole's size.
    if (s.length > 0) {
      stats->records += 1;
      stats->record_bytes += s.length;
    } else {
      stats->holes += 1;
      stats->hole_bytes += -s.length;
      stats->largest_hole = std::max(stats->largest_hole, static_cast<long>(-s.length));
    }
  }
  for (const auto& p : data.problems) stats->problems.push_back("data file: " + p);
  if (!stats->paths.index_exists) {
    stats->index_error = "there is no index file " + stats->paths.index_path;
    return true;
  }
  stats->has_index = read_index_shape(stats->paths.index_host, &stats->index, &stats->index_error);
  // Copied even when the read failed, so breaks noted before the failure are still shown.
  for (const auto& p : stats->index.problems) stats->problems.push_back("index: " + p);
  return true;
}

void print_stats(const DatabaseStats& s, std::ostream& out) {
  out << s.paths.data_path << "\n";
  out << "  fields       " << s.field_names.size() << ":";
  for (std::size_t i = 0; i < s.field_names.size(); ++i) out << (i ? ", " : " ") << s.field_names[i];
  out << "\n";
  out << "  records      " << s.records << " (" << s.record_bytes << " bytes)\n";
  out << "  holes        " << s.holes << " (" << s.hole_bytes << " bytes";
  if (s.holes > 0) out << ", largest " << s.largest_hole;
  out << ")\n";
  out << "  file size    " << s.data_bytes << " bytes\n";
  out << s.paths.index_path << "\n";
  if (!s.has_index) {
    out << "  " << s.index_error << "\n";
  } else {
    const IndexShape& x = s.index;
    // Blocks are numbered from 0, the header block, so a last block of 9 means 10 blocks.
    out << "  block size   " << x.block_size << " bytes, " << (x.last_block + 1) << " blocks\n";
    out << "  tree height  " << x.tree_height << "\n";
    for (std::size_t i = 0; i < x.levels.size(); ++i) {
      const IndexLevel& level = x.levels[i];
      std::string label = "  level " + std::to_string(i + 1);
      if (i == 0) label += " (root)";
      // A tree of one level is labelled "(root), leaf", because its single level is both.
      if (i + 1 == x.levels.size()) label += i == 0 ? ", leaf" : " (leaves)";
      char line[128];
      std::snprintf(line, sizeof line, "%-24s %s, %s, %s full\n", label.c_str(),
                    plural(level.nodes, "node", "nodes").c_str(), plural(level.entries, "entry", "entries").c_str(),
                    percent(level.used_bytes, level.nodes * x.block_size).c_str());
      out << line;
    }
    out << "  free blocks  " << x.free_blocks << "\n";
  }
  for (const auto& p : s.problems) out << "  ! " << p << "\n";
}

}  // namespace vorsa::vorsadb
