// The handler groups over a database built by the real facade and MP133
// backend from the in-process simulated controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "database/database_build.h"
#include "driver/facade_settings_hooks.h"
#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"
#include "sim/simulator.h"

namespace orvik {
namespace {

using test::Fail;
using test::Ip;
using test::Ok;
using test::Text;
using test::Word;

// Serial ATA 0x24DF with the embedded server vendor: RAID 1 logical drive 0
// on positions 0 and 1 (position 1 with two media errors), a ready drive at
// 2, RAID 0 logical drive 1 on position 3.
constexpr const char* kScenario = R"({
  "generation": "mp133", "route": "chardev", "driverVersion": [1, 5, 2], "ircd": "3.0",
  "driverInfo": {"version": [2, 1], "features": 1}, "badBlockLogs": true, "featureValue": 1,
  "controllers": [{
    "pciDeviceId": 9439, "subsystemVendorId": 32902, "subsystemId": 4660, "pci": [0, 31, 2],
    "settings": "00320000",
    "drives": [
      {"position": 0, "sizeKiB": 80000000, "model": "QD080S", "serial": "S0", "firmware": "F1",
       "state": 0},
      {"position": 1, "sizeKiB": 80000000, "state": 0, "mediaErrors": 2},
      {"position": 2, "sizeKiB": 80000000, "state": 255},
      {"position": 3, "sizeKiB": 80000000, "state": 0}],
    "logicalDrives": [
      {"number": 0, "kind": 2, "spans": [[0, 1]], "sizeKiB": 79998976, "stripeKiB": 64},
      {"number": 1, "kind": 1, "spans": [[3]], "sizeKiB": 79998976}]
  }]
})";

// Wires the real objects in the order their dependencies ask for: simulator, environment, logs,
// facade, settings, database builder, then context and groups. Each test starts with a database
// already built from the scenario, and requests go directly to a group without a dispatcher.
class HandlersSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = sim::Simulator::FromJson(kScenario);
    ASSERT_TRUE(made.ok()) << made.message();
    simulator = std::move(made.value());
    // The simulator has to be running before DetectDriver looks for a driver at its socket, whose
    // path goes into the environment settings below.
    ASSERT_TRUE(simulator->Start(root.path()).ok());
    env =
        std::make_unique<Env>(EnvSettings{root.path(), "unix:" + simulator->socketPath(),
                                          "file:" + (root / "wall"), "file:" + (root / "syslog")});
    log = std::make_unique<MessageLog>(*env);
    activityLog = std::make_unique<ActivityLog>(paths, log.get());
    facade = std::make_unique<DriverFacade>(*env, *log, flags);
    // The facade and the settings store need each other: the store reaches the driver through
    // these hooks, and the facade receives the store later through Connect.
    hooks = std::make_unique<FacadeSettingsHooks>(*facade, activityLog.get());
    settings = std::make_unique<SettingsStore>(paths, *log, flags, *hooks);
    DriverServices services;
    services.database = &db;
    services.events = &ring;
    services.activityLog = activityLog.get();
    services.progressLock = &progressLock;
    services.settings = settings.get();
    facade->Connect(services);
    builder = std::make_unique<DatabaseBuilder>(db, *facade, flags);
    // The same kind of loop: the builder is constructed on the facade, which then gets the builder
    // as its refresher.
    facade->SetDatabaseRefresher(builder.get());
    // Detection selects the backend and must precede the driver queries and the build. The kind
    // has to match the scenario's "generation".
    ASSERT_EQ(facade->DetectDriver(), DRIVER_KIND_MP133);
    facade->GetDriverInfo();
    ASSERT_EQ(builder->RunFirstBuild(), 0);
    // Positional initialization, so the order must follow the fields of HandlerContext. `alerts`
    // is left at its null default.
    ctx = std::make_unique<HandlerContext>(HandlerContext{
        db, *facade, *settings, *activityLog, ring, cache, progressLock, flags, *log, *env});
    groups = std::make_unique<HandlerGroups>(*ctx);
  }
  // Also runs when an assertion ended SetUp early, hence the null checks. The groups go first, and
  // the driver is closed while the simulator can still answer.
  void TearDown() override {
    groups.reset();
    if (facade) facade->CloseDriver();
    if (simulator) simulator->Stop();
  }
  // As the dispatcher's caller does: the database lock around the request.
  test::Answer Ask(RequestGroup& group, int32_t code, std::initializer_list<int32_t> words = {}) {
    // Held until the reply has been turned into an Answer, at the end of the function.
    std::lock_guard<DatabaseMutex> l(db.mutex());
    Message reply;
    ResetReply(reply);
    EXPECT_TRUE(group.Handle(test::Request(code, words), reply));
    return test::Got(reply);
  }
  // How many driver requests with this code the simulator has counted. A code not seen yet has no
  // entry and counts as 0; find avoids creating one.
  uint64_t Requests(uint32_t code) {
    return simulator->WithWorld([code](sim::World& w) {
      auto it = w.counters().perCode.find(code);
      return it == w.counters().perCode.end() ? uint64_t(0) : it->second;
    });
  }

  // Members are destroyed in reverse order, so the groups and the context go before the objects
  // they refer to, and the temporary root goes last. Moving a declaration can leave a dangling
  // reference.
  test::TempRoot root;
  Paths paths = test::PreparedPaths(root);
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<Env> env;
  std::unique_ptr<MessageLog> log;
  std::unique_ptr<ActivityLog> activityLog;
  DaemonFlags flags;
  ConfigDatabase db{flags};
  EventRing ring;
  EventLogCache cache;
  ProgressLock progressLock;
  std::unique_ptr<DriverFacade> facade;
  std::unique_ptr<FacadeSettingsHooks> hooks;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<DatabaseBuilder> builder;
  std::unique_ptr<HandlerContext> ctx;
  std::unique_ptr<HandlerGroups> groups;
};

