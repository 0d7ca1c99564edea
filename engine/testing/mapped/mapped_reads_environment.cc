// Linked into a test program, this runs every test in it with mapped reads on: each file the
// tests open is read through a mapping (host_map_reads), so that the same tests show that the
// engine behaves the same, byte for byte and status for status, either way.
#include <gtest/gtest.h>

#include "engine/platform/file_io.h"

namespace vorsa::testing {
namespace {

class MappedReadsEverywhere : public ::testing::Environment {
 public:
  void SetUp() override { host_map_reads(true); }
  void TearDown() override { host_map_reads(false); }
};

[[maybe_unused]] ::testing::Environment* const kMappedReads =
    ::testing::AddGlobalTestEnvironment(new MappedReadsEverywhere);

}  // namespace
}  // namespace vorsa::testing
