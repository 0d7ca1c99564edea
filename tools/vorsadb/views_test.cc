#include "tools/vorsadb/views.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/index/index_file.h"
#include "engine/index/node_format.h"
#include "tools/vorsadb/tool_fixture.h"

namespace vorsa::vorsadb {
namespace {

class Views : public ToolTest {};

TEST_F(Views, ListsEveryViewWithItsKeyFieldsInTheLayersOrder) {
  create("files", {"desc", "name", "size"}, {{"alpha", {"name"}}, {"beta", {"size", "NAME"}}});
  std::ostringstream out, err;
  EXPECT_EQ(list_views("files", out, err), 0);
  // The layer lists views in the reverse of their catalogue order; field names come from the
  // data file, whatever case the definition used.
  EXPECT_EQ(out.str(), "beta: size, name\nalpha: name\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(Views, DatabaseWithoutItsIndexShowsThePhysicalViewAndWhy) {
  create("files", {"desc"}, {{"alpha", {"desc"}}});
  std::remove(file("FILES.IDX").c_str());
  std::ostringstream out, err;
  EXPECT_EQ(list_views("files", out, err), 0);
  EXPECT_EQ(out.str(), "Physical Index: every record in file order\n");
  EXPECT_NE(err.str().find("the index cannot be used"), std::string::npos) << err.str();
}

// A damaged catalogue leaf: the codes the engine holds after db_open are those of closing the
// index again, not of the damage, so they are not shown; check is named for the details.
TEST_F(Views, DamagedCatalogueLeafPointsToCheck) {
  create("files", {"desc"}, {{"alpha", {"desc"}}});
  std::vector<unsigned char> bytes = dir_.read("FILES.IDX");
  const std::size_t block = static_cast<std::size_t>(get_i16(bytes.data() + kHeaderBlockSize));
  const auto leaf = static_cast<std::size_t>(get_i32(bytes.data() + kHeaderFirstLeaf));
  put_i16(bytes.data() + leaf * block + kNodeEntryCount, 0x7FFF);
  dir_.write("FILES.IDX", bytes);
  std::ostringstream out, err;
  EXPECT_EQ(list_views("files", out, err), 0);
  EXPECT_EQ(out.str(), "Physical Index: every record in file order\n");
  EXPECT_EQ(err.str(), "the index cannot be used (the view definitions cannot be read from its tree; "
                       "vorsadb check tells what is wrong); only the physical view is there\n");
}

}  // namespace
}  // namespace vorsa::vorsadb
