/*
 * Builds a whole Daemon over a temporary root, without Initialize or the database thread, to check
 * how it ends.
 */
#include "core/daemon.h"

#include <gtest/gtest.h>

#include "tests/harness/harness.h"

namespace orvik {
namespace {

TEST(Daemon, ShutdownRunsOnceWithEndMarkerAndMessage) {
  test::TempRoot root;
  Env env{EnvSettings{root.path(), "unix:" + (root / "none.sock"), "", "file:" + (root / "syslog")}};
  Daemon daemon(env);
  // The test writes this file itself, so the daemon holds no descriptor for it and Shutdown
  // removes it by path alone.
  test::WriteFile(root / "var/run/Orvik.pid", "123\n");
  testing::internal::CaptureStdout();
  daemon.Shutdown();
  daemon.Shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "***************************EndOfOrvik\n");
  EXPECT_EQ(test::ReadFile(root / "syslog"), "6 Quorbyte IDE monitoring is shutting down\n");
  EXPECT_FALSE(test::FileExists(root / "var/run/Orvik.pid"));
}

TEST(Daemon, ExitRequestFromAnotherThreadKeepsFirstStatus) {
  test::TempRoot root;
  Env env{EnvSettings{root.path(), "unix:" + (root / "none.sock"), "", ""}};
  Daemon daemon(env);
  std::thread t([&] {
    daemon.exitRequest().Request(1);
    daemon.exitRequest().Request(2);
  });
  t.join();
  // Serve finds the request already pending and returns before running the loop.
  EXPECT_EQ(daemon.Serve(), 1);
}

}  // namespace
}  // namespace orvik
