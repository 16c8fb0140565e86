// The poll cycle of the in-process daemon against the simulated controller.
#include <gtest/gtest.h>

#include <memory>

#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

// One serial-ATA controller: RAID 1 logical drive 0 on positions 0 and 1,
// a ready drive at 2, a RAID 0 on position 3.
constexpr const char* kPollScenario = R"({
  "generation": "mp133", "route": "chardev", "driverVersion": [1, 5, 2], "ircd": "3.0",
  "driverInfo": {"version": [2, 1], "features": 1}, "badBlockLogs": true,
  "controllers": [{
    "pciDeviceId": 9439, "subsystemVendorId": 32902, "subsystemId": 4660, "pci": [0, 31, 2],
    "drives": [
      {"position": 0, "sizeKiB": 80000000, "state": 0, "mediaErrors": 0, "smart": "ok"},
      {"position": 1, "sizeKiB": 80000000, "state": 0, "mediaErrors": 0, "smart": "ok"},
      {"position": 2, "sizeKiB": 80000000, "state": 255, "smart": "ok"},
      {"position": 3, "sizeKiB": 80000000, "state": 0, "smart": "ok"}],
    "logicalDrives": [
      {"number": 0, "kind": 2, "state": 0, "spans": [[0, 1]], "sizeKiB": 79998976},
      {"number": 1, "kind": 1, "state": 0, "spans": [[3]], "sizeKiB": 79998976}],
    "eventLog": ["01000000070011223344556677889900", "02000000070011223344556677889901"]
  }]
})";

// Runs poll cycles by hand against a simulated controller and checks what they leave behind. SetUp
// starts the fixture from the scenario, detects the driver and builds the database before it takes
// the poll cycle and registers two clients. A test then changes the controller through Ctl, calls
// RunPollCycle, and compares drive records, syslog lines or the simulator's request counts. The
// order of commands and cycles decides which cycle has to report a change.
class PollCycleSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    fixture = test::DaemonFixture::FromJson(kPollScenario);
    ASSERT_TRUE(fixture->started());
    int build = -1;
    ASSERT_EQ(fixture->DetectAndBuild(&build), DRIVER_KIND_MP133);
    ASSERT_EQ(build, 0);
    SetDefaultSettings(settings);
    // The callback returns a copy of the settings member as it stands at the call, so a test can
    // change an option after SetUp without handing the settings over again.
    fixture->SetPollSettings([this] { return settings; });
    cycle = &fixture->PollCycleNow();
    // With an empty registry NoClientUpToDate would hold without checking anything, so two clients
    // are registered here.
    registry().RegisterClient(1, ClientId{1});
    registry().RegisterClient(2, ClientId{2});
  }

  // A refused command fails the test, but the assertion only leaves this helper; the calling test
  // runs on.
  void Ctl(std::vector<std::string> args) {
    auto [ok, text] = fixture->Ctl(args);
    ASSERT_TRUE(ok) << text;
  }
  uint64_t Requests(uint32_t code) { return fixture->Requests(code); }
  size_t CountMessages(const std::string& line) {
    size_t n = 0;
    for (const std::string& l : fixture->SyslogLines()) n += l == line;
    return n;
  }
  bool NoClientUpToDate() {
    for (const ClientEntry& e : registry().entries())
      if (e.upToDate) return false;
    return true;
  }
  void MarkClientsUpToDate() {
    for (const ClientEntry& e : registry().entries())
      registry().FindClient(e.handle, e.clientId)->upToDate = true;
  }
  // Channel and device follow from the position: position 2 is channel 1 device 0, position 3 is
  // channel 1 device 1. Yields null when controller 0 has no such drive.
  PhysicalDriveRecord* DriveAt(uint8_t channel, uint8_t device) {
    return fixture->db().FindPhysicalDrive(0, channel, device);
  }

  std::unique_ptr<test::DaemonFixture> fixture;
  OptionsRecord settings;
  PollCycle* cycle = nullptr;
  ClientRegistry& registry() { return fixture->registry(); }
};

