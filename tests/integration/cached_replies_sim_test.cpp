// The kept configuration image against the in-process simulated controller:
// after every kind of change it shows (a hot spare made, a drive failing,
// a rebuild ending, a recreate, a configuration write) the image a client
// reads is the one built afresh from the records, never the one before.
#include <gtest/gtest.h>

#include "handlers/configuration_image.h"
#include "handlers/configuration_snapshot.h"
#include "handlers/handler_groups.h"
#include "handlers/testing/handler_world.h"
#include "protocol/function_codes.h"
#include "tests/integration/testing/mp133_operations.h"

namespace orvik {
namespace {

constexpr double kWholeRebuildSeconds = 1000;

class CachedRepliesSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed = test::OperationsFixtureFromFile("default.json");
    ASSERT_TRUE(bed->started());
    ASSERT_EQ(bed->DetectAndBuildAs(DRIVER_KIND_MP133), 0);
    bed->Poll();
  }

  // As the daemon serves a request: the group under the database lock.
  test::Answer Ask(int32_t code, std::initializer_list<int32_t> words = {}) {
    Message reply;
    ResetReply(reply);
    bed->Locked([&] {
      for (RequestGroup* g : bed->groups().InDispatchOrder())
        if (g->window().Contains(code) && g->Handle(test::Request(code, words), reply)) return;
      ADD_FAILURE() << "no group served " << code;
    });
    return test::Got(reply);
  }
  // The image a client reads, checked against one built from the records.
  ConfigurationImage Image() {
    const test::Answer a = Ask(GET_CONFIGURATION);
    EXPECT_EQ(a.status, 0);
    const ConfigurationImage fresh =
        bed->Locked([&] { return BuildConfigurationImage(bed->db()); });
    EXPECT_EQ(a.data, EncodeConfigurationImage(fresh));
    return DecodeConfigurationImage(a.data).value_or(ConfigurationImage{});
  }

  std::unique_ptr<test::DaemonFixture> bed;
};

TEST_F(CachedRepliesSimTest, TheImageFollowsEveryChangeItShows) {
  const ConfigurationImage start = Image();
  ASSERT_EQ(start.entryCount, 1);
  ASSERT_EQ(start.hotSpareCount, 1);  // position 2
  EXPECT_EQ(Image(), start);          // a request that changes nothing keeps it

  // A hot spare made by a request.
  ASSERT_EQ(Ask(MAKE_HOT_SPARE, {3}), test::Ok());
  bed->Poll();
  const ConfigurationImage twoSpares = Image();
  EXPECT_EQ(twoSpares.hotSpareCount, 2);

  // A drive fails: the poll sees it and the automatic rebuild takes a spare.
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "1", "2"}).first);
  bed->Poll();
  const ConfigurationImage degraded = Image();
  EXPECT_NE(degraded.entries[0].state, kLogicalDriveOptimal);
  EXPECT_NE(degraded, twoSpares);

  // The rebuild ends; the worker and the polls write what it left.
  bed->clock().Advance(kWholeRebuildSeconds);
  ASSERT_TRUE(test::WaitWorkerEnded(*bed, 0));
  bed->Poll();
  bed->Poll();
  const ConfigurationImage rebuilt = Image();
  EXPECT_EQ(rebuilt.entries[0].state, kLogicalDriveOptimal);
  EXPECT_NE(rebuilt, degraded);

  // A recreate reads a change the driver made behind the daemon's back.
  ASSERT_TRUE(bed->Ctl({"drive-state", "0", "3", "255"}).first);
  ASSERT_TRUE(bed->Locked([&] { return bed->parts().builder().RecreateDatabase(); }).ok());
  const ConfigurationImage recreated = Image();
  EXPECT_EQ(recreated.hotSpareCount + 1, rebuilt.hotSpareCount);

  // A configuration write.
  ASSERT_EQ(Ask(DELETE_LOGICAL_DRIVE, {0}), test::Ok());
  EXPECT_EQ(Image().entryCount, 0);
}

TEST_F(CachedRepliesSimTest, TheReadyDriveProposalFollowsAHotSpareChange) {
  const test::Answer before = Ask(PROPOSE_FROM_READY_DRIVES);
  ASSERT_EQ(before.status, 0);  // position 3 is ready
  EXPECT_EQ(Ask(PROPOSE_FROM_READY_DRIVES), before);
  ASSERT_EQ(Ask(MAKE_HOT_SPARE, {3}), test::Ok());
  bed->Poll();  // the driver's answer reaches the records
  EXPECT_EQ(Ask(PROPOSE_FROM_READY_DRIVES), test::Fail());  // no ready drive left
}

}  // namespace
}  // namespace orvik
