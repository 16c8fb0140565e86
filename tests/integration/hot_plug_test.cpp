// Drives pulled and inserted, on the MP generation above all, through
// whole poll cycles with the daemon's alerts behind them: the alert of each
// change, no drive command to a drive that is gone, and a drive inserted
// into a member's slot taken as the rebuild's target.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alerts/alert_center.h"
#include "driver/testing/drive_poll.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

using test::DaemonFixture;
using test::FileExists;
using test::ReadLines;
using test::WaitFor;
using test::WriteFile;

class HotPlugTest : public ::testing::Test {
 protected:
  // The daemon's parts and its alerts on a scenario, built, one cycle run.
  void Start(const std::string& scenario, int32_t kind = DRIVER_KIND_MP) {
    fixture_ = DaemonFixture::FromScenarioFile(scenario);
    ASSERT_TRUE(fixture_->started());
    // One line per alert: event, sentence, old and new state.
    const std::string hook = bed().root() / "hook.sh";
    WriteFile(hook,
              "#!/bin/sh\ncat >/dev/null\necho \"$ORVIK_EVENT|$ORVIK_MESSAGE|"
              "$ORVIK_OLD_STATE|$ORVIK_NEW_STATE\" >> " +
                  HookOut() + "\n");
    ::chmod(hook.c_str(), 0755);
    std::filesystem::create_directories(bed().root() / "etc/orvik");
    WriteFile(bed().root() / "etc/orvik/orvikd.conf",
              "AlertProgram=" + hook + "\nAlertTimeout=5\n");
    alerts_ = std::make_unique<AlertCenter>(bed().env(), bed().log());
    alerts_->Configure();
    bed().parts().events().SetObserver(
        [this](const OperationEvent& e, const EventReport* r) { alerts_->ObserveRingEvent(e, r); });
    ASSERT_EQ(bed().DetectAndBuildAs(kind), 0);
    Cycle();
  }
  void TearDown() override {
    // Workers that end while the fixture goes post no more alerts here.
    if (fixture_) bed().parts().events().SetObserver(nullptr);
    if (alerts_) alerts_->Stop();
    fixture_.reset();
    alerts_.reset();
  }

  // One poll cycle as the daemon runs it, SMART check included.
  void Cycle() {
    bed().smartClock().Advance(std::chrono::hours(24));
    bed().Poll();
    std::lock_guard<DatabaseMutex> l(bed().db().mutex());
    alerts_->AfterPollCycle(bed().db());
  }
  std::string HookOut() const { return bed().root() / "hook.out"; }
  std::vector<std::string> Alerts() const {
    return FileExists(HookOut()) ? ReadLines(HookOut()) : std::vector<std::string>{};
  }
  // Waits for the hook to have run `count` times in all.
  std::vector<std::string> AlertsOnceThere(size_t count) {
    EXPECT_TRUE(WaitFor([&] { return Alerts().size() >= count; })) << Joined(Alerts());
    return Alerts();
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }
  bool Logged(const std::string& text) const {
    return bed().LogText().find(text) != std::string::npos;
  }

  DaemonFixture& bed() const { return *fixture_; }
  std::unique_ptr<DaemonFixture> fixture_;
  std::unique_ptr<AlertCenter> alerts_;
};

