// The driver side of the daemon's start and stop, in the order the start-up
// runs it: detection, information block, settings, controller type, the
// first build and the settings synchronization, then the close.
#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "tests/harness/daemon_fixture.h"

namespace orvik {
namespace {

TEST(StartupSequence, DefaultScenarioFromDetectionToClose) {
  // A failed ASSERT returns from the whole test, so a failure in the first scenario also skips the
  // second; the streamed name tells which one broke.
  for (const char* scenario : {"default.json", "scsi_route.json"}) {
    auto bed = test::DaemonFixture::FromScenarioFile(scenario);
    ASSERT_TRUE(bed->started());
    SettingsStore& settings = bed->parts().settings();

    // Detection comes first because the later calls depend on its result: without a driver,
    // GetControllerType gives type -1 instead of 31.
    ASSERT_EQ(bed->facade().DetectDriver(), DRIVER_KIND_MP133) << scenario;
    ASSERT_TRUE(bed->facade().GetDriverInfo()) << scenario;
    EXPECT_EQ(settings.LoadSettings(), 0) << scenario;
    EXPECT_EQ(test::ReadFile(bed->root() / "usr/sbin/options").size(), 100u);
    EXPECT_EQ(bed->facade().GetControllerType().type, 31);

    ASSERT_TRUE(bed->parts().builder().RunFirstBuild().ok()) << scenario;
    ASSERT_TRUE(bed->db().IrcdMajorAbove2());
    EXPECT_EQ(settings.SyncSettingsWithController(), 0) << scenario;
    EXPECT_EQ(bed->db().physicalDriveList.size(), 4u);
    EXPECT_EQ(bed->db().logicalDriveList.size(), 1u);
    EXPECT_EQ(bed->db().spanList.size(), 1u);

    EXPECT_EQ(bed->facade().CloseDriver().code(), 0) << scenario;
    EXPECT_EQ(bed->facade().GetDriverKind(), DRIVER_KIND_NONE);
    EXPECT_FALSE(bed->facade().driverInfo());
    // The first close reset the kind to none, so a second one finds nothing to close and returns
    // -1, just as when no driver was ever detected.
    EXPECT_EQ(bed->facade().CloseDriver().code(), -1);
    EXPECT_FALSE(bed->facade().eventLogCollector().collectorRunning());
  }
}

TEST(StartupSequence, NoSimulatorMeansNoDriver) {
  test::TempRoot root;
  // Nothing in this test creates the socket, so detection has no simulator to reach. Wall and
  // syslog output go to files under the temporary root.
  Env env(EnvSettings{root.path(), "unix:" + (root / "run/none.sock"), "file:" + (root / "wall"),
                      "file:" + (root / "syslog")});
  MessageLog log(env);
  DaemonFlags flags;
  // Declared last, so it is destroyed before the env, log and flags it was given.
  DriverFacade facade(env, log, flags);
  EXPECT_EQ(facade.DetectDriver(), DRIVER_KIND_NONE);
  EXPECT_EQ(facade.GetControllerType().type, -1);
  EXPECT_EQ(facade.CloseDriver().code(), -1);
}

}  // namespace
}  // namespace orvik
