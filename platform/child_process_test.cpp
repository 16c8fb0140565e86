// The one start of a child with a text on its standard input, as the alert
// runner and the system services use it.
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/system_services.h"

namespace orvik {
namespace {

TEST(RunWithInput, FeedsTheInputAndReturnsTheExitStatus) {
  EXPECT_EQ(RunWithInput({"sh", "-c", "read l && test \"$l\" = hello"}, "hello\n"), 0);
  EXPECT_EQ(RunWithInput({"sh", "-c", "read l && test \"$l\" = hello"}, "bye\n"), 1);
  EXPECT_EQ(RunWithInput({"sh", "-c", "exit 7"}, ""), 7);
  EXPECT_EQ(RunWithInput({"sh", "-c", "kill -TERM $$"}, ""), -1) << "killed, not exited";
  EXPECT_EQ(RunWithInput({"orvik-no-such-program"}, ""), -1);
  EXPECT_EQ(RunWithInput({}, ""), -1);
}

TEST(RunWithInput, AChildThatReadsNothingDoesNotStopTheCaller) {
  EXPECT_EQ(RunWithInput({"true"}, std::string(200000, 'x')), 0);
}

TEST(SpawnChild, KeepsTheErrnoOfAFailedStart) {
  ChildLaunch launch;
  launch.program = "/nonexistent/orvik-hook";
  StartedChild started = SpawnChild(launch);
  EXPECT_FALSE(started.ok());
  EXPECT_EQ(started.error, ENOENT);
  launch.program = "sh";  // no slash and no PATH search: not found
  EXPECT_EQ(SpawnChild(launch).error, ENOENT);
}

TEST(SpawnChild, RunsWithItsOwnEnvironmentOnly) {
  ChildLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "test \"$ORVIK_CHILD\" = yes && test -z \"$HOME\""};
  launch.env = {"ORVIK_CHILD=yes"};
  StartedChild started = SpawnChild(launch);
  ASSERT_TRUE(started.ok()) << started.error;
  int status = 0;
  ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvik
