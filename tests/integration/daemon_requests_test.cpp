// Background operations and drive commands through the protocol server of
// a whole daemon, against the simulated controller.
#include <gtest/gtest.h>

#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

using test::DaemonFixture;
using test::DaemonFixtureOptions;
using test::WaitFor;

// One pair step of the shipped mirrors at the simulator's default speed.
constexpr double kStepSeconds = 159997952.0 / 1e6;

TEST(ThroughTheServer, AutomaticRebuildOntoTheHotSpare) {
  DaemonFixture bed{DaemonFixtureOptions{.withServer = true}};
  ASSERT_TRUE(bed.StartScenarioFile("default.json"));
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  ASSERT_TRUE(
      WaitFor([&] { return bed.HasSyslogLine("6 Rebuilding was started on Logical Drive#0"); }));
  EXPECT_TRUE(bed.HasSyslogLine("4 Logical Drive#0 is degraded"));
  EXPECT_TRUE(bed.HasSyslogLine("6 Rebuilding Source drive PORT # 0, Target drive PORT # 1"));
  std::vector<OperationEvent> started = bed.OperationEvents(0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].b(2), kNoDrive);
  EXPECT_EQ(started[0].b(3), 0);
  EXPECT_EQ(started[0].b(4), 2);  // the spare at position 2 (serial ATA address 2)
  bool degradedEvent = false;
  for (const OperationEvent& e : bed.Events())
    degradedEvent |= e.type() == EVENT_LOGICAL_DRIVE && e.b(1) == 0 && e.b(2) == 2 && e.b(3) == 0;
  EXPECT_TRUE(degradedEvent);
  EXPECT_EQ(bed.ActivityCodes(), (std::vector<uint8_t>{ACTIVITY_REBUILD_STARTED}));

  bed.clock().Advance(kStepSeconds / 4 + 0.01);
  DaemonFixture::DriveStatus s;
  ASSERT_TRUE(WaitFor([&] {
    s = bed.LogicalDriveStatus(0);
    return s.progress == 25;
  })) << s.progress;
  EXPECT_EQ(s.operation, 3u);
  EXPECT_EQ(s.state, kLogicalDriveDegraded);
  EXPECT_NEAR(s.secondsRemaining, int32_t(kStepSeconds * 0.75), 4);
  EXPECT_EQ(bed.IndexedOperation(0), 3u);

  bed.clock().Advance(kStepSeconds);
  ASSERT_TRUE(WaitFor([&] {
    return bed.HasSyslogLine("6 Rebuilding completed successfully on Logical Drive#0");
  })) << test::ReadFile(bed.root() / "syslog");
  ASSERT_TRUE(WaitFor([&] {
    s = bed.LogicalDriveStatus(0);
    return s.state == kLogicalDriveOptimal && bed.DriveState(1) == kDriveOnline;
  }));
  EXPECT_EQ(s.operation, 0u);
  EXPECT_TRUE(bed.HasSyslogLine("6 Logical Drive #0 is optimal"));
  EXPECT_EQ(bed.OperationEvents(9).size(), 1u);
  EXPECT_EQ(bed.ActivityCodes(),
            (std::vector<uint8_t>{ACTIVITY_REBUILD_STARTED, ACTIVITY_REBUILD_COMPLETED}));
  EXPECT_EQ(bed.Requests(11), 1u);
}

// A RAID 1 of 1 GiB on positions 0 and 1, two ready drives and no spare.
// Drive numbers (serial ATA order): position 0 is 0, 2 is 1, 1 is 2, 3 is 3.
constexpr const char* kScenario = R"({
  "generation": "mp133", "route": "chardev", "driverVersion": [1, 5, 2], "ircd": "3.0",
  "driverInfo": null, "badBlockLogs": false,
  "controllers": [{
    "pciDeviceId": 9439, "subsystemVendorId": 32902, "subsystemId": 4660, "pci": [0, 31, 2],
    "drives": [
      {"position": 0, "sizeKiB": 80000000, "state": 0},
      {"position": 1, "sizeKiB": 80000000, "state": 0},
      {"position": 2, "sizeKiB": 80000000, "state": 255},
      {"position": 3, "sizeKiB": 80000000, "state": 255}],
    "logicalDrives": [{"number": 0, "kind": 2, "state": 0, "spans": [[0, 1]], "sizeKiB": 1048576}]
  }]
})";
// 1048576 KiB are 2097152 sectors of 512 bytes; at a million sectors a second the step takes about
// 2.097 s.
constexpr double kSmallStepSeconds = 2097152.0 / 1e6;

