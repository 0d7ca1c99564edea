// Resolving a database name: a name that cannot be resolved says why, in the operator's terms.
#include "tools/vorsadb/database_files.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/vorsadb/tool_fixture.h"

namespace vorsa::vorsadb {
namespace {

// Feeds a table of bad names to resolve_database and checks how each message begins, then resolves
// one good name under the same fixture. Each case also picks the working directory, because a
// relative name can fail for where the process stands.
class DatabaseNames : public ToolTest {};

TEST_F(DatabaseNames, NameThatDoesNotResolveSaysWhy) {
  struct Case {
    const char* name;
    bool working_directory_on_the_drive;
    const char* reason;
  };
  const Case cases[] = {
      {"D:X", true, "\"D:X\" names drive D:, which VORSA_DRIVES does not map"},
      {"C:\\TOOLONGNAME1", true, "\"C:\\TOOLONGNAME1\" is not a usable database name"},
      {"FILES", false, "\"FILES\" is relative to the current directory, and the working directory lies on no drive"},
      {"C:FILES", false, "\"C:FILES\" is relative to the current directory of drive C:, and the working directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root directory lies on no mapped drive, so the two relative names fail there for their
    // place, not their form.
    drives_.chdir(c.working_directory_on_the_drive ? dir_.path().string() : "/");
    DatabasePaths paths;
    std::string error;
    EXPECT_FALSE(resolve_database(c.name, &paths, &error));
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
  }
  // The last case left the process in the root; from here the same FILES that failed above
  // resolves.
  drives_.chdir(dir_.path().string());
  DatabasePaths paths;
  std::string error;
  EXPECT_TRUE(resolve_database("FILES", &paths, &error)) << error;
  EXPECT_EQ(paths.data_path, "C:\\FILES.DB");
}

}  // namespace
}  // namespace vorsa::vorsadb
