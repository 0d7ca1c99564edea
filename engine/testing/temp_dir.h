// Test support: a fresh temporary directory that is removed with everything in it when the
// object goes out of scope. Tests write real files there; nothing is mocked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorsa::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Full path of `name` inside the directory, as a string.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  void write(const std::string& name, const std::vector<unsigned char>& bytes) const;
  std::vector<unsigned char> read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vorsa::testing
