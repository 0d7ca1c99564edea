// Linked into a test program, this runs every test in it with mapped files on: each file the
// tests open is read and written through a mapping (host_map_files), so that the same tests
// show that the engine behaves the same, byte for byte and status for status, either way.
#include <gtest/gtest.h>

#include "engine/platform/file_io.h"

namespace vorsa::testing {
namespace {

class MappedFilesEverywhere : public ::testing::Environment {
 public:
  void SetUp() override { host_map_files(true); }
  void TearDown() override { host_map_files(false); }
};

[[maybe_unused]] ::testing::Environment* const kMappedFiles =
    ::testing::AddGlobalTestEnvironment(new MappedFilesEverywhere);

}  // namespace
}  // namespace vorsa::testing
