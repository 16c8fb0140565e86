// The real orvikd and orvik-sim: a daemon killed during a rebuild, started
// again, adopts the rebuild the driver still runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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
uint64_t ActivityRequests(SimProcess& sim, const char* code = "11") {
  auto [ok, text] = sim.Ctl({"dump"});
  if (!ok) return ~uint64_t(0);
  nlohmann::json dump = nlohmann::json::parse(text, nullptr, false);
  if (dump.is_discarded() || !dump["requests"].contains(code)) return 0;
  return dump["requests"][code].get<uint64_t>();
}

TEST(RestartDuringRebuild, TheRebuildIsAdoptedAndItsEndReportedOnce) {
  TempRoot root;
  OptionsRecord options;
  SetDefaultSettings(options);
  options.pollInterval = 1;
  OptionsBytes bytes = EncodeOptionsRecord(options);
  WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
  SimProcess sim(root);
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/default.json")));
  const std::string syslog = root / "syslog.txt";
  auto has = [&](const std::string& line, size_t n = 1) {
    return WaitFor([&] { return CountLines(syslog, line) >= n; }, std::chrono::milliseconds(20000));
  };

  DaemonProcess first(root, sim.socketPath());
  ASSERT_EQ(first.Launch(), 0);
  ASSERT_TRUE(has("6 Quorbyte IDE monitoring started"));
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "1", "2"}).first);
  ASSERT_TRUE(has("6 Rebuilding was started on Logical Drive#0"));
  EXPECT_EQ(ActivityRequests(sim), 1u);
  first.Kill();
  ASSERT_TRUE(FileExists(root / "var/run/Orvik.pid"));
  ASSERT_EQ(::unlink((root / "var/run/Orvik.pid").c_str()), 0);

  DaemonProcess second(root, sim.socketPath());
  ASSERT_EQ(second.Launch(), 0);
  ASSERT_TRUE(has("6 Quorbyte IDE monitoring started", 2));
  // Taken over: the pairs are reported again, and a worker follows.
  ASSERT_TRUE(has("6 Rebuilding Source drive PORT # 0, Target drive PORT # 1", 2));
  ASSERT_TRUE(sim.Ctl({"speed", "1e9"}).first);
  ASSERT_TRUE(has("6 Rebuilding completed successfully on Logical Drive#0"));
  ASSERT_TRUE(has("6 Logical Drive #0 is optimal"));
  ASSERT_TRUE(has("6 Physical drive 'PORT # 1' status : Online"));
  // Two more poll cycles, each seen by the media error it reports, report
  // nothing more about the rebuild.
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(sim.Ctl({"media-errors", "0", "3", std::to_string(n)}).first);
    ASSERT_TRUE(WaitFor([&] {
      return CountPrefixed(syslog, "4 New media error found on controller 0") >= size_t(n);
    }));
  }
  auto exit = second.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  EXPECT_EQ(CountLines(syslog, "6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(ActivityRequests(sim), 1u);  // no start step from the second daemon
}

TEST(RestartDuringRebuild, MpRebuildIsAdoptedAndItsEndReportedOnce) {
  TempRoot root;
  OptionsRecord options;
  SetDefaultSettings(options);
  options.pollInterval = 1;
  OptionsBytes bytes = EncodeOptionsRecord(options);
  WriteFile(root / "usr/sbin/options", std::string(bytes.begin(), bytes.end()));
  SimProcess sim(root);
  ASSERT_TRUE(sim.Start(SourcePath("sim/scenarios/mp_default.json")));
  const std::string syslog = root / "syslog.txt";
  auto has = [&](const std::string& line, size_t n = 1) {
    return WaitFor([&] { return CountLines(syslog, line) >= n; }, std::chrono::milliseconds(20000));
  };

  DaemonProcess first(root, sim.socketPath());
  ASSERT_EQ(first.Launch(), 0);
  ASSERT_TRUE(has("6 Quorbyte IDE monitoring started"));
  ASSERT_TRUE(sim.Ctl({"drive-state", "0", "2", "2"}).first);
  ASSERT_TRUE(has("6 Rebuilding was started on Logical Drive#0"));
  EXPECT_EQ(ActivityRequests(sim, "8"), 1u);
  first.Kill();
  ASSERT_TRUE(FileExists(root / "var/run/Orvik.pid"));
  ASSERT_EQ(::unlink((root / "var/run/Orvik.pid").c_str()), 0);

  DaemonProcess second(root, sim.socketPath());
  ASSERT_EQ(second.Launch(), 0);
  ASSERT_TRUE(has("6 Quorbyte IDE monitoring started", 2));
  ASSERT_TRUE(has("6 Rebuilding was started on Logical Drive#0", 2));
  ASSERT_TRUE(sim.Ctl({"speed", "1e9"}).first);
  ASSERT_TRUE(has("6 Rebuilding completed successfully on Logical Drive#0"));
  ASSERT_TRUE(has("6 Logical Drive #0 is optimal"));
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(sim.Ctl({"media-errors", "0", "0", std::to_string(n)}).first);
    ASSERT_TRUE(WaitFor([&] {
      return CountPrefixed(syslog, "4 New media error found on controller 0") >= size_t(n);
    }));
  }
  auto exit = second.Stop();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 2);
  EXPECT_EQ(CountLines(syslog, "6 Rebuilding completed successfully on Logical Drive#0"), 1u);
  EXPECT_EQ(ActivityRequests(sim, "8"), 1u);  // no start step from the second daemon
}

}  // namespace
}  // namespace orvik::test
