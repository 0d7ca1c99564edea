#include "engine/platform/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/platform/ascii_case.h"

namespace vorsa {
namespace {

constexpr int kDriveCount = 26;  // A: to Z:

// Host directory of each drive, empty when the drive is not mapped. Always absolute, without
// a trailing "/" except for the host root itself.
struct DriveMap {
  bool loaded = false;
  std::array<std::string, kDriveCount> host_dir;
};
DriveMap drive_map;

// The host's working directory, or none when it cannot be read.
std::optional<std::string> working_directory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

// Makes a mapped directory comparable with the working directory: absolute, symbolic links
// resolved where the directory exists (getcwd reports the resolved path), no trailing "/".
std::string normalise_host_dir(std::string dir) {
  if (dir.empty()) return dir;
  if (dir[0] != '/') {
    if (auto cwd = working_directory()) dir = *cwd + "/" + dir;
  }
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    dir = real;
    std::free(real);
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Parses VORSA_DRIVES: entries "L=HOSTDIR" separated by ';'. An entry without a letter, an
// "=" or a directory is ignored; a later entry for the same letter wins.
void load_drive_map() {
  drive_map = DriveMap{};
  drive_map.loaded = true;
  if (const char* text = std::getenv("VORSA_DRIVES")) {
    std::string_view rest(text);
    while (!rest.empty()) {
      std::size_t end = rest.find(';');
      std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (entry.size() < 3 || entry[1] != '=') continue;
      char letter = ascii_upper(entry[0]);
      if (letter < 'A' || letter > 'Z') continue;
      drive_map.host_dir[letter - 'A'] = normalise_host_dir(std::string(entry.substr(2)));
    }
  }
  if (drive_map.host_dir['C' - 'A'].empty()) drive_map.host_dir['C' - 'A'] = "/";
}

const DriveMap& map() {
  if (!drive_map.loaded) load_drive_map();
  return drive_map;
}

// The part of `path` below `dir` ("" when equal, "a/b" below), or none when `dir` is not a
// whole-component prefix of `path`.
std::optional<std::string> below(const std::string& dir, const std::string& path) {
  if (dir == "/") return path.substr(1);
  if (path.compare(0, dir.size(), dir) != 0) return std::nullopt;
  if (path.size() == dir.size()) return std::string();
  if (path[dir.size()] != '/') return std::nullopt;
  return path.substr(dir.size() + 1);
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

void host_reload_drive_map() { load_drive_map(); }

int host_current_drive() {
  const DriveMap& drives = map();
  auto cwd = working_directory();
  int best = 'C' - 'A';
  std::size_t best_length = 0;
  bool found = false;
  if (cwd) {
    for (int d = 0; d < kDriveCount; ++d) {
      const std::string& dir = drives.host_dir[d];
      if (dir.empty() || !below(dir, *cwd)) continue;
      if (!found || dir.size() > best_length) {
        best = d;
        best_length = dir.size();
        found = true;
      }
    }
  }
  return best;
}

bool host_current_directory(int drive, std::string* out) {
  out->clear();
  int index = drive == 0 ? host_current_drive() : drive - 1;
  if (index < 0 || index >= kDriveCount) return false;
  const std::string& dir = map().host_dir[index];
  if (dir.empty()) return false;
  if (index != host_current_drive()) return true;  // another mapped drive stands at its root

  auto cwd = working_directory();
  if (!cwd) return false;
  auto rest = below(dir, *cwd);
  if (!rest) return false;
  // A host name holding a backslash cannot be written as a drive path: its backslash would
  // read as a separator and name another directory. Such a directory has no current directory.
  if (std::find(rest->begin(), rest->end(), '\\') != rest->end()) return false;
  for (char c : *rest) out->push_back(c == '/' ? '\\' : ascii_upper(c));
  return true;
}

bool host_find_entry(const std::string& dir, const std::string& name, std::string* out) {
  std::string base = dir == "/" ? dir : dir + "/";
  if (exists(base + name)) {
    *out = base + name;
    return true;
  }
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return false;
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view candidate(entry->d_name);
    if (!equal_ignoring_ascii_case(candidate, name)) continue;
    if (!best || candidate < *best) best = std::string(candidate);
  }
  ::closedir(listing);
  if (!best) return false;
  *out = base + *best;
  return true;
}

// A drive path's components are found one by one below the drive's host directory. A
// component that is not there is kept as written, so that the open fails as for any missing
// file. "." stays in place and ".." goes up one component, never above the drive's root:
// a name cannot reach host files outside the directory its drive is mapped to.
bool host_map_path(const char* name, std::string* host_path) {
  std::string_view text(name);
  if (text.size() < 2 || text[1] != ':') {
    *host_path = text;
    return true;
  }
  char letter = ascii_upper(text[0]);
  if (letter < 'A' || letter > 'Z') return false;
  const std::string& root = map().host_dir[letter - 'A'];
  if (root.empty()) return false;

  std::vector<std::string> found;  // host paths of the components walked so far
  std::string current = root;
  std::string_view rest = text.substr(2);
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of("\\/");
    std::string component(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (found.empty()) return false;
      found.pop_back();
      current = found.empty() ? root : found.back();
      continue;
    }
    std::string next;
    if (!host_find_entry(current, component, &next)) {
      next = (current == "/" ? current : current + "/") + component;
    }
    found.push_back(next);
    current = next;
  }
  *host_path = current;
  return true;
}

}  // namespace vorsa
