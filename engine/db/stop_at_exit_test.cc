// A program that takes stop signals through the console's key test and leaves closing the
// database to the exit function db_init registered: the stop must end the process only after
// that function has written every changed block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db/db_test_support.h"
#include "engine/platform/console.h"

namespace vorsa {
namespace {

using testing::record_slot;
using testing::TestDatabaseLayout;

class StopAtExitTest : public DbTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopAtExitTest, DatabaseIsClosedBeforeTheSignalEndsTheProcess) {
  const bool console_first = GetParam();
  TestDatabaseLayout layout;
  layout.fields = {"name", "file"};
  layout.views = {{"byname", 1, {"name"}}};
  layout.slots = {record_slot({"first", "F.ZIP"})};
  make(layout);

  pid_t child = ::fork();
  if (child == 0) {
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    if (console_first) host_console_begin();
    db_init(4, 512);  // arranges db_shutdown at exit
    Database* db = open();
    View* view = db != nullptr ? db_find_view(db, "byname") : nullptr;
    if (view == nullptr) ::_exit(120);
    for (int i = 0; i < 200; ++i) {
      std::string name = "name" + std::to_string(1000 + i), file = "F" + std::to_string(i) + ".ZIP";
      char* fields[] = {name.data(), file.data(), nullptr};
      if (db_add(db, view, fields) != 1) ::_exit(121);
    }
    host_key_waiting();          // the walk runs
    ::kill(::getpid(), SIGTERM);  // a stop: noted, raised again at exit
    if (!host_key_waiting()) ::_exit(122);
    std::exit(0);  // db_shutdown runs as an exit function
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);

  Database* db = open();
  ASSERT_NE(db, nullptr) << "db_error " << db_error;
  View* view = db_find_view(db, "byname");
  ASSERT_NE(view, nullptr) << "the index cannot be used: its header never reached the disk";
  EXPECT_EQ(testing::check_database(db), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Orders, StopAtExitTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ConsoleBeganFirst" : "LayerInitialisedFirst"; });

}  // namespace
}  // namespace vorsa
