// The driver side of the daemon's start and stop, in the order the start-up
// runs it: detection, information block, settings, controller type, the
// first build and the settings synchronization, then the close.
#include <gtest/gtest.h>

#include "driver/facade_settings_hooks.h"
#include "settings/settings_store.h"
#include "tests/integration/sim_bed.h"

namespace orvik {
namespace {

using test::SimBed;

TEST(StartupSequence, DefaultScenarioFromDetectionToClose) {
  for (const char* scenario : {"default.json", "scsi_route.json"}) {
    SimBed bed;
    ASSERT_TRUE(bed.Start(scenario));
    FacadeSettingsHooks hooks(*bed.facade_, bed.activityLog_.get());
    SettingsStore settings(bed.env_->paths(), *bed.log_, bed.flags_, hooks);

    ASSERT_EQ(bed.facade_->DetectDriver(), DRIVER_KIND_MP133) << scenario;
    ASSERT_TRUE(bed.facade_->GetDriverInfo()) << scenario;
    EXPECT_EQ(settings.LoadSettings(), 0) << scenario;
    EXPECT_EQ(test::ReadFile(bed.root_ / "usr/sbin/options").size(), 100u);
    EXPECT_EQ(bed.facade_->GetControllerType(), 31);

    ASSERT_EQ(bed.builder_->RunFirstBuild(), 0) << scenario;
    ASSERT_TRUE(bed.db_.IrcdMajorAbove2());
    EXPECT_EQ(settings.SyncSettingsWithController(), 0) << scenario;
    EXPECT_EQ(bed.db_.physicalDriveList.size(), 4u);
    EXPECT_EQ(bed.db_.logicalDriveList.size(), 1u);
    EXPECT_EQ(bed.db_.spanList.size(), 1u);

    EXPECT_EQ(bed.facade_->CloseDriver(), 0) << scenario;
    EXPECT_EQ(bed.facade_->GetDriverKind(), DRIVER_KIND_NONE);
    EXPECT_FALSE(bed.facade_->driverInfo());
    EXPECT_EQ(bed.facade_->CloseDriver(), -1);
    EXPECT_FALSE(bed.facade_->eventLogCollector().collectorRunning());
  }
}

TEST(StartupSequence, NoSimulatorMeansNoDriver) {
  test::TempRoot root;
  Env env(EnvSettings{root.path(), "unix:" + (root / "run/none.sock"), "file:" + (root / "wall"),
                      "file:" + (root / "syslog")});
  MessageLog log(env);
  DaemonFlags flags;
  DriverFacade facade(env, log, flags);
  EXPECT_EQ(facade.DetectDriver(), DRIVER_KIND_NONE);
  EXPECT_EQ(facade.GetControllerType(), -1);
  EXPECT_EQ(facade.CloseDriver(), -1);
}

}  // namespace
}  // namespace orvik
