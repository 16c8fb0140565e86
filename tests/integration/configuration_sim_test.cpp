// Configuration editing end to end against the in-process simulated
// controller: read the image, ask for proposals, add a logical drive,
// see it through the protocol (change query, image), delete it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "handlers/configuration_image.h"
#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

// Serial ATA: RAID 1 logical drive 0 on positions 0 and 1; positions 2 and
// 3 ready (position 3 travels as code 6).
constexpr const char* kConfigurationScenario = R"({
  "generation": "mp133", "route": "chardev", "driverVersion": [1, 5, 2], "ircd": "3.0",
  "driverInfo": null, "badBlockLogs": false,
  "controllers": [{
    "pciDeviceId": 9439, "subsystemVendorId": 32902, "subsystemId": 4660, "pci": [0, 31, 2],
    "drives": [
      {"position": 0, "sizeKiB": 80000000, "state": 0},
      {"position": 1, "sizeKiB": 80000000, "state": 0},
      {"position": 2, "sizeKiB": 80000000, "state": 255},
      {"position": 3, "sizeKiB": 80000000, "state": 255}],
    "logicalDrives": [
      {"number": 0, "kind": 2, "spans": [[0, 1]], "sizeKiB": 79998976, "stripeKiB": 64}]
  }]
})";

class ConfigurationSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = test::DaemonFixture::FromJson(kConfigurationScenario);
    ASSERT_TRUE(fixture->started());
    std::filesystem::create_directories(fixture->root() / "tmp");  // the rescan script runs
    int build = -1;
    ASSERT_EQ(fixture->DetectAndBuild(&build), DRIVER_KIND_MP133);
    ASSERT_EQ(build, 0);
  }
  // A registered client's request through the request front.
  test::Answer Ask(const Message& request) { return test::Got(fixture->AskFront(request)); }
  test::Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    return Ask(test::Request(code, words));
  }
  ConfigurationImage Image() {
    const test::Answer a = Ask(GET_CONFIGURATION);
    EXPECT_EQ(a.status, 0);
    return DecodeConfigurationImage(a.data).value_or(ConfigurationImage{});
  }
  test::Answer Apply(const ConfigurationImage& image, uint32_t add) {
    Bytes data = EncodeConfigurationImage(image);
    data.resize(kConfigurationImageSize + 4);
    StoreU32(&data[kConfigurationImageSize], add);
    return Ask(test::RawRequest(APPLY_CONFIGURATION, data));
  }

  std::unique_ptr<test::DaemonFixture> fixture;
};

TEST_F(ConfigurationSimTest, AddAMirrorOnTheReadyDrivesAndDeleteIt) {
  ASSERT_EQ(Ask(kRegisterClient), test::Ok());
  // Settle what the start-up left to tell; then a quiet cycle tells nothing.
  fixture->Poll();
  Ask(kChangeQuery);
  fixture->Poll();
  ASSERT_EQ(Ask(kChangeQuery), test::Word(1));

  ConfigurationImage image = Image();
  ASSERT_EQ(image.entryCount, 1);
  EXPECT_EQ(image.entries[0].firstSpan, (DriveCodes{0, 4, 0xFF, 0xFF}));

  ProposalRequest request;
  request.image = image;
  request.mode = 1;
  request.group1 = {2, 6, 0xFF, 0xFF};
  const test::Answer listed =
      Ask(test::RawRequest(PROPOSE_LOGICAL_DRIVES, EncodeProposalRequest(request)));
  ASSERT_EQ(listed.status, 0);
  const auto proposals = DecodeProposalList(listed.data);
  ASSERT_TRUE(proposals && proposals->size() == 2);
  const ImageEntry mirror = (*proposals)[1];
  ASSERT_EQ(mirror.kind, kKindRaid1);
  EXPECT_EQ(mirror.number, 1u);
  EXPECT_EQ(mirror.size, 79998976u);  // the whole of the ready drives

  image.entries[image.entryCount++] = mirror;
  ASSERT_EQ(Apply(image, 1), test::Ok());

  // The database was read again, and clients hear of it at the next poll.
  EXPECT_TRUE(fixture->flags().databaseValid.load());
  EXPECT_EQ(Ask(GET_LOGICAL_DRIVE_COUNT), test::Word(2));
  fixture->Poll();
  EXPECT_EQ(Ask(kChangeQuery), test::Word(0));

  const ConfigurationImage after = Image();
  ASSERT_EQ(after.entryCount, 2);
  const ImageEntry& added = after.entries[1];
  EXPECT_EQ(added.number, 1u);
  EXPECT_EQ(added.kind, kKindRaid1);
  EXPECT_EQ(added.state, kLogicalDriveOptimal);
  EXPECT_EQ(added.size, mirror.size);
  EXPECT_EQ(added.firstSpan, (DriveCodes{2, 6, 0xFF, 0xFF}));
  EXPECT_EQ(added.firstSpanNumber, 1);
  // The disk the simulator lists for it, seen after the rescan.
  EXPECT_STREQ(reinterpret_cast<const char*>(added.devicePath.data()), "/dev/sdb");
  EXPECT_EQ(after.entries[0], image.entries[0]);            // the existing one is untouched
  EXPECT_EQ(Ask(PROPOSE_FROM_READY_DRIVES), test::Fail());  // no ready drive left

  ASSERT_EQ(Ask(DELETE_LOGICAL_DRIVE, {1}), test::Ok());
  EXPECT_EQ(Image().entryCount, 1);
  EXPECT_EQ(Ask(GET_DRIVE_STATE, {3}), test::Word(kDriveReady));
  EXPECT_EQ(Ask(PROPOSE_FROM_READY_DRIVES).status, 0);
}

}  // namespace
}  // namespace orvik
