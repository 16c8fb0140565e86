// The poll cycle against the in-process simulated controller, through the
// real facade, MP133 backend and database builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "database/database_build.h"
#include "driver/driver_facade.h"
#include "log/activity_log.h"
#include "log/operation_events.h"
#include "monitor/facade_poll_operations.h"
#include "monitor/poll_cycle.h"
#include "server/client_registry.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"

namespace orvik {
namespace {

// One serial-ATA controller: RAID 1 logical drive 0 on positions 0 and 1,
// a ready drive at 2, a RAID 0 on position 3.
constexpr const char* kScenario = R"({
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

class PollCycleSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    std::filesystem::create_directories(root / "var/log");
    auto made = sim::Simulator::FromJson(kScenario);
    ASSERT_TRUE(made.ok()) << made.message();
    simulator = std::move(made.value());
    ASSERT_TRUE(simulator->Start(root.path()).ok());
    env =
        std::make_unique<Env>(EnvSettings{root.path(), "unix:" + simulator->socketPath(),
                                          "file:" + (root / "wall"), "file:" + (root / "syslog")});
    log = std::make_unique<MessageLog>(*env);
    activityLog = std::make_unique<ActivityLog>(env->paths(), log.get());
    facade = std::make_unique<DriverFacade>(*env, *log, flags);
    DriverServices services;
    services.database = &db;
    services.events = &ring;
    services.activityLog = activityLog.get();
    services.progressLock = &progressLock;
    facade->Connect(services);
    builder = std::make_unique<DatabaseBuilder>(db, *facade, flags);
    facade->SetDatabaseRefresher(builder.get());
    ASSERT_EQ(facade->DetectDriver(), DRIVER_KIND_MP133);
    facade->GetDriverInfo();
    ASSERT_EQ(builder->RunFirstBuild(), 0);
    ops = std::make_unique<FacadePollOperations>(*facade, *builder);
    SetDefaultSettings(settings);
    cycle = std::make_unique<PollCycle>(PollCycleContext{
        *ops, db, flags, [this] { return settings; }, registry, smartTimer, *log, ring});
    registry.RegisterClient(1, ClientId{1});
    registry.RegisterClient(2, ClientId{2});
  }
  void TearDown() override {
    if (facade) facade->CloseDriver();
    if (simulator) simulator->Stop();
  }

  void Ctl(std::vector<std::string> args) {
    auto r = simulator->Control(args);
    ASSERT_TRUE(r.ok) << r.text;
  }
  uint64_t Requests(uint32_t code) {
    return simulator->WithWorld([code](sim::World& w) {
      auto it = w.counters().perCode.find(code);
      return it == w.counters().perCode.end() ? uint64_t(0) : it->second;
    });
  }
  size_t CountMessages(const std::string& line) {
    size_t n = 0;
    for (const std::string& l : test::ReadLines(root / "syslog")) n += l == line;
    return n;
  }
  bool NoClientUpToDate() const {
    for (const ClientEntry& e : registry.entries())
      if (e.upToDate) return false;
    return true;
  }
  void MarkClientsUpToDate() {
    for (const ClientEntry& e : registry.entries())
      registry.FindClient(e.handle, e.clientId)->upToDate = true;
  }
  PhysicalDriveRecord* DriveAt(uint8_t channel, uint8_t device) {
    return db.FindPhysicalDrive(0, channel, device);
  }

  test::TempRoot root;
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<Env> env;
  std::unique_ptr<MessageLog> log;
  std::unique_ptr<ActivityLog> activityLog;
  DaemonFlags flags;
  ConfigDatabase db{flags};
  EventRing ring;
  ProgressLock progressLock;
  std::unique_ptr<DriverFacade> facade;
  std::unique_ptr<DatabaseBuilder> builder;
  std::unique_ptr<FacadePollOperations> ops;
  OptionsRecord settings;
  ClientRegistry registry{flags};
  int64_t now = 1000;
  RefreshTimer smartTimer{[this] { return now; }};
  std::unique_ptr<PollCycle> cycle;
};

TEST_F(PollCycleSimTest, ThresholdCrossingReportedOnceAndFailDriveOnlyWhenAsked) {
  for (int failOnThreshold : {0, 1}) {
    SCOPED_TRACE(failOnThreshold);
    settings.failDriveOnThreshold = failOnThreshold;
    // Position 0 and 1 are the two drives of the mirror; use a new one each round.
    const std::string position = failOnThreshold ? "1" : "0";
    PhysicalDriveRecord* d = DriveAt(0, failOnThreshold ? 1 : 0);
    ASSERT_NE(d, nullptr);
    const std::string name = failOnThreshold ? "PORT # 2" : "PORT # 0";
    const std::string media = "4 New media error found on controller 0 channel 0 drive " +
                              std::string(failOnThreshold ? "Slave" : "Master") +
                              ". Total number of errors for this drive is equal to ";
    const uint64_t failsBefore = Requests(42);

    Ctl({"media-errors", "0", position, "31"});
    cycle->RunPollCycle();
    EXPECT_EQ(d->mediaErrorCount(), 31);
    Ctl({"media-errors", "0", position, "33"});
    cycle->RunPollCycle();
    EXPECT_EQ(CountMessages(media + "33"), 1u);
    EXPECT_EQ(CountMessages("4 Physical drive '" + name + "' reached error threshold 33"), 1u);
    Ctl({"media-errors", "0", position, "34"});
    cycle->RunPollCycle();
    EXPECT_EQ(CountMessages(media + "34"), 1u);
    EXPECT_EQ(CountMessages("4 Physical drive '" + name + "' reached error threshold 34"), 0u);
    EXPECT_EQ(Requests(42) - failsBefore, failOnThreshold ? 2u : 0u);
  }
}

TEST_F(PollCycleSimTest, BadBlocksPresentAtStartAreReportedOnce) {
  Ctl({"bad-blocks", "0", "2", "16", "255", "4096"});
  cycle->RunPollCycle();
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
  LogicalDriveRecord* mirror = db.FindLogicalDrive(0);
  LogicalDriveRecord* stripe = db.FindLogicalDrive(1);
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
  cycle->RunPollCycle();
  for (const ClientEntry& e : registry.entries()) EXPECT_TRUE(e.upToDate);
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
  EXPECT_FALSE(flags.configRefreshed);  // the rebuild check ran and cleared it
}

TEST_F(PollCycleSimTest, SmartThresholdIsReportedAndClientsAreTold) {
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
  EventLogCollector& collector = facade->eventLogCollector();
  EventLogCache& cache = facade->eventLogCache();
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  ASSERT_EQ(cache.eventCount(), 2u);
  EXPECT_EQ(cache.EntryFromNewest(0).value()[15], 0x01);

  const uint64_t entryReads = Requests(105);
  Ctl({"controller-event", "0", "03000000070011223344556677889902"});
  Ctl({"controller-event", "0", "04000000070011223344556677889903"});
  cycle->RunPollCycle();  // its status read reports the new events
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(cache.eventCount(), 4u);
  EXPECT_EQ(cache.EntryFromNewest(0).value()[15], 0x03);
  EXPECT_EQ(cache.EntryFromNewest(3).value()[15], 0x00);
  // Entry 0 for the staleness test, the two new ones and the cached newest.
  EXPECT_EQ(Requests(105) - entryReads, 4u);

  cycle->RunPollCycle();  // nothing new: no pass
  ASSERT_TRUE(collector.WaitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(Requests(105) - entryReads, 4u);
}

}  // namespace
}  // namespace orvik