TEST_F(HotPlugTest, PulledSpareAndDriveThenAnInsertionAreAlertedWithinTwoCycles) {
  Start("mp_default.json");
  ASSERT_TRUE(Alerts().empty()) << Joined(Alerts());
  std::vector<std::string> expected = {
      "DriveRemoved|Physical drive controller 0 Primary Slave (serial P1000A02) removed: a hot "
      "spare is lost|Hot Spare|"};
  ASSERT_TRUE(bed().Ctl({"remove-drive", "0", "1"}).first);
  Cycle();
  Cycle();
  EXPECT_EQ(AlertsOnceThere(expected.size()), expected);
  EXPECT_EQ(bed().DriveAtPosition(1), nullptr);

  expected.push_back(
      "DriveRemoved|Physical drive controller 0 Secondary Slave (serial P1000A04) removed|Ready|");
  ASSERT_TRUE(bed().Ctl({"remove-drive", "0", "3"}).first);
  Cycle();
  Cycle();
  EXPECT_EQ(AlertsOnceThere(expected.size()), expected);
  EXPECT_EQ(bed().DriveAtPosition(3), nullptr);

  expected.push_back(
      "DriveInserted|Physical drive controller 0 Primary Slave (serial SIM0P1I1) inserted. Status "
      ": Ready||Ready");
  ASSERT_TRUE(bed().Ctl({"insert-drive", "0", "1"}).first);
  Cycle();
  Cycle();
  EXPECT_EQ(AlertsOnceThere(expected.size()), expected);
  PhysicalDriveRecord* fresh = bed().DriveAtPosition(1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->text3, "SIM0P1I1");
  EXPECT_EQ(fresh->logicalDrive, bed().db().FindSparePool());
  EXPECT_TRUE(Logged("(WARNING) : Physical drive 'Primary Slave' removed\n")) << bed().LogText();
  EXPECT_TRUE(Logged("(WARNING) : Physical drive 'Primary Slave' inserted. Status : Ready\n"))
      << bed().LogText();

  Cycle();
  EXPECT_EQ(Alerts(), expected);
  EXPECT_FALSE(Logged("Driver command 22 failed")) << bed().LogText();
  EXPECT_GE(bed().Requests(22), 10u) << "every cycle checked SMART";
}

TEST_F(HotPlugTest, ADriveInsertedIntoAMembersSlotIsWhatTheRebuildGoesOnto) {
  Start("mp_default.json");
  // No spare and no unassigned drive left, then a member pulled.
  for (const char* position : {"1", "3", "2"}) {
    ASSERT_TRUE(bed().Ctl({"remove-drive", "0", position}).first);
    Cycle();
  }
  EXPECT_EQ(bed().Ld(0).state, kLogicalDriveDegraded);
  std::vector<std::string> expected = {
      "DriveRemoved|Physical drive controller 0 Primary Slave (serial P1000A02) removed: a hot "
      "spare is lost|Hot Spare|",
      "DriveRemoved|Physical drive controller 0 Secondary Slave (serial P1000A04) removed|Ready|",
      "DriveRemoved|Physical drive controller 0 Secondary Master (serial P1000A03) removed|Online|",
      "ArrayDegraded|Logical Drive#0 is Degraded|Optimal|Degraded",
      "NoSpare|Logical Drive#0 is Degraded and no hot spare is left to rebuild it||"};
  EXPECT_EQ(AlertsOnceThere(expected.size()), expected);

  ASSERT_TRUE(bed().Ctl({"insert-drive", "0", "2"}).first);
  Cycle();
  Cycle();
  PhysicalDriveRecord* fresh = bed().DriveAtPosition(2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->text3, "SIM0P2I1");
  EXPECT_EQ(fresh->logicalDrive, &bed().Ld(0));
  EXPECT_EQ(fresh->state, kDriveRebuilding);
  expected.push_back(
      "DriveInserted|Physical drive controller 0 Secondary Master (serial SIM0P2I1) inserted. "
      "Status : Ready||Ready");
  expected.push_back(
      "RebuildStarted|Rebuild started on Logical Drive#0, target drive controller 0 Secondary "
      "Master (serial SIM0P2I1)||");
  EXPECT_EQ(AlertsOnceThere(expected.size()), expected);
}

// The spare takes the failed member's slot and the failed drive goes to the
// unassigned drives: both stay where they were, nothing was pulled.
TEST_F(HotPlugTest, DrivesMovingBetweenArrayAndListsAreNoHotPlug) {
  Start("mp_degraded_raid1_spare.json");
  Cycle();
  Cycle();
  EXPECT_EQ(bed().DriveAtPosition(1)->logicalDrive, &bed().Ld(0));
  EXPECT_EQ(bed().DriveAtPosition(2)->logicalDrive, bed().db().FindSparePool());
  const std::string started =
      "RebuildStarted|Rebuild started on Logical Drive#0, target drive controller 0 Primary Slave "
      "(serial P1000A02)||";
  auto alerted = [&] {
    const std::vector<std::string> now = Alerts();
    return std::find(now.begin(), now.end(), started) != now.end();
  };
  EXPECT_TRUE(WaitFor(alerted)) << Joined(Alerts());
  const std::vector<std::string> alerts = Alerts();
  for (const std::string& a : alerts)
    EXPECT_EQ(a.rfind("Drive", 0), a.rfind("DriveFailed", 0)) << a;
  EXPECT_FALSE(Logged("removed")) << bed().LogText();
  EXPECT_FALSE(Logged("inserted")) << bed().LogText();
}

