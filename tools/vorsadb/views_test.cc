#include "tools/vorsadb/views.h"

#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace vorsa::vorsadb
