#include "engine/platform/at_exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vorsa {
namespace {

int report = -1;  // the child's write end of the pipe

void say_a() { ::write(report, "a", 1); }
void say_b() { ::write(report, "b", 1); }

void say_l() { ::write(report, "l", 1); }
void say_m() { ::write(report, "m", 1); }

// Runs `register_functions` in a child that then exits normally; returns what the exit
// functions said, in order.
std::string said_at_exit(bool (*register_functions)()) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return "";
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    report = fds[1];
    std::exit(register_functions() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string said;
  char c;
  while (::read(fds[0], &c, 1) == 1) said += c;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return said;
}

TEST(AtExit, EachFunctionRunsOnceNewestFirst) {
  EXPECT_EQ(said_at_exit([] { return host_at_exit(say_a) && host_at_exit(say_b) && host_at_exit(say_a); }), "ba");
}

// Functions registered to run last run after every other one, whenever they were registered.
TEST(AtExit, LastFunctionsRunAfterAllOthers) {
  EXPECT_EQ(said_at_exit([] {
              return host_at_exit_last(say_l) && host_at_exit(say_a) && host_at_exit_last(say_m) &&
                     host_at_exit(say_b) && host_at_exit_last(say_l);
            }),
            "baml");
}

}  // namespace
}  // namespace vorsa