TEST_F(PollCycleSimTest, ThresholdCrossingReportedOnceAndFailDriveOnlyWhenAsked) {
  for (int failOnThreshold : {0, 1}) {
    SCOPED_TRACE(failOnThreshold);
    settings.failDriveOnThreshold = failOnThreshold;
    // Position 0 and 1 are the two drives of the mirror; use a new one each round.
    const std::string position = failOnThreshold ? "1" : "0";
    PhysicalDriveRecord* d = DriveAt(0, failOnThreshold ? 1 : 0);
    ASSERT_NE(d, nullptr);
    // Port numbers in names do not follow the positions: position 1 is PORT # 2, while position 2
    // is PORT # 1.
    const std::string name = failOnThreshold ? "PORT # 2" : "PORT # 0";
    const std::string media = "4 New media error found on controller 0 channel 0 drive " +
                              std::string(failOnThreshold ? "Slave" : "Master") +
                              ". Total number of errors for this drive is equal to ";
    const uint64_t failsBefore = Requests(42);

    Ctl({"media-errors", "0", position, "31"});
    cycle->RunPollCycle();
    EXPECT_EQ(d->mediaErrorCount(), 31);
    // The count stood at 31 after the last cycle; the jump to 33 passes the threshold and must
    // give both messages. From 33 to 34 the drive is already past it, so only the media error line
    // is expected.
    Ctl({"media-errors", "0", position, "33"});
    cycle->RunPollCycle();
    EXPECT_EQ(CountMessages(media + "33"), 1u);
    EXPECT_EQ(CountMessages("4 Physical drive '" + name + "' reached error threshold 33"), 1u);
    Ctl({"media-errors", "0", position, "34"});
    cycle->RunPollCycle();
    EXPECT_EQ(CountMessages(media + "34"), 1u);
    EXPECT_EQ(CountMessages("4 Physical drive '" + name + "' reached error threshold 34"), 0u);
    // Both requests belong to the round with the option on; with it off the crossing is logged and
    // nothing is sent under this code.
    EXPECT_EQ(Requests(42) - failsBefore, failOnThreshold ? 2u : 0u);
  }
}

TEST_F(PollCycleSimTest, BadBlocksPresentAtStartAreReportedOnce) {
  Ctl({"bad-blocks", "0", "2", "16", "255", "4096"});
  cycle->RunPollCycle();
  // The sectors 16, 255 and 4096 appear in hexadecimal as 0x10, 0xff and 0x1000, and the total of
  // 3 is their number. The trailing space counts, as whole lines are compared.
  const std::string line =
      "4 New SBBM error found on controller 0, PORT # 1. Total number of errors for this drive "
      "is equal to 3. Sectors are 0x10 0xff 0x1000 ";
  EXPECT_EQ(CountMessages(line), 1u);
  EXPECT_FALSE(cycle->pollDriver().sbbmCheckPending());
  cycle->RunPollCycle();
  EXPECT_EQ(CountMessages(line), 1u);
}

TEST_F(PollCycleSimTest, DegradedMirrorGetsAutomaticRebuildRaid0DoesNot) {
  cycle->RunPollCycle();  // the first cycle's check finds nothing degraded
  LogicalDriveRecord* mirror = fixture->db().FindLogicalDrive(0);
  LogicalDriveRecord* stripe = fixture->db().FindLogicalDrive(1);
  ASSERT_NE(mirror, nullptr);
  ASSERT_NE(stripe, nullptr);
  EXPECT_EQ(mirror->operationOrigin, 0u);

  Ctl({"drive-state", "0", "1", "2"});  // a member fails
  cycle->RunPollCycle();
  EXPECT_EQ(mirror->state, kLogicalDriveDegraded);
  // The start reached the facade as an automatic one.
  EXPECT_EQ(mirror->operationOrigin, 1u);
  EXPECT_EQ(stripe->operationOrigin, 0u);
}

