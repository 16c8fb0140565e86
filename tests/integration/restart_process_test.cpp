// The real orvikd and orvik-sim: a daemon killed during a rebuild, started
// again, adopts the rebuild the driver still runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "settings/options_record.h"
#include "tests/harness/harness.h"

namespace orvik::test {
namespace {

size_t CountLines(const std::string& path, const std::string& line) {
  if (!FileExists(path)) return 0;
  size_t n = 0;
  for (const std::string& l : ReadLines(path)) n += l == line;
  return n;
}

size_t CountPrefixed(const std::string& path, const std::string& prefix) {
  if (!FileExists(path)) return 0;
  size_t n = 0;
  for (const std::string& l : ReadLines(path)) n += l.rfind(prefix, 0) == 0;
  return n;
}

// Requests of the activity control command: 11 with MP133, 8 with MP.
uint64_t ActivityRequests(SimProcess& sim, const char* code) {
  auto [ok, text] = sim.Ctl({"dump"});
  if (!ok) return ~uint64_t(0);
  nlohmann::json dump = nlohmann::json::parse(text, nullptr, false);
  if (dump.is_discarded() || !dump["requests"].contains(code)) return 0;
  return dump["requests"][code].get<uint64_t>();
}

struct RestartCase {
  const char* scenario;
  const char* failPosition;     // the member failed while the first daemon runs
  const char* activityCode;     // the driver's activity control command
  const char* takenOverLine;    // logged again when the second daemon takes over
  const char* spareOnlineLine;  // after the completion, when the generation logs one
  const char* mediaErrorPosition;
};

// A daemon killed during a rebuild; the next one takes the rebuild over,
// starts no step of its own and reports its end exactly once.
void RestartDuringRebuildAndCheck(const RestartCase& c) {
  TempRoot root;
  OptionsRecord options;
  SetDefaultSettings(options);
  options.pollInterval = 1;
  OptionsBytes bytes = EncodeOptionsRecord(options);
  WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
  // A hook that notes each alert's name.
  const std::string hook = root / "hook.sh", alerts = root / "alerts.txt";
  WriteFile(hook, "#!/bin/sh\necho \"$1\" >> " + alerts + "\n");
  ::chmod(hook.c_str(), 0755);
  std::filesystem::create_directories(root / "etc/orvik");
  WriteFile(root / "etc/orvik/orvikd.conf", "AlertProgram=" + hook + "\n");
  SimProcess sim(root);
  ASSERT_TRUE(sim.Start(SourcePath(std::string("sim/scenarios/") + c.scenario)));
  const std::string syslog = root / "syslog.txt";
  auto has = [&](const std::string& line, size_t n = 1) {
    return WaitFor([&] { return CountLines(syslog, line) >= n; }, std::chrono::milliseconds(20000));
  };

  DaemonProcess first(root, sim.socketPath());
  ASSERT_EQ(first.Launch(), 0);
  ASSERT_TRUE(has("6 Quorbyte IDE monitoring started"));
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", c.failPosition, "2"}).first);
  ASSERT_TRUE(has("6 Rebuilding was started on Logical Drive#0"));
  EXPECT_EQ(ActivityRequests(sim, c.activityCode), 1u);
  ASSERT_TRUE(WaitFor([&] { return CountLines(alerts, "RebuildStarted") == 1; }));
  first.Kill();
  ASSERT_TRUE(FileExists(root / "var/run/Orvik.pid"));
  ASSERT_EQ(::unlink((root / "var/run/Orvik.pid").c_str()), 0);

  DaemonProcess second(root, sim.socketPath());
  ASSERT_EQ(second.Launch(), 0);
  ASSERT_TRUE(has("6 Quorbyte IDE monitoring started", 2));
  // Taken over: the start is reported again, and a worker follows.
  ASSERT_TRUE(has(c.takenOverLine, 2));
  ASSERT_TRUE(sim.Ctl({"speed", "1e9"}).first);
  ASSERT_TRUE(has("6 Rebuilding completed successfully on Logical Drive#0"));
  ASSERT_TRUE(has("6 Logical Drive #0 is optimal"));
  if (c.spareOnlineLine) {
    ASSERT_TRUE(has(c.spareOnlineLine));
  }
  // Two more poll cycles, each seen by the media error it reports, report
  // nothing more about the rebuild.
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(sim.Ctl({"media-errors", "0", c.mediaErrorPosition, std::to_string(n)}).first);
    ASSERT_TRUE(WaitFor([&] {
      return CountPrefixed(syslog, "4 New media error found on controller 0") >= size_t(n);
    }));
  }
  auto exit = second.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  EXPECT_EQ(CountLines(syslog, "6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(ActivityRequests(sim, c.activityCode), 1u);  // no start step from the second daemon
  // The adopted rebuild raised no second start alert; its end came once.
  EXPECT_EQ(CountLines(alerts, "RebuildStarted"), 1u) << ReadFile(alerts);
  EXPECT_EQ(CountLines(alerts, "RebuildCompleted"), 1u) << ReadFile(alerts);
}

TEST(RestartDuringRebuild, TheRebuildIsAdoptedAndItsEndReportedOnce) {
  RestartDuringRebuildAndCheck({"default.json", "1", "11",
                                "6 Rebuilding Source drive PORT # 0, Target drive PORT # 1",
                                "6 Physical drive 'PORT # 1' status : Online", "3"});
}

TEST(RestartDuringRebuild, MpRebuildIsAdoptedAndItsEndReportedOnce) {
  RestartDuringRebuildAndCheck(
      {"mp_default.json", "2", "8", "6 Rebuilding was started on Logical Drive#0", nullptr, "0"});
}

}  // namespace
}  // namespace orvik::test
