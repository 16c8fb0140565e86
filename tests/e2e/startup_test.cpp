// The real orvikd binary: command line, pid file, start without a driver.
#include <gtest/gtest.h>

#include <regex>

#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

RunResult Orvikd(const TempRoot& root, const std::vector<std::string>& args) {
  DaemonProcess d(root);
  std::vector<std::string> argv = {BinPath("orvikd")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, d.Environment());
}

TEST(Startup, VersionIsPrinted) {
  TempRoot root;
  RunResult r = Orvikd(root, {"ver"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Version 7.24-26\n");
  EXPECT_EQ(Orvikd(root, {"-ver"}).out, "Version 7.24-26\n");
}

TEST(Startup, NonRootIsRefusedBeforeAnythingElse) {
  TempRoot root;
  for (std::string arg : {"-ver", "ver", "stop", "t"}) {
    RunResult r = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                              "--clear-groups", BinPath("orvikd"), arg},
                             DaemonProcess(root).Environment());
    EXPECT_EQ(r.status, 1) << arg;
    EXPECT_EQ(r.out, "Try as root\n") << arg;
  }
}

TEST(Startup, StopWithoutUsablePidFails) {
  TempRoot root;
  std::string pid = root / "var/run/Orvik.pid";
  for (const char* content : {(const char*)nullptr, "0\n", "text\n"}) {
    if (content) WriteFile(pid, content);
    RunResult r = Orvikd(root, {"stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Orvik communication failure\n");
    EXPECT_FALSE(FileExists(pid));
  }
}

TEST(Startup, StalePidBlocksStartUntilStop) {
  TempRoot root;
  std::string pid = root / "var/run/Orvik.pid";
  // An id no process can have (above the kernel's pid limit).
  WriteFile(pid, "99999999\n");
  RunResult start = Orvikd(root, {});
  EXPECT_EQ(start.status, 2);
  EXPECT_EQ(start.err, "Orvik is already running. run '" + BinPath("orvikd") +
                           " -stop' to stop.\n");
  RunResult stop = Orvikd(root, {"stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_FALSE(FileExists(pid));
}

TEST(Startup, PidFileWithZeroOrTextDoesNotBlockStart) {
  TempRoot root;
  WriteFile(root / "var/run/Orvik.pid", "0\n");
  DaemonProcess d(root);
  EXPECT_EQ(d.Launch(), 0);
  auto exit = d.WaitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 3);  // got as far as driver detection
}

TEST(Startup, WithoutDriverLogsErrorAndExits3) {
  TempRoot root;
  DaemonProcess d(root);
  EXPECT_EQ(d.Launch({"f"}), 0);  // the parent side of daemonizing
  auto exit = d.WaitExit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->status, 3);
  std::regex line(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Quorbyte Orvik \(ERROR\) : Driver is not loaded$)");
  auto lines = ReadLines(d.LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_EQ(ReadFile(root / "syslog.txt"), "3 Driver is not loaded\n");
  EXPECT_FALSE(FileExists(root / "var/run/Orvik.pid"));
  std::string trace = ReadFile(root / "var/log/orvik_messages");
  EXPECT_TRUE(std::regex_match(trace, std::regex(R"(\d+:\d+:\d+ orvikd 07\.24-26: Driver is not loaded\n)")))
      << trace;
}

}  // namespace
}  // namespace orvik::test
