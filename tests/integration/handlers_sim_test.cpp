// The handler groups of the in-process daemon over a database built from
// the simulated controller.
#include <gtest/gtest.h>

#include <memory>

#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"
#include "tests/harness/daemon_fixture.h"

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
constexpr const char* kHandlersScenario = R"({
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

// Builds a fresh daemon on the scenario for each test and puts requests directly to its handler
// groups, so a change made by one test is not seen by another.
class HandlersSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = test::DaemonFixture::FromJson(kHandlersScenario);
    ASSERT_TRUE(fixture->started());
    // Starts at -1 so that a build result that was never written fails the check. The detected
    // kind is the return value, and the build result comes through the pointer.
    int build = -1;
    ASSERT_EQ(fixture->DetectAndBuild(&build), DRIVER_KIND_MP133);
    ASSERT_EQ(build, 0);
    groups = &fixture->groups();
  }
  // Sends one request and turns the reply into an Answer, which the tests compare with Word, Text,
  // Ok, Fail or Ip. Codes without parameters leave the words out.
  test::Answer Ask(RequestGroup& group, int32_t code, std::initializer_list<int32_t> words = {}) {
    return test::Got(fixture->Ask(group, test::Request(code, words)));
  }
  // How many requests of this driver command the simulator has counted so far.
  uint64_t Requests(uint32_t code) { return fixture->Requests(code); }

  std::unique_ptr<test::DaemonFixture> fixture;
  // Points into the fixture, which owns the groups; it is null until SetUp has built the daemon.
  HandlerGroups* groups = nullptr;
};

TEST_F(HandlersSimTest, DescribesTheBuiltConfiguration) {
  EXPECT_EQ(Ask(groups->logicalDrives, GET_LOGICAL_DRIVE_COUNT), Word(2));
  EXPECT_EQ(Ask(groups->logicalDrives, GET_LOGICAL_DRIVE_RAID_TEXT, {1}), Text("Raid 0"));
  EXPECT_EQ(Ask(groups->logicalDrives, GET_LOGICAL_DRIVE_STATE_TEXT, {0}), Text("Optimal"));
  EXPECT_EQ(Ask(groups->controllers, GET_CONTROLLER_TYPE_TEXT, {0}),
            Text("Halvane Embedded Server RAID Technology"));
  EXPECT_EQ(Ask(groups->controllers, GET_CONTROLLER_BUS_TYPE_TEXT, {0}), Text("SATA"));
  // The scenario's driver version is 1, 5, 2: the first two numbers get two digits each and the
  // third becomes a letter, 2 giving b.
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
  // Stops the test on a short answer before the bytes below are indexed. 658 is 38 bytes followed
  // by four member entries of 155 bytes each.
  ASSERT_EQ(block.data.size(), 658u);
  EXPECT_EQ(block.data[6], kKindRaid1);
  EXPECT_EQ(block.data[18], 2);  // two member entries
  // Offset 348 is where a third member entry would begin; with two members it is left zero.
  EXPECT_EQ(block.data[38 + 2 * 155], 0);
}

// The request count is compared with its value beforehand, which shows that the refusal came from
// the daemon and that no command 11 was sent.
TEST_F(HandlersSimTest, CheckOnRaid0ReachesNoDriver) {
  const uint64_t before = Requests(11);
  EXPECT_EQ(Ask(groups->logicalDrives, START_CONSISTENCY_CHECK, {1}), Fail());
  EXPECT_EQ(Requests(11), before);
}

// Drive 2 is position 1, the one with two media errors in the scenario. With a count of 2, entry 1
// is answered and entry 2 is refused, as fits numbering from 0.
TEST_F(HandlersSimTest, MediaErrorEntriesReadTwice) {
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR_COUNT, {2}), Word(2));
  const test::Answer first = Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR, {2, 1});
  ASSERT_EQ(first.data.size(), 13u);
  EXPECT_EQ(first.data[0] & 0x80, 0);
  EXPECT_EQ(first.data[0], 1);  // an uncorrectable read
  // Asking again must give the same 13 bytes, so reading an entry neither uses it up nor marks it.
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR, {2, 1}), first);
  EXPECT_EQ(Ask(groups->physicalDrives, GET_DRIVE_MEDIA_ERROR, {2, 2}), Ip());
}

TEST_F(HandlersSimTest, SettingsBlockFieldsOnTheController) {
  // The settings text 00320000 is four bytes in hexadecimal, and byte 1 is 0x32.
  EXPECT_EQ(Ask(groups->controllers, GET_SETTING_1, {0}), Word(0x32));
  // Only the low two bits of the value count, and they are stored one place up: 6 & 3 is 2, and 2
  // << 1 is 0x04. Reading the setting gives back 2, not 6.
  EXPECT_EQ(Ask(groups->controllers, SET_SETTING_3_BITS1_2, {0, 6}), Ok());
  // Looks at the controller inside the simulator, so the check does not depend on what the daemon
  // remembers of the settings.
  const uint8_t byte3 =
      fixture->simulator().WithWorld([](sim::World& w) { return w.controllers()[0].settings[3]; });
  EXPECT_EQ(byte3, 0x04);
  EXPECT_EQ(Ask(groups->controllers, GET_SETTING_3_BITS1_2, {0}), Word(2));
  EXPECT_EQ(Ask(groups->controllers, GET_SETTING_1, {1}), Ip());  // one controller only
}

}  // namespace
}  // namespace orvik
