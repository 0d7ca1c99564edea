// Database name resolution: a loose name ("data/files", "c:/work/files.db", "..\cat") becomes
// one canonical, fully qualified, upper-case drive path ("C:\WORK\DATA\FILES"), from which the
// data and index file paths are made. The canonical data file path is what tells two opens of
// one database apart.
//
// Resolved path = drive ("C:", 2 characters) + absolute directory (starts and ends with "\",
// at most 64) + base name (at most 8) + extension ("." and up to 3, at most 4), the whole at
// most limit - 1 characters (77 for the usual limit of 78). Upper-casing folds only a-z.
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/db/db_internal.h"
#include "engine/platform/ascii_case.h"
#include "engine/platform/drives.h"

namespace vorsa {
namespace {

constexpr std::size_t kDriveLength = 2;            // "C:"
constexpr std::size_t kDirectoryPartLimit = 63;    // the directory as written in the name
constexpr std::size_t kAbsoluteDirectoryLimit = 64;
constexpr std::size_t kBaseNameLimit = 8;
constexpr std::size_t kExtensionLimit = 4;         // the "." and 3 characters

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool is_dot_name(std::string_view text) { return text == "." || text == ".."; }

// The drive: the name's own "X:" (a ':' anywhere but second fails), else the current drive.
// The letter must be a letter: nothing else names a drive.
bool resolve_drive(std::string_view name, std::string* drive, bool* given) {
  std::size_t colon = name.find(':');
  *given = colon != std::string_view::npos;
  if (!*given) {
    *drive = std::string(1, static_cast<char>('A' + host_current_drive())) + ":";
    return true;
  }
  if (colon != 1) return false;
  if (name.find(':', colon + 1) != std::string_view::npos) return false;
  char letter = ascii_upper(name[0]);
  if (letter < 'A' || letter > 'Z') return false;
  *drive = std::string(1, letter) + ":";
  return true;
}

// The directory part as written: up to and including the last "\", and a trailing "." or
// ".." as well. Empty when the text has no "\".
std::string_view directory_part(std::string_view text) {
  std::size_t last = text.rfind('\\');
  if (last == std::string_view::npos) return {};
  if (is_dot_name(text.substr(last + 1))) return text;
  return text.substr(0, last + 1);
}

// Turns a relative directory part into an absolute directory below the current directory of
// the drive (1 = A, 0 = the current drive), taking leading ".\" and "..\" steps off it. Fails
// when the current directory cannot be obtained or a "..\" would climb above the root.
bool make_absolute(const std::string& part, int drive_number, std::string* out) {
  std::string current;
  if (!host_current_directory(drive_number, &current)) return false;
  std::string absolute = "\\" + current;
  if (absolute.back() != '\\') absolute += '\\';

  std::string_view rest(part);
  for (;;) {
    if (rest.starts_with(".\\")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("..\\")) {
      if (absolute == "\\") return false;
      absolute.pop_back();                                  // the component's closing "\"
      absolute.erase(absolute.rfind('\\') + 1);             // back to the previous "\"
      rest.remove_prefix(3);
    } else {
      break;
    }
  }
  absolute += rest;
  if (absolute.size() > kAbsoluteDirectoryLimit) return false;
  *out = absolute;
  return true;
}

// The base name: the last component without its extension; empty for "." and "..".
bool resolve_base_name(std::string_view text, std::string* out) {
  std::size_t last = text.rfind('\\');
  std::string_view file = last == std::string_view::npos ? text : text.substr(last + 1);
  if (is_dot_name(file)) {
    out->clear();
    return true;
  }
  std::size_t dot = file.rfind('.');
  std::string_view base = dot == std::string_view::npos ? file : file.substr(0, dot);
  if (base.size() > kBaseNameLimit) return false;
  *out = upper_case(base);
  return true;
}

// The extension: from the last "." to the end, unless a "\" or ":" comes after it. A lone
// "." is no extension.
bool resolve_extension(std::string_view name, std::string* out) {
  out->clear();
  std::size_t stop = name.find_last_of(".\\:");
  if (stop == std::string_view::npos || name[stop] != '.') return true;
  std::string_view extension = name.substr(stop);
  if (extension == ".") return true;
  if (extension.size() > kExtensionLimit) return false;
  *out = upper_case(extension);
  return true;
}

// Copies text with its terminator into out when it fits in limit characters.
bool copy_out(const std::string& text, char* out, int limit) {
  if (text.size() + 1 > static_cast<std::size_t>(limit)) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool with_extension(const char* name, const char* extension, char* out, int limit) {
  return db_resolve_name(name, out, limit) && db_set_extension(out, extension, limit);
}

}  // namespace

// Fails, leaving out unspecified, when any rule of the name's form or its limits is broken,
// or when the current directory of the drive is needed and cannot be obtained. No name at all
// names no file: it fails like any other name that cannot be resolved.
bool db_resolve_name(const char* name, char* out, int limit) {
  assert(out != nullptr && limit > 0);
  if (name == nullptr) return false;
  std::string slashed(name);
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  std::string_view text(slashed);

  std::string drive;
  bool drive_given = false;
  if (!resolve_drive(text, &drive, &drive_given)) return false;
  std::string_view after_drive = drive_given ? text.substr(kDriveLength) : text;

  std::string part = upper_case(directory_part(after_drive));
  if (part.size() > kDirectoryPartLimit) return false;
  std::string directory;
  if (part.starts_with('\\')) {
    directory = part;
  } else if (!make_absolute(part, drive_given ? drive[0] - 'A' + 1 : 0, &directory)) {
    return false;
  }

  std::string base_name, extension;
  if (!resolve_base_name(after_drive, &base_name)) return false;
  if (!resolve_extension(text, &extension)) return false;
  return copy_out(drive + directory + base_name + extension, out, limit);
}

// Fails, leaving path unchanged, when the new path would not fit in limit characters.
bool db_set_extension(char* path, const char* extension, int limit) {
  assert(path != nullptr && extension != nullptr);
  std::string_view text(path);
  std::size_t stop = text.find_last_of(".\\/");
  std::size_t keep = (stop != std::string_view::npos && text[stop] == '.') ? stop : text.size();
  std::size_t extension_length = std::strlen(extension);
  if (keep + extension_length + 1 > static_cast<std::size_t>(limit)) return false;
  std::memcpy(path + keep, extension, extension_length + 1);
  return true;
}

bool db_data_file_path(const char* name, char* out, int limit) {
  return with_extension(name, ".DB", out, limit);
}

bool db_index_file_path(const char* name, char* out, int limit) {
  return with_extension(name, ".IDX", out, limit);
}

Database* db_find_open(const char* name) {
  char path[kResolvedPathLimit];
  if (!db_data_file_path(name, path, kResolvedPathLimit)) {
    db_error = 16;
    return nullptr;
  }
  for (Database* db = db_layer.open; db != nullptr; db = db->link) {
    if (db->data_path != nullptr && std::strcmp(db->data_path, path) == 0) return db;
  }
  return nullptr;
}

}  // namespace vorsa
