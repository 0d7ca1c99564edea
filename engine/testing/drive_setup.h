// Test support: runs a test with a given drive map (VORSA_DRIVES) and working directory, and
// puts both back when it goes out of scope. The host layer re-reads the map on each change.
#pragma once

#include <optional>
#include <string>

namespace vorsa::testing {

class DriveSetup {
 public:
  DriveSetup();
  ~DriveSetup();
  DriveSetup(const DriveSetup&) = delete;
  DriveSetup& operator=(const DriveSetup&) = delete;

  // Sets VORSA_DRIVES (none: unset) and reloads the drive map.
  void map(const std::optional<std::string>& drives);
  // Changes the working directory; the directory must exist.
  void chdir(const std::string& dir);

 private:
  std::optional<std::string> saved_drives_;
  std::string saved_cwd_;
};

}  // namespace vorsa::testing
