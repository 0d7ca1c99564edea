#include "engine/testing/drive_setup.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "engine/platform/drives.h"

namespace vorsa::testing {

DriveSetup::DriveSetup() : saved_cwd_(std::filesystem::current_path().string()) {
  if (const char* drives = ::getenv("VORSA_DRIVES")) saved_drives_ = drives;
}

DriveSetup::~DriveSetup() {
  map(saved_drives_);
  if (::chdir(saved_cwd_.c_str()) != 0) {
    // the test's directory may be gone; the next setup starts from wherever we are
  }
}

void DriveSetup::map(const std::optional<std::string>& drives) {
  if (drives) {
    ::setenv("VORSA_DRIVES", drives->c_str(), 1);
  } else {
    ::unsetenv("VORSA_DRIVES");
  }
  host_reload_drive_map();
}

void DriveSetup::chdir(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

}  // namespace vorsa::testing