TEST_F(HandlersSimTest, DescribesTheBuiltConfiguration) {
  EXPECT_EQ(Ask(groups->logicalDrives, GET_LOGICAL_DRIVE_COUNT), Word(2));
  EXPECT_EQ(Ask(groups->logicalDrives, GET_LOGICAL_DRIVE_RAID_TEXT, {1}), Text("Raid 0"));
  EXPECT_EQ(Ask(groups->logicalDrives, GET_LOGICAL_DRIVE_STATE_TEXT, {0}), Text("Optimal"));
  EXPECT_EQ(Ask(groups->controllers, GET_CONTROLLER_TYPE_TEXT, {0}),
            Text("Halvane Embedded Server RAID Technology"));
  EXPECT_EQ(Ask(groups->controllers, GET_CONTROLLER_BUS_TYPE_TEXT, {0}), Text("SATA"));
  // From "driverVersion" [1, 5, 2]: two padded numbers, with the 2 shown as the letter b.
  EXPECT_EQ(Ask(groups->controllers, GET_DRIVER_VERSION_TEXT), Text("01.05b"));
  EXPECT_EQ(Ask(groups->controllers, GET_IRCD_VERSION_TEXT), Text("3.0"));
  EXPECT_EQ(Ask(groups->controllers, GET_BAD_BLOCK_SUPPORT), Word(1));
  EXPECT_EQ(Ask(groups->controllers, GET_BAD_BLOCK_VERSION_TEXT), Text("01"));
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_BAD_BLOCK_COUNT, {0}), Word(0));
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_TEXT2, {0}), Text("QD080S"));
  // Serial ATA numbering: the slave on channel 0 (position 1) is drive 2.
  EXPECT_EQ(Ask(groups->index, IDX_GET_DRIVE_NUMBER, {1}), Word(2));
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_POSITION_TEXT, {2}), Text("PORT # 2"));
  EXPECT_EQ(Ask(groups->physicalDrives, GET_POSITION_TEXT, {1}), Text(""));
  const test::Answer block = Ask(groups->index, IDX_GET_LOGICAL_DRIVE_INFO, {0});
  // 38 header bytes plus four entries of 155 bytes: 38 + 620 = 658, whatever the number of
  // members.
  ASSERT_EQ(block.data.size(), 658u);
  EXPECT_EQ(block.data[6], kKindRaid1);
  EXPECT_EQ(block.data[18], 2);  // two member entries
  // Offset 348 is the first byte of the third entry, which stays zero because the drive has two
  // members.
  EXPECT_EQ(block.data[38 + 2 * 155], 0);
}

TEST_F(HandlersSimTest, CheckOnRaid0ReachesNoDriver) {
  // The count is compared with its earlier value, not with 0, because SetUp has already talked to
  // the driver.
  const uint64_t before = Requests(11);
  EXPECT_EQ(Ask(groups->logicalDrives, START_CONSISTENCY_CHECK, {1}), Fail());
  EXPECT_EQ(Requests(11), before);
}

TEST_F(HandlersSimTest, MediaErrorEntriesReadTwice) {
  // Drive 2 is the one on position 1, which the scenario gives two media errors.
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR_COUNT, {2}), Word(2));
  const test::Answer first = Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR, {2, 1});
  ASSERT_EQ(first.data.size(), 13u);
  EXPECT_EQ(first.data[0] & 0x80, 0);
  EXPECT_EQ(first.data[0], 1);  // an uncorrectable read
  // The same entry comes back byte for byte, so reading neither consumes nor marks it.
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR, {2, 1}), first);
  // Entry numbers start at 0: with two errors, 0 and 1 exist and 2 is refused.
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR, {2, 2}), Ip());
}

TEST_F(HandlersSimTest, SettingsBlockFieldsOnTheController) {
  // Byte 1 of the scenario's settings "00320000".
  EXPECT_EQ(Ask(groups->controllers, GET_SETTING_1, {0}), Word(0x32));
  // The field holds two bits, so of 6 (binary 110) only 2 (binary 10) is kept. Shifted to bits 1
  // and 2 it makes 0x04, and the read below returns 2.
  EXPECT_EQ(Ask(groups->controllers, SET_SETTING_3_BITS1_2, {0, 6}), Ok());
  // Looks into the simulated controller itself, so the check shows that the write reached the
  // device and not just a copy in the daemon.
  const uint8_t byte3 =
      simulator->WithWorld([](sim::World& w) { return w.controllers()[0].settings[3]; });
  EXPECT_EQ(byte3, 0x04);
  EXPECT_EQ(Ask(groups->controllers, GET_SETTING_3_BITS1_2, {0}), Word(2));
  EXPECT_EQ(Ask(groups->controllers, GET_SETTING_1, {1}), Ip());  // one controller only
}

}  // namespace
}  // namespace orvik