TEST(ThroughTheServer, StartAndStopRequestsSucceedAndAreRefused) {
  DaemonFixture bed{DaemonFixtureOptions{.withServer = true}};
  ASSERT_TRUE(bed.StartJson(kScenario));

  // Consistency check, with its progress at 37 %.
  EXPECT_EQ(bed.Status(150, {0}), 0);
  EXPECT_EQ(bed.Status(150, {0}), 1);
  bed.clock().Advance(kSmallStepSeconds * 0.3705);
  DaemonFixture::DriveStatus s;
  ASSERT_TRUE(WaitFor([&] {
    s = bed.LogicalDriveStatus(0);
    return s.progress == 37;
  })) << s.progress;
  EXPECT_EQ(s.operation, 4u);
  EXPECT_EQ(bed.IndexedOperation(0), 4u);
  EXPECT_EQ(bed.Status(152, {0}), 1);  // the check holds the logical drive
  EXPECT_EQ(bed.Status(151, {0}), 0);
  EXPECT_EQ(bed.Status(151, {0}), 1);
  EXPECT_EQ(bed.Status(1007, {0}), 0);
  EXPECT_EQ(bed.Status(1007, {5}), 1);
  EXPECT_EQ(bed.Status(1023, {0}), 0);
  EXPECT_EQ(bed.Status(1023, {0}), 1);
  EXPECT_EQ(bed.RunningSteps(), 0u);

  // Initialization.
  EXPECT_EQ(bed.Status(165, {0}), 0);
  EXPECT_EQ(bed.Status(165, {0}), 1);
  EXPECT_EQ(bed.Status(166, {0}), 0);
  EXPECT_EQ(bed.Status(166, {0}), 1);
  EXPECT_TRUE(bed.HasSyslogLine("6 Initialization stopped on Logical Drive#0"));

  // The timed command and command 121.
  EXPECT_EQ(bed.Status(339, {17}), 0);
  EXPECT_EQ(bed.Status(339, {5}), 1);
  EXPECT_EQ(bed.Requests(115), 1u);
  EXPECT_EQ(bed.Status(340, {7}), 0);
  ASSERT_TRUE(bed.Ctl({"fail-requests", "121", "1"}).first);
  EXPECT_EQ(bed.Status(340, {7}), 1);

  // 44 and 45 answer success whatever the driver says; a drive must exist.
  EXPECT_EQ(bed.Status(323, {3}), 0);
  EXPECT_EQ(bed.Status(329, {3}), 0);
  EXPECT_EQ(bed.Requests(44), 1u);
  EXPECT_EQ(bed.Requests(45), 1u);
  EXPECT_EQ(bed.Status(323, {9}), 1);
  EXPECT_EQ(bed.Status(329, {9}), 1);

  // Fail a member and restore it; without a spare nothing is rebuilt.
  EXPECT_EQ(bed.Status(322, {9}), 1);
  EXPECT_EQ(bed.Status(322, {2}), 0);
  ASSERT_TRUE(WaitFor([&] { return bed.DriveState(2) == kDriveFailed; }));
  EXPECT_EQ(bed.Status(325, {0}), 1);
  EXPECT_EQ(bed.Status(325, {2}), 0);
  ASSERT_TRUE(WaitFor(
      [&] { return bed.DriveState(2) == kDriveOnline && bed.LogicalDriveStatus(0).state == 0; }));

  // A hot spare, which a failing member hands its place to.
  EXPECT_EQ(bed.Status(324, {0}), 1);
  EXPECT_EQ(bed.Status(324, {1}), 0);
  ASSERT_TRUE(WaitFor([&] { return bed.DriveState(1) == kDriveHotSpare; }));
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "1", "2"}).first);
  ASSERT_TRUE(WaitFor([&] {
    return bed.LogicalDriveStatus(0).operation == 3 && bed.DriveState(1) == kDriveRebuilding;
  }));
  EXPECT_EQ(bed.Status(328, {1}), 0);
  EXPECT_EQ(bed.Status(328, {1}), 1);
  EXPECT_EQ(bed.RunningSteps(), 0u);

  // The partial copy fails: rebuild it from its partner, stop, and pair again.
  ASSERT_TRUE(bed.Ctl({"drive-state", "0", "2", "2"}).first);
  ASSERT_TRUE(WaitFor([&] { return bed.DriveState(1) == kDriveFailed; }));
  EXPECT_EQ(bed.Status(327, {1}), 0);
  EXPECT_EQ(bed.Status(327, {1}), 1);
  EXPECT_EQ(bed.Status(153, {0}), 0);
  EXPECT_EQ(bed.Status(153, {5}), 1);
  ASSERT_TRUE(WaitFor([&] { return bed.DriveState(1) == kDriveRebuilding; }));
  EXPECT_EQ(bed.Status(1006, {0}), 0);
  EXPECT_EQ(bed.Status(1006, {5}), 1);
  EXPECT_EQ(bed.Status(1023, {0}), 0);
  EXPECT_EQ(bed.Status(152, {0}), 0);
  EXPECT_EQ(bed.Status(152, {5}), 1);
  EXPECT_EQ(bed.RunningSteps(), 1u);
}

}  // namespace
}  // namespace orvik