TEST_F(PollCycleSimTest, DriveStateChangeNotifiesEveryClient) {
  cycle->RunPollCycle();
  MarkClientsUpToDate();
  // A cycle without changes must keep the marks; otherwise the final check could not tie their
  // loss to the drive state.
  cycle->RunPollCycle();
  for (const ClientEntry& e : registry().entries()) EXPECT_TRUE(e.upToDate);
  Ctl({"drive-state", "0", "2", "13"});
  cycle->RunPollCycle();
  EXPECT_TRUE(NoClientUpToDate());
  EXPECT_EQ(DriveAt(1, 0)->state, 13u);  // position 2: channel 1 master
}

TEST_F(PollCycleSimTest, PulledDriveRefreshesTheDatabaseInTheSameCycle) {
  cycle->RunPollCycle();
  ASSERT_NE(DriveAt(1, 0), nullptr);
  Ctl({"remove-drive", "0", "2"});
  cycle->RunPollCycle();
  EXPECT_EQ(DriveAt(1, 0), nullptr);  // position 2: channel 1 master
  EXPECT_TRUE(NoClientUpToDate());
  EXPECT_FALSE(fixture->flags().configRefreshed);  // the rebuild check ran and cleared it
}

TEST_F(PollCycleSimTest, SmartThresholdIsReportedAndClientsAreTold) {
  // With an interval of 0 the check is due in each cycle, so four drives give the four requests
  // counted below.
  settings.smartCheckInterval = 0;
  cycle->RunPollCycle();
  const uint64_t before = Requests(22);
  cycle->RunPollCycle();
  EXPECT_EQ(Requests(22) - before, 4u);  // every drive, every cycle
  MarkClientsUpToDate();

  Ctl({"smart", "0", "3", "threshold"});
  cycle->RunPollCycle();
  // Position 3: channel 1 slave.
  EXPECT_EQ(CountMessages("4 New smart error found on controller 0 channel 1 drive Slave"), 1u);
  EXPECT_EQ(DriveAt(1, 1)->smartState, 7);
  EXPECT_TRUE(NoClientUpToDate());
}

// The controller event log reaches the facade's cache: the build's pass,
// then a pass for what the status read reports as new.
TEST_F(PollCycleSimTest, ControllerEventLogIsCollectedIncrementally) {
  EventLogCollector& collector = fixture->facade().eventLogCollector();
  EventLogCache& cache = fixture->facade().eventLogCache();
  // Collection may still be running when the build returns, so the cache is read only once the
  // collector is idle.
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  ASSERT_EQ(cache.eventCount(), 2u);
  // An entry is 16 bytes long, so index 15 is its last byte, which tells the entries apart: 0x00
  // in the older one, 0x01 in the newer.
  EXPECT_EQ(cache.EntryFromNewest(0).value()[15], 0x01);

  const uint64_t entryReads = Requests(105);
  Ctl({"controller-event", "0", "03000000070011223344556677889902"});
  Ctl({"controller-event", "0", "04000000070011223344556677889903"});
  cycle->RunPollCycle();  // its status read reports the new events
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(cache.eventCount(), 4u);
  EXPECT_EQ(cache.EntryFromNewest(0).value()[15], 0x03);
  // Counting back from the newest, the last bytes run 0x03, 0x02, 0x01, 0x00, so index 3 is the
  // oldest entry and nothing was dropped.
  EXPECT_EQ(cache.EntryFromNewest(3).value()[15], 0x00);
  // Entry 0 for the staleness test, the two new ones and the cached newest.
  EXPECT_EQ(Requests(105) - entryReads, 4u);

  cycle->RunPollCycle();  // nothing new: no pass
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(Requests(105) - entryReads, 4u);
}

}  // namespace
}  // namespace orvik