// Between the poll that finds a position empty and the scan that drops its
// record, the record is there but gets no command.
TEST_F(HotPlugTest, ADriveKnownGoneGetsNoDriveCommand) {
  Start("mp_default.json");
  ASSERT_TRUE(bed().Ctl({"smart", "0", "2", "threshold"}).first);
  ASSERT_TRUE(bed().Ctl({"remove-drive", "0", "1"}).first);
  std::lock_guard<DatabaseMutex> l(bed().db().mutex());
  std::vector<PhysicalDriveRecord*> changed;
  bool refresh = false;
  ASSERT_EQ(test::PollDrives(bed().facade(), &changed, &refresh), 1);
  PhysicalDriveRecord& gone = *bed().DriveAtPosition(1);
  ASSERT_EQ(gone.state, kDriveOffline);
  DriverFacade& f = bed().facade();
  EXPECT_EQ(f.FailDrive(gone).error(), ENODEV);
  EXPECT_EQ(f.MakeHotSpare(gone).error(), ENODEV);
  EXPECT_EQ(f.SendDriveCommand44(gone).error(), ENODEV);
  EXPECT_EQ(f.SendDriveCommand45(gone).error(), ENODEV);
  EXPECT_EQ(f.ReadDriveErrorLog(gone).result.code(), -1);
  const uint64_t smartBefore = bed().Requests(22), logsBefore = bed().Requests(4);
  f.CheckSmartStatus();
  EXPECT_EQ(bed().DriveAtPosition(2)->smartState, 7) << "the check reached the drive it names";
  EXPECT_TRUE(Logged("New smart error found on controller 0 channel 1 drive Master"));
  f.SetSmartEnabled(false);
  f.SetSmartEnabled(true);
  // Three walks over the three drives still there, and the check after
  // switching on.
  EXPECT_EQ(bed().Requests(22) - smartBefore, 12u);
  EXPECT_EQ(bed().Requests(4), logsBefore);
  for (uint32_t code : {42u, 44u, 45u, 46u}) EXPECT_EQ(bed().Requests(code), 0u) << code;
  EXPECT_FALSE(Logged("Driver command")) << bed().LogText();
}

// While the driver does not answer no scan runs: a drive pulled or put in
// meanwhile is reported once the driver is back, like one a scan found.
TEST_F(HotPlugTest, DrivesPulledAndInsertedWhileTheDriverWasAwayAreReportedOnItsReturn) {
  struct Row {
    const char* scenario;
    int32_t kind;
    const char* pulledBefore;  // comes back while the driver is away
    const char* pulledMeanwhile;
    std::vector<std::string> alerts;
  };
  const Row rows[] = {
      {"mp_default.json",
       DRIVER_KIND_MP,
       "3",
       "1",
       {"DriveRemoved|Physical drive controller 0 Primary Slave (serial P1000A02) removed: a hot "
        "spare is lost|Hot Spare|",
        "DriveInserted|Physical drive controller 0 Secondary Slave (serial P1000A04) inserted. "
        "Status : Ready||Ready"}},
      {"default.json",
       DRIVER_KIND_MP133,
       "3",
       "2",
       {"DriveRemoved|Physical drive controller 0 PORT # 1 (serial Y220H7KE) removed: a hot spare "
        "is lost|Hot Spare|",
        "DriveInserted|Physical drive controller 0 PORT # 3 (serial Y230H7KE) inserted. Status : "
        "Ready||Ready"}},
      {"classic_default.json",
       DRIVER_KIND_LINUX,
       "3",
       "1",
       {"DriveRemoved|Physical drive controller 0 Primary Slave (serial C2000B02) removed: a hot "
        "spare is lost|Hot Spare|",
        "DriveInserted|Physical drive controller 0 Secondary Slave (serial C2000B04) inserted. "
        "Status : Hot Spare||Hot Spare"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    TearDown();
    Start(row.scenario, row.kind);
    ASSERT_TRUE(bed().Ctl({"remove-drive", "0", row.pulledBefore}).first);
    Cycle();
    Cycle();
    const size_t before = AlertsOnceThere(1).size();
    bed().simulator().Stop();
    for (int n = 0; n < 4 && !bed().flags().driverLost.load(); ++n) Cycle();
    ASSERT_TRUE(bed().flags().driverLost.load());
    ASSERT_TRUE(bed().RestartSimulatorFromScenarioFile(row.scenario));
    ASSERT_TRUE(bed().Ctl({"remove-drive", "0", row.pulledMeanwhile}).first);
    for (int n = 0; n < 8 && bed().flags().driverLost.load(); ++n) Cycle();
    ASSERT_FALSE(bed().flags().driverLost.load());
    Cycle();
    Cycle();
    std::vector<std::string> hotPlug;
    for (const std::string& a : AlertsOnceThere(before + 2))
      if (a.starts_with("DriveRemoved") || a.starts_with("DriveInserted")) hotPlug.push_back(a);
    ASSERT_FALSE(hotPlug.empty());
    hotPlug.erase(hotPlug.begin());  // the pull before the driver went
    EXPECT_EQ(hotPlug, row.alerts) << Joined(Alerts()) << bed().LogText();
  }
}

// One sentence for a lost spare whichever generation lost it.
TEST_F(HotPlugTest, APulledHotSpareIsALostSpareOnTheOtherGenerationsToo) {
  struct Row {
    const char* scenario;
    int32_t kind;
    const char* position;
    const char* alert;
  };
  const Row rows[] = {
      {"default.json", DRIVER_KIND_MP133, "2",
       "DriveRemoved|Physical drive controller 0 PORT # 1 (serial Y220H7KE) removed: a hot spare "
       "is lost|Hot Spare|"},
      {"classic_default.json", DRIVER_KIND_LINUX, "1",
       "DriveRemoved|Physical drive controller 0 Primary Slave (serial C2000B02) removed: a hot "
       "spare is lost|Hot Spare|"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scenario);
    TearDown();
    Start(row.scenario, row.kind);
    ASSERT_TRUE(bed().Ctl({"remove-drive", "0", row.position}).first);
    Cycle();
    Cycle();
    EXPECT_EQ(AlertsOnceThere(1), std::vector<std::string>{row.alert});
  }
}

// The rescan after a pull fails once: until it works, the pulled drive's
// record gets no SMART command and the others get theirs under the numbers
// the driver counts them by.
TEST_F(HotPlugTest, OnMp133ARescanFailingAfterAPullSendsTheGoneDriveNothing) {
  Start("default.json", DRIVER_KIND_MP133);
  const uint8_t pulledSmart = bed().DriveAtPosition(2)->smartState;
  ASSERT_TRUE(bed().Ctl({"smart", "0", "3", "threshold"}).first);
  ASSERT_TRUE(bed().Ctl({"remove-drive", "0", "2"}).first);
  ASSERT_TRUE(bed().Ctl({"fail-requests", "15", "1"}).first);
  Cycle();
  ASSERT_NE(bed().DriveAtPosition(2), nullptr) << "the rescan failed";
  EXPECT_EQ(bed().DriveAtPosition(2)->smartState, pulledSmart);
  EXPECT_EQ(bed().DriveAtPosition(3)->smartState, 7);
  EXPECT_TRUE(Logged("New smart error found on controller 0 channel 1 drive Slave"))
      << bed().LogText();
  Cycle();
  EXPECT_EQ(bed().DriveAtPosition(2), nullptr);
  EXPECT_FALSE(Logged("Driver command 22 failed")) << bed().LogText();
}

}  // namespace
}  // namespace orvik
